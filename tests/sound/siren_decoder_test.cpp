// Whole frames through the decoder: frame lengths, silent and empty frames, concealment of bad
// frames, and damaged input that must neither crash nor read outside its data.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/bytes.hpp"
#include "sound/siren.hpp"
#include "sound/siren_transform.hpp"
#include "support/siren_builders.hpp"

namespace vl::siren {
namespace {

std::vector<int16_t> table_values(const Tables& t, uint32_t address, int count) {
    std::vector<int16_t> v;
    for (int i = 0; i < count; ++i) v.push_back(t.i16(address + uint32_t(i) * 2));
    return v;
}

TEST(SirenDecoder, SilentAndEmptyFramesGiveFrameLengthSamplesAlike) {
    const auto tables = test::g7221_reference_tables();
    ASSERT_TRUE(tables);
    for (auto [length, bits] : {std::pair{320, 640u}, std::pair{640, 960u}}) {
        Decoder zeros(tables, length), empty(tables, length);
        EXPECT_EQ(zeros.regions(), length == 320 ? 14 : 28);
        const std::vector<uint16_t> zero_words(bits / 16, 0);
        for (int f = 0; f < 3; ++f) {
            const Frame a = zeros.decode_frame(zero_words, bits);
            const Frame b = empty.decode_frame({}, bits);
            ASSERT_EQ(a.samples.size(), size_t(length));
            EXPECT_EQ(a.samples, b.samples) << length << " frame " << f;
            EXPECT_EQ(a.error, b.error);
            EXPECT_TRUE(a.error);  // trailing zero bits are an error
        }
    }
}

TEST(SirenDecoder, AnyOtherFrameLengthMeans640) {
    const auto tables = test::g7221_reference_tables();
    ASSERT_TRUE(tables);
    Decoder d(tables, 1234);
    EXPECT_EQ(d.frame_length(), 640);
    EXPECT_EQ(d.regions(), 28);
    EXPECT_EQ(d.decode_frame({}, 960).samples.size(), 640u);
}

TEST(SirenDecoder, ABitCountTooSmallForTheEnvelopeIsConcealedFromNothing) {
    const auto tables = test::g7221_reference_tables();
    ASSERT_TRUE(tables);
    // Three bits leave the budget negative with control value 0: flagged. A fresh decoder conceals
    // with zero coefficients and shift 0: the transform gives just the bias on short frames,
    // windowed against a zero history; long frames stay silent.
    Decoder short_frames(tables, 320);
    const Frame f320 = short_frames.decode_frame({}, 3);
    EXPECT_TRUE(f320.error);
    std::vector<int16_t> old(160, 0), want(320);
    overlap_add(TransformTables::read(*tables, 320), table_values(*tables, addr::bias_320, 320), old, want);
    EXPECT_EQ(f320.samples, want);

    Decoder long_frames(tables, 640);
    const Frame f640 = long_frames.decode_frame({}, 3);
    EXPECT_TRUE(f640.error);
    EXPECT_EQ(f640.samples, std::vector<int16_t>(640, 0));
}

// The reference tables with the noise-fill levels at zero, so that a frame's spectrum does not
// depend on where the random generator stands.
std::shared_ptr<const Tables> noiseless_tables() {
    const auto pack = test::g7221_reference("tables.vltb");
    if (pack.size() < 8) return nullptr;
    const uint32_t count = bytes::load32(pack.data() + 4);
    std::vector<test::PackEntry> entries;
    size_t pos = 8 + 8 * size_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t address = bytes::load32(pack.data() + 8 + 8 * i);
        const uint32_t length = bytes::load32(pack.data() + 12 + 8 * i);
        if (pos + length > pack.size()) return nullptr;
        entries.push_back({address, std::vector<uint8_t>(pack.begin() + std::ptrdiff_t(pos),
                                                         pack.begin() + std::ptrdiff_t(pos + length))});
        pos += length;
    }
    entries.push_back({addr::noise_fill, std::vector<uint8_t>(12, 0)});
    auto tables = Tables::from_pack(test::vltb_pack(entries));
    return tables ? std::make_shared<const Tables>(std::move(*tables)) : nullptr;
}

TEST(SirenDecoder, ABadFrameRepeatsTheLastGoodSpectrumOnceThenSilence) {
    const auto tables = noiseless_tables();
    ASSERT_TRUE(tables);
    const auto stream = test::g7221_reference("speech_16k_32kbps.frames");
    ASSERT_GE(stream.size(), 101u * 80);
    std::vector<uint16_t> good(40);
    for (size_t w = 0; w < 40; ++w) good[w] = bytes::load16(stream.data() + 100 * 80 + 2 * w);
    const std::vector<uint16_t> bad(40, 0);

    Decoder concealing(tables, 320), repeating(tables, 320);
    ASSERT_FALSE(concealing.decode_frame(good, 640).error);
    ASSERT_FALSE(repeating.decode_frame(good, 640).error);

    // The first bad frame sounds like the good frame decoded again.
    const Frame first_bad = concealing.decode_frame(bad, 640);
    EXPECT_TRUE(first_bad.error);
    EXPECT_EQ(first_bad.samples, repeating.decode_frame(good, 640).samples);

    // The second has cleared coefficients and shift 0, so its new samples are the bias alone;
    // the third then windows the bias against the bias's second half.
    EXPECT_TRUE(concealing.decode_frame(bad, 640).error);
    const Frame third_bad = concealing.decode_frame(bad, 640);
    const auto bias = table_values(*tables, addr::bias_320, 320);
    std::vector<int16_t> old(bias.begin() + 160, bias.end()), want(320);
    overlap_add(TransformTables::read(*tables, 320), bias, old, want);
    EXPECT_EQ(third_bad.samples, want);
}

// Random bit streams and bit counts, over the real tables and over tables of random bytes: every
// frame gives its samples, and the sanitizers watch for reads outside the data and undefined
// arithmetic.
TEST(SirenDecoder, DamagedFramesAndTablesNeverFail) {
    std::mt19937 rng(7221);
    std::vector<uint8_t> noise(0x1C800);
    for (uint8_t& b : noise) b = uint8_t(rng());
    auto garbage = Tables::from_pack(test::vltb_pack({{0x020FBC00, noise}}));
    ASSERT_TRUE(garbage);
    const auto garbage_tables = std::make_shared<const Tables>(std::move(*garbage));
    const auto real_tables = test::g7221_reference_tables();
    ASSERT_TRUE(real_tables);

    const uint32_t bit_counts[] = {0, 1, 5, 480, 640, 960, 4000, 0x7FFF, 0x8000, 0xFFFF, 0x12345, 0xFFFFFFFF};
    for (const auto& [tables, frames] : {std::pair{real_tables, 60}, std::pair{garbage_tables, 12}}) {
        for (int length : {320, 640}) {
            Decoder d(tables, length);
            for (int f = 0; f < frames; ++f) {
                std::vector<uint16_t> words(rng() % 80);
                for (uint16_t& w : words) w = uint16_t(rng());
                const uint32_t bits = f % 2 ? bit_counts[size_t(f / 2) % std::size(bit_counts)] : uint32_t(rng() % 1200);
                ASSERT_EQ(d.decode_frame(words, bits).samples.size(), size_t(length));
            }
        }
    }
}

}  // namespace
}  // namespace vl::siren
