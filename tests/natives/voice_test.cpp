// The voice natives against the engine's decoder: a game decoder record in guest memory, its frame-source
// routine, channels and records with decoders of their own, the reset, frame lengths, and a missing or
// refused table pack.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "common/bytes.hpp"
#include "natives/voice.hpp"
#include "sound/siren.hpp"
#include "support/siren_builders.hpp"
#include "text_machine.hpp"

namespace vl {
namespace {

using test::text::spent;
using test::text::TextMachine;

constexpr uint32_t decode = 0x02001A58;
constexpr uint32_t reset = 0x020019E4;
constexpr uint32_t source = 0x02308000;  // the frame-source routine: answers the frame's address
constexpr uint32_t record_a = 0x02340000;
constexpr uint32_t record_b = 0x02341000;
constexpr uint32_t frames = 0x02350000;
constexpr uint32_t out = 0x02360000;

// Tables of seeded noise over the decoder's whole table range, with the pointer tables pointed back into
// the noise: every table holds some value, so frames of random bits decode to samples that depend on the
// state each decoder carries.
std::vector<uint8_t> noise_pack() {
    std::mt19937 rng(7221);
    std::vector<uint8_t> noise(0x1C800);
    for (uint8_t& b : noise) b = uint8_t(rng());
    std::vector<uint8_t> rotations, trees;
    for (uint32_t i = 0; i < 6; ++i) bytes::put32(rotations, 0x02100000 + 0x800 * i);
    for (uint32_t i = 0; i < 7; ++i) bytes::put32(trees, 0x02104000 + 0x100 * i);
    // Envelope trees of one bit whose both ends keep the power index: every index stays in range.
    std::vector<uint8_t> envelope(92 * 28, 0);
    for (size_t r = 1; r < 28; ++r)
        for (size_t k = 0; k < 2; ++k) bytes::store16(envelope.data() + 92 * r + 2 * k, uint16_t(-12));
    return test::vltb_pack({{0x020FBC00, noise},
                            {siren::addr::rotation_tables, rotations},
                            {siren::addr::vector_trees, trees},
                            {siren::addr::envelope_trees, envelope}});
}

// A frame the decoder takes as good: random power index and envelope bits, the highest categorization
// control value, and a bit count that ends right there, so no coefficient bits and no check bits remain and
// every region is filled with noise from the decoder's own random state.
struct VoiceFrame {
    std::vector<uint16_t> words;
    uint32_t bits;
};
VoiceFrame good_frame(std::mt19937& rng, uint32_t n) {
    const int regions = n == 320 ? 14 : 28;
    const int control = n == 320 ? 4 : 5;
    std::string s;
    for (int i = 0; i < 5 + regions - 1; ++i) s += rng() & 1 ? '1' : '0';
    s += std::string(size_t(control), '1');
    return {test::bit_words(s), uint32_t(s.size())};
}

std::shared_ptr<const siren::Tables> noise_tables() {
    auto t = siren::Tables::from_pack(noise_pack());
    return t ? std::make_shared<const siren::Tables>(std::move(*t)) : nullptr;
}

struct VoiceMachine {
    explicit VoiceMachine(const std::optional<std::vector<uint8_t>>& pack = noise_pack())
        : tm([&](test::NativeRig& rig) {
              if (pack) rig.folder().content_file("engine/g7221.pack", *pack);
              rig.stub(source, {frames});
          }) {
        for (uint32_t record : {record_a, record_b}) {
            tm.ram().set_u32(record + natives::voice::source_routine, source);
            tm.ram().set_u32(record + natives::voice::source_argument, 0x5A5A0000 + record);
        }
    }
    void set_frame(uint32_t record, uint32_t n, uint32_t bits, const std::vector<uint16_t>& words) {
        tm.ram().set_u32(record + natives::voice::frame_length, n);
        tm.ram().set_u32(record + natives::voice::frame_bits, bits);
        for (size_t i = 0; i < words.size(); ++i) tm.ram().write(frames + 2 * uint32_t(i), words[i], 2);
    }
    std::vector<int16_t> samples(size_t n) {
        std::vector<int16_t> v;
        for (uint32_t i = 0; i < n; ++i) v.push_back(int16_t(tm.ram().read(out + 2 * i, 2)));
        return v;
    }
    TextMachine tm;
    static constexpr uint64_t source_cost = test::rig_mem::stub_charge;
};

std::vector<uint16_t> random_words(std::mt19937& rng, size_t n) {
    std::vector<uint16_t> w(n);
    for (uint16_t& x : w) x = uint16_t(rng());
    return w;
}

TEST(G7221DecodeFrame, EachRecordAndChannelKeepsItsOwnDecoder) {
    const auto tables = noise_tables();
    ASSERT_TRUE(tables);
    for (uint32_t n : {320u, 640u}) {
        SCOPED_TRACE(n);
        VoiceMachine v;
        // Channel 0 and 1 of record A and channel 0 of record B, interleaved frame by frame.
        struct Stream {
            uint32_t record, channel;
            siren::Decoder reference;
        };
        std::vector<Stream> streams;
        streams.push_back({record_a, 0, siren::Decoder(tables, int(n))});
        streams.push_back({record_a, 1, siren::Decoder(tables, int(n))});
        streams.push_back({record_b, 0, siren::Decoder(tables, int(n))});
        std::mt19937 rng(n);
        bool heard = false;
        for (int f = 0; f < 6; ++f) {
            for (Stream& s : streams) {
                const VoiceFrame frame = good_frame(rng, n);
                v.set_frame(s.record, n, frame.bits, frame.words);
                const uint64_t before = spent(v.tm.m());
                EXPECT_EQ(v.tm.call(decode, {s.record, out, s.channel}), n);
                EXPECT_EQ(spent(v.tm.m()) - before, n * 171744 / 640 + v.source_cost);
                const siren::Frame decoded = s.reference.decode_frame(frame.words, frame.bits);
                EXPECT_FALSE(decoded.error);
                const auto& want = decoded.samples;
                ASSERT_EQ(v.samples(n), want) << "frame " << f << " record " << std::hex << s.record << " channel "
                                              << s.channel;
                heard = heard || std::any_of(want.begin(), want.end(), [](int16_t x) { return x != 0; });
            }
        }
        EXPECT_TRUE(heard);
        // The routine is called once a frame, with the record's argument word alone.
        const auto calls = v.tm.rig.stub_calls();
        ASSERT_EQ(calls.size(), 18u);
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].args[0], 0x5A5A0000 + streams[i % 3].record) << i;
    }
}

// Real speech through guest records: two interleaved channels of one record and an Annex C stream on a
// second record give the reference decoder's output sample for sample.
TEST(G7221DecodeFrame, ReferenceSpeechThroughGuestRecords) {
    struct Stream {
        const char* name;
        uint32_t record, channel, n, bits;
        std::vector<uint8_t> frames, pcm;
    };
    std::vector<Stream> streams = {{"speech_16k_32kbps", record_a, 0, 320, 640, {}, {}},
                                   {"speech_16k_24kbps", record_a, 1, 320, 480, {}, {}},
                                   {"speech_32k_48kbps", record_b, 0, 640, 960, {}, {}}};
    for (Stream& s : streams) {
        s.frames = test::g7221_reference(std::string(s.name) + ".frames");
        s.pcm = test::g7221_reference(std::string(s.name) + ".pcm");
    }
    VoiceMachine v(test::g7221_reference("tables.vltb"));
    constexpr size_t count = 80;
    for (size_t f = 0; f < count; ++f) {
        for (const Stream& s : streams) {
            const size_t words = s.bits / 16;
            ASSERT_GE(s.frames.size(), (f + 1) * words * 2);
            ASSERT_GE(s.pcm.size(), (f + 1) * s.n * 2);
            std::vector<uint16_t> frame(words);
            for (size_t w = 0; w < words; ++w) frame[w] = bytes::load16(s.frames.data() + 2 * (f * words + w));
            v.set_frame(s.record, s.n, s.bits, frame);
            ASSERT_EQ(v.tm.call(decode, {s.record, out, s.channel}), s.n);
            const auto got = v.samples(s.n);
            for (size_t i = 0; i < s.n; ++i)
                ASSERT_EQ(got[i], int16_t(bytes::load16(s.pcm.data() + 2 * (f * s.n + i))))
                    << s.name << " frame " << f << " sample " << i;
        }
    }
}

TEST(G7221Reset, ClearsTheRecordAndStartsFreshDecoders) {
    const auto tables = noise_tables();
    ASSERT_TRUE(tables);
    constexpr uint32_t n = 320;
    VoiceMachine v;
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < 0x1000; ++i) v.tm.ram().set_u8(record_a + i, 0xAA);
    v.tm.ram().set_u32(record_a + natives::voice::source_routine, source);
    // Decoders that go on without the reset, to show that it matters.
    siren::Decoder going_on[2] = {siren::Decoder(tables, int(n)), siren::Decoder(tables, int(n))};
    for (int f = 0; f < 3; ++f) {
        for (uint32_t ch : {0u, 1u}) {
            const VoiceFrame frame = good_frame(rng, n);
            v.set_frame(record_a, n, frame.bits, frame.words);
            v.tm.call(decode, {record_a, out, ch});
            going_on[ch].decode_frame(frame.words, frame.bits);
        }
    }

    const uint64_t before = spent(v.tm.m());
    EXPECT_EQ(v.tm.call(reset, {record_a}), 0u);
    EXPECT_EQ(spent(v.tm.m()), before);
    auto byte_at = [&](uint32_t off) { return v.tm.ram().u8(record_a + off); };
    for (uint32_t i = 0; i < 0xF00; ++i) {
        const bool cleared = i < 2 * n || (i >= 0x500 && i < 0x500 + 2 * n) || (i >= 0xA00 && i < 0xA00 + n) ||
                             (i >= 0xC80 && i < 0xC80 + n);
        ASSERT_EQ(byte_at(i), cleared ? 0 : 0xAA) << std::hex << i;
    }
    EXPECT_EQ(v.tm.ram().u32(record_a + 0xF00), 0u);
    EXPECT_EQ(v.tm.ram().u32(record_a + 0xF04), 0u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v.tm.ram().u32(record_a + 0xF20 + 4 * i), 1u);
        EXPECT_EQ(v.tm.ram().u32(record_a + 0xF30 + 4 * i), 1u);
    }
    EXPECT_EQ(v.tm.ram().u32(record_a + 0xF08), 0xAAAAAAAAu);

    // The next frame on either channel sounds like a fresh decoder's first.
    for (uint32_t ch : {1u, 0u}) {
        const VoiceFrame frame = good_frame(rng, n);
        v.set_frame(record_a, n, frame.bits, frame.words);
        v.tm.call(decode, {record_a, out, ch});
        EXPECT_EQ(v.samples(n), siren::Decoder(tables, int(n)).decode_frame(frame.words, frame.bits).samples) << ch;
        EXPECT_NE(v.samples(n), going_on[ch].decode_frame(frame.words, frame.bits).samples) << ch;
    }
}

TEST(G7221Reset, AHugeFrameLengthClearsNoMoreThanTheRecordHolds) {
    VoiceMachine v;
    for (uint32_t i = 0; i < 0x2000; ++i) v.tm.ram().set_u8(record_a + i, 0xAA);
    v.tm.ram().set_u32(record_a + natives::voice::frame_length, 0x80000000);
    EXPECT_EQ(v.tm.call(reset, {record_a}), 0u);
    EXPECT_EQ(v.tm.ram().u8(record_a + 0x4FF), 0);
    EXPECT_EQ(v.tm.ram().u8(record_a + 0xEFF), 0);
    EXPECT_EQ(v.tm.ram().u8(record_a + 0xF10), 0xAA);
    EXPECT_EQ(v.tm.ram().u8(record_a + 0x1000), 0xAA);
}

TEST(G7221DecodeFrame, FrameLengths) {
    const auto tables = noise_tables();
    ASSERT_TRUE(tables);
    struct Row {
        uint32_t n;
        size_t written;
        int regions_of;  // the decoder's frame length
    };
    const Row rows[] = {{320, 320, 320}, {640, 640, 640}, {500, 640, 640}, {0, 640, 640}, {0xFFFFFFFF, 640, 640}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.n);
        VoiceMachine v;
        std::mt19937 rng(r.n);
        const auto words = random_words(rng, 60);
        v.set_frame(record_a, r.n, 960, words);
        for (uint32_t i = 0; i < 2 * 700; ++i) v.tm.ram().set_u8(out + i, 0x55);
        const uint64_t before = spent(v.tm.m());
        EXPECT_EQ(v.tm.call(decode, {record_a, out, 0}), r.n);
        EXPECT_EQ(spent(v.tm.m()) - before, uint64_t(r.n) * 171744 / 640 + v.source_cost);
        EXPECT_EQ(v.samples(r.written), siren::Decoder(tables, r.regions_of).decode_frame(words, 960).samples);
        EXPECT_EQ(v.tm.ram().u8(out + 2 * uint32_t(r.written)), 0x55);
    }
}

TEST(G7221DecodeFrame, WithoutTablesTheFrameIsSilenceAndTheNextFrameTriesAgain) {
    const auto tables = noise_tables();
    ASSERT_TRUE(tables);
    for (const char* pack : {"", "VLTB"}) {  // missing, then refused
        SCOPED_TRACE(*pack ? "refused" : "missing");
        VoiceMachine v(std::nullopt);
        if (*pack) v.tm.rig.folder().content_text("engine/g7221.pack", pack);
        std::mt19937 rng(9);
        const auto words = random_words(rng, 40);
        v.set_frame(record_a, 320, 640, words);
        for (uint32_t i = 0; i < 2 * 320 + 2; ++i) v.tm.ram().set_u8(out + i, 0x55);
        const uint64_t before = spent(v.tm.m());
        EXPECT_EQ(v.tm.call(decode, {record_a, out, 0}), 320u);
        EXPECT_EQ(spent(v.tm.m()) - before, v.source_cost);  // only the frame source ran
        EXPECT_EQ(v.tm.rig.stub_count(source), 1u);
        EXPECT_EQ(v.samples(320), std::vector<int16_t>(320, 0));
        EXPECT_EQ(v.tm.ram().u8(out + 640), 0x55);

        // The pack arrives: the next frame decodes with a fresh decoder.
        v.tm.rig.folder().content_file("engine/g7221.pack", noise_pack());
        EXPECT_EQ(v.tm.call(decode, {record_a, out, 0}), 320u);
        EXPECT_EQ(v.samples(320), siren::Decoder(tables, 320).decode_frame(words, 640).samples);
    }
}

TEST(G7221DecodeFrame, NegativeOrHugeBitCountsReadNoMoreThanTheyMay) {
    const auto tables = noise_tables();
    ASSERT_TRUE(tables);
    for (uint32_t bits : {0u, 0xFFFFu, 0x8000u, 0x7FFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bits);
        VoiceMachine v;
        // The frame source points near the top of main RAM: the words past it wrap into the mirror.
        v.tm.rig.answers(source, {0x023FFFF0});
        v.set_frame(record_a, 640, bits, {});
        EXPECT_EQ(v.tm.call(decode, {record_a, out, 0}), 640u);
        EXPECT_EQ(v.samples(640).size(), 640u);
    }
}

}  // namespace
}  // namespace vl
