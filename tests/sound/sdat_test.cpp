#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "sound/ram_source.hpp"
#include "sound/sdat.hpp"
#include "support/sound_data.hpp"

namespace vl {
namespace {

using test::region;

TEST(Sbnk, ReadsEveryInstrumentKind) {
    const auto r1 = region(1, 7, 60, 127, 100, 90, 80, 30, 2);
    const auto r2 = region(2, 3);
    const auto r3 = region(3, 0, 50);
    const auto bytes = test::SbnkBuilder()
                           .empty()
                           .single(1, r1)
                           .single(5, region(5, 1))
                           .drum_set(36, 38, {r1, r2, r3})
                           .key_split({30, 60, 0x7F, 5, 0, 0, 0, 0}, {r1, r2, r3})
                           .other(0x20)
                           .build();
    auto bank = sdat::parse_sbnk(bytes);
    ASSERT_TRUE(bank) << bank.error().message;
    ASSERT_EQ(bank->instruments.size(), 6u);
    EXPECT_TRUE(std::holds_alternative<sdat::InstEmpty>(bank->instruments[0]));
    EXPECT_EQ(std::get<sdat::InstSingle>(bank->instruments[1]).region, r1);
    EXPECT_EQ(std::get<sdat::InstSingle>(bank->instruments[2]).region.kind, 5);
    const auto& drums = std::get<sdat::InstDrumSet>(bank->instruments[3]);
    EXPECT_EQ(drums.low_key, 36);
    EXPECT_EQ(drums.high_key, 38);
    EXPECT_EQ(drums.regions, (std::vector<sdat::Region>{r1, r2, r3}));
    const auto& split = std::get<sdat::InstKeySplit>(bank->instruments[4]);
    EXPECT_EQ(split.keys, (std::vector<uint8_t>{30, 60, 0x7F}));
    EXPECT_EQ(split.regions.size(), 3u);
    EXPECT_EQ(std::get<sdat::InstOther>(bank->instruments[5]).type, 0x20);
}

TEST(Sbnk, KeySplitAndDrumSetCounts) {
    struct Case {
        std::array<uint8_t, 8> keys;
        std::vector<uint8_t> want_keys;
    };
    const Case cases[] = {
        {{30, 60, 0x7F, 5, 0, 0, 0, 0}, {30, 60, 0x7F}},  // up to the first 0x7F
        {{30, 60, 0, 90, 0, 0, 0, 0}, {30, 60, 0}},       // else the count of non-zero keys
        {{0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {{10, 20, 30, 40, 50, 60, 70, 80}, {10, 20, 30, 40, 50, 60, 70, 80}},
    };
    for (const auto& c : cases) {
        std::vector<sdat::Region> regions(c.want_keys.size(), region(1));
        auto bank = sdat::parse_sbnk(test::SbnkBuilder().key_split(c.keys, regions).build());
        ASSERT_TRUE(bank);
        const auto& split = std::get<sdat::InstKeySplit>(bank->instruments[0]);
        EXPECT_EQ(split.keys, c.want_keys);
        EXPECT_EQ(split.regions.size(), c.want_keys.size());
    }
    // A drum set whose high key lies below its low key still has one region.
    auto bank = sdat::parse_sbnk(test::SbnkBuilder().drum_set(40, 39, {region(1)}).build());
    ASSERT_TRUE(bank);
    EXPECT_EQ(std::get<sdat::InstDrumSet>(bank->instruments[0]).regions.size(), 1u);
}

TEST(Sbnk, ShortDataFailsWithTheFirstOffsetThatDidNotFit) {
    auto full = test::SbnkBuilder().single(1, region(1)).drum_set(0, 2, {region(1), region(2), region(3)}).build();
    EXPECT_EQ(sdat::parse_sbnk(std::span(full).first(0x3B)).error().message, "read past end at 0x38");
    // Cut inside the drum set's entries: the whole bank fails, nothing partial comes back.
    const size_t cut = full.size() - 10;
    auto r = sdat::parse_sbnk(std::span(full).first(cut));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("read past end at 0x"));
    // A count far beyond the data fails rather than reading on.
    bytes::store32(full.data() + 0x38, 0xFFFFFFFF);
    EXPECT_FALSE(sdat::parse_sbnk(full));
}

TEST(Sbnk, EveryCutOrDamagedRecordFailsCleanly) {
    const auto full = test::SbnkBuilder()
                          .single(1, region(1))
                          .drum_set(10, 12, {region(1), region(2), region(3)})
                          .key_split({20, 0x7F, 0, 0, 0, 0, 0, 0}, {region(1), region(3)})
                          .build();
    for (size_t cut = 0; cut < full.size(); ++cut) {
        auto r = sdat::parse_sbnk(std::span(full).first(cut));
        if (r) {
            EXPECT_EQ(r->instruments.size(), 3u) << cut;
        }
    }
    // Record offsets pointing anywhere, including past the end.
    for (uint32_t off : {0u, 0x10u, 0xFFFFFFu, uint32_t(full.size() - 1)}) {
        auto bad = full;
        bytes::store32(bad.data() + 0x40, 0x10 | (off << 8));
        auto r = sdat::parse_sbnk(bad);
        if (!r) {
            EXPECT_TRUE(r.error().message.starts_with("read past end at 0x"));
        }
    }
}

TEST(Sbnk, RegionForKey) {
    const sdat::Inst drums = sdat::InstDrumSet{40, 42, {region(1, 0), region(1, 1)}};  // one region short
    const sdat::Inst split = sdat::InstKeySplit{{30, 60, 0x7F}, {region(1, 10), region(1, 11), region(1, 12)}};
    struct Case {
        const sdat::Inst* inst;
        uint8_t key;
        int want_wave;  // -1: none
    };
    const Case cases[] = {
        {&drums, 39, -1}, {&drums, 40, 0}, {&drums, 41, 1}, {&drums, 42, -1}, {&drums, 43, -1},
        {&split, 0, 10},  {&split, 30, 10}, {&split, 31, 11}, {&split, 60, 11}, {&split, 100, 12},
    };
    for (const auto& c : cases) {
        const auto* r = sdat::region_for(*c.inst, c.key);
        EXPECT_EQ(r ? int(r->wave) : -1, c.want_wave) << int(c.key);
    }
    EXPECT_EQ(sdat::region_for(sdat::InstEmpty{}, 60), nullptr);
    EXPECT_EQ(sdat::region_for(sdat::InstOther{7}, 60), nullptr);
}

TEST(Swav, FormatsAndLoopPoints) {
    struct Case {
        uint8_t format;
        uint16_t loop_start;
        uint32_t loop_len;
        size_t body;
        size_t want_samples;
        uint32_t want_start, want_end;
    };
    const Case cases[] = {
        {0, 2, 3, 24, 20, 8, 20},  // PCM8 uses (2 + 3) words of the 24 bytes
        {0, 0, 0, 7, 7, 0, 0},     // no loop words: the whole body
        {1, 2, 3, 40, 10, 4, 10},  // PCM16
        {1, 0, 0, 7, 3, 0, 0},     // an odd last byte is dropped
        {2, 1, 3, 16, 24, 0, 24},  // ADPCM: the header word is not part of the loop start
        {2, 2, 2, 16, 24, 8, 24},
        {3, 2, 2, 16, 24, 8, 24},  // unknown formats decode as ADPCM
    };
    for (const auto& c : cases) {
        test::ByteVec body(c.body, 0x10);
        auto bytes = test::swav(c.format, true, 22050, c.loop_start, c.loop_len, body);
        auto w = sdat::decode_swav(bytes, 0, bytes.size());
        ASSERT_TRUE(w) << int(c.format);
        EXPECT_EQ(w->samples.size(), c.want_samples) << int(c.format) << " " << c.body;
        EXPECT_EQ(w->loop_start, c.want_start) << int(c.format);
        EXPECT_EQ(w->loop_end, c.want_end) << int(c.format);
        EXPECT_EQ(w->sample_rate, 22050u);
        EXPECT_TRUE(w->loops);
    }
}

TEST(Swav, SampleValuesAndBounds) {
    auto pcm8 = test::swav(0, false, 8000, 0, 1, {0x80, 0x7F, 0x00, 0xFF});
    auto w = sdat::decode_swav(pcm8, 0, pcm8.size());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->samples, (std::vector<int16_t>{-32768, 32512, 0, -256}));
    EXPECT_FALSE(w->loops);

    auto pcm16 = test::swav(1, false, 8000, 0, 1, {0x34, 0x12, 0x00, 0x80});
    // The wave may sit inside a larger slice at an offset.
    test::ByteVec padded(5, 0xAA);
    padded.insert(padded.end(), pcm16.begin(), pcm16.end());
    w = sdat::decode_swav(padded, 5, pcm16.size());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->samples, (std::vector<int16_t>{0x1234, -32768}));

    EXPECT_FALSE(sdat::decode_swav(pcm16, 0, 11));               // shorter than its header
    EXPECT_FALSE(sdat::decode_swav(pcm16, 1, pcm16.size()));     // runs past the slice
    EXPECT_FALSE(sdat::decode_swav(pcm16, SIZE_MAX, 12));        // offset overflow
}

TEST(Adpcm, DecodesStandardStepsAndClampsToTheFullRange) {
    // Index 0 (step 7): nibble 7 adds 0 + 7 + 3 + 1 and moves the index to 8 (step 16); nibble 0 adds
    // 16 >> 3 and lowers it to 7 (step 14); nibble 8 subtracts 14 >> 3; then index 6 (step 13).
    auto s = sdat::adpcm_block(test::adpcm(100, 0, {7, 0, 8, 0}));
    EXPECT_EQ(s, (std::vector<int16_t>{111, 113, 112, 113}));

    // Driving down from near the floor reaches -32768 here.
    auto low = sdat::adpcm_block(test::adpcm(-32000, 88, {0xF, 0xF}));
    EXPECT_EQ(low[0], -32768);
    auto high = sdat::adpcm_block(test::adpcm(32000, 88, {0x7}));
    EXPECT_EQ(high[0], 32767);
    // The step index in the header is capped at 88.
    EXPECT_EQ(sdat::adpcm_block(test::adpcm(0, 500, {0x1}))[0], (32767 >> 3) + (32767 >> 2));
    EXPECT_TRUE(sdat::adpcm_block(test::ByteVec{1, 2, 3}).empty());

    // The live decoder's floor is -32767.
    sdat::ImaState st{-32760, 88};
    sdat::ima_step(st, 0xF, -32767);
    EXPECT_EQ(st.predictor, -32767);
}

TEST(RamSource, LooksUpWavesThroughArchivesAndPurgesOverlaps) {
    snd7::RamSource src;
    auto decode = [](uint32_t x) -> std::optional<std::pair<uint64_t, sdat::Wave>> {
        if (x == 0x02000900) return std::nullopt;  // does not decode
        sdat::Wave w;
        w.sample_rate = x & 0xFFFF;
        return std::pair{uint64_t(x) + 0x100, w};
    };
    src.store_archive(0x02000000, {0x02000100, 0, 0x02000900}, decode);
    snd::WaveArcLinks links{};
    links[1] = 0x02000000;
    src.store_bank(0x02001000, 0x02001040, sdat::Bank{}, links);

    ASSERT_TRUE(src.wave(0x02000000, 0));
    EXPECT_EQ(src.wave(0x02000000, 0)->sample_rate, 0x100u);
    EXPECT_FALSE(src.wave(0x02000000, 1));  // empty entry
    EXPECT_FALSE(src.wave(0x02000000, 2));  // not decoded
    EXPECT_FALSE(src.wave(0x02000000, 3));  // past the list
    EXPECT_FALSE(src.wave(0x02005000, 0));  // unknown archive
    EXPECT_EQ(src.bank_wavearcs(0x02001000)[1], 0x02000000u);
    EXPECT_FALSE(src.bank_wavearcs(0x02009999)[1]);

    // A held wave survives a purge.
    auto held = src.wave(0x02000000, 0);
    // [A, A+1) inside the wave's bytes: the wave goes; the archive starts 0x180 below, beyond 60 bytes.
    src.purge(0x02000180, 0x02000181);
    EXPECT_FALSE(src.has_wave(0x02000100));
    EXPECT_TRUE(src.has_archive(0x02000000));
    EXPECT_TRUE(src.has_bank(0x02001000));
    EXPECT_EQ(held->sample_rate, 0x100u);
    // An archive less than 60 bytes below the range's end goes.
    src.purge(0x0200003B, 0x0200003C);
    EXPECT_FALSE(src.has_archive(0x02000000));
    // A bank goes when the range touches its bytes; its end is exclusive.
    src.purge(0x02001040, 0x02001050);
    EXPECT_TRUE(src.has_bank(0x02001000));
    src.purge(0x0200103F, 0x02001040);
    EXPECT_FALSE(src.has_bank(0x02001000));
}

}  // namespace
}  // namespace vl
