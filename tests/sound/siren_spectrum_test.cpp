// The bit-stream half of the voice decoder, stage by stage, over small hand-made tables whose
// results are worked out by hand in the comments.

#include <gtest/gtest.h>

#include <vector>

#include "sound/siren_spectrum.hpp"
#include "support/siren_builders.hpp"

namespace vl::siren {
namespace {

using test::bit_words;

RegionValues regions_of(std::initializer_list<int> values) {
    RegionValues r{};
    size_t i = 0;
    for (int v : values) r[i++] = int16_t(v);
    return r;
}

TEST(SirenBits, ReadsWordsFromBit15DownAndZerosPastTheEnd) {
    const std::vector<uint16_t> words{0xA001, 0x8000};
    BitReader bits(words);
    EXPECT_EQ(bits.take(4), 0b1010u);
    EXPECT_EQ(bits.take(11), 0u);
    EXPECT_EQ(bits.next(), 1);  // bit 0 of the first word
    EXPECT_EQ(bits.next(), 1);  // bit 15 of the second
    EXPECT_EQ(bits.take(15), 0);
    EXPECT_EQ(bits.take(16), 0u);  // past the words
    EXPECT_EQ(bits.next(), 0);

    BitReader across(words);
    EXPECT_EQ(across.take(12), 0xA00u);
    EXPECT_EQ(across.take(5), 0b00011u);  // the last four bits of one word and the first of the next
    EXPECT_EQ(across.take(0), 0u);
    EXPECT_EQ(across.next(), 0);

    BitReader none(std::span<const uint16_t>{});
    EXPECT_EQ(none.take(16), 0u);
}

TEST(SirenTrees, WalksUntilALeafAndCountsTheBudget) {
    // node 0: bit 0 -> node 1, bit 1 -> leaf 3; node 1: bit 0 -> leaf 5, bit 1 -> leaf 0.
    // At 0x02117100 a tree that only goes round in a loop.
    const auto tables = test::SirenTableImage()
                            .i16s(0x02117000, {1, -3, -5, 0})
                            .i16s(0x02117100, {1, 1, 1, 1})
                            .tables();
    ASSERT_TRUE(tables);
    struct Case {
        const char* bits;
        int16_t budget;
        bool limited;
        TreeWalk want;
        int16_t budget_after;
    };
    const Case cases[] = {
        {"1", 10, false, {false, 3}, 9},
        {"00", 10, false, {false, 5}, 8},
        {"01", 10, true, {false, 0}, 8},
        {"00", 1, true, {true, 0}, 0},    // the second bit is due with nothing left
        {"1", 0, true, {true, 0}, 0},     // nothing left at all
        {"00", 0, false, {false, 5}, -2}, // unlimited walks overspend
    };
    for (const Case& c : cases) {
        const auto words = bit_words(c.bits);
        BitReader bits(words);
        int16_t budget = c.budget;
        const TreeWalk got = walk_tree(*tables, 0x02117000, bits, budget, c.limited);
        EXPECT_EQ(got.ran_out, c.want.ran_out) << c.bits << " budget " << c.budget;
        EXPECT_EQ(got.value, c.want.value) << c.bits << " budget " << c.budget;
        EXPECT_EQ(budget, c.budget_after) << c.bits << " budget " << c.budget;
    }

    // A damaged tree that never reaches a leaf still ends.
    BitReader zeros(std::span<const uint16_t>{});
    int16_t budget = 100;
    const TreeWalk loop = walk_tree(*tables, 0x02117100, zeros, budget, false);
    EXPECT_FALSE(loop.ran_out);
    EXPECT_EQ(loop.value, 0);
    EXPECT_EQ(budget, 100 - max_tree_steps);
}

class SirenEnvelope : public testing::Test {
protected:
    void SetUp() override {
        // Differences per region (tree values minus 12):
        //   region 1: "0" 0, "10" +1, "11" -1
        //   region 2: "0" +8, "10" -7, "11" 0
        //   region 3: "1" +2, "00" 0, "01" -9
        tables = test::SirenTableImage()
                     .i16s(0x02115110 + 92 * 1, {-12, 1, -13, -11})
                     .i16s(0x02115110 + 92 * 2, {-20, 1, -5, -12})
                     .i16s(0x02115110 + 92 * 3, {1, -14, -12, -3})
                     .tables();
        ASSERT_TRUE(tables);
    }
    std::shared_ptr<const Tables> tables;
};

TEST_F(SirenEnvelope, Region0FromFiveBitsThenEachRegionsOwnTree) {
    // 10100 = 20 -> 13; region 1 "10" -> 14; region 2 "0" -> 22; region 3 "01" -> 13; then a marker bit.
    const auto words = bit_words("10100 10 0 01 1");
    BitReader bits(words);
    int16_t budget = 100;
    RegionValues index{};
    decode_envelope(*tables, bits, budget, 4, index);
    EXPECT_EQ(index, regions_of({13, 14, 22, 13}));
    EXPECT_EQ(budget, 100 - 10);
    EXPECT_EQ(bits.next(), 1);  // exactly ten bits were taken
}

TEST_F(SirenEnvelope, AllZeroBitsFollowEveryTreesZeroPath) {
    // -7; region 1 "0" 0; region 2 "0" +8; region 3 "00" 0.
    for (const std::vector<uint16_t>& words : {std::vector<uint16_t>{}, std::vector<uint16_t>(4, 0)}) {
        BitReader bits(words);
        int16_t budget = 100;
        RegionValues index{};
        decode_envelope(*tables, bits, budget, 4, index);
        EXPECT_EQ(index, regions_of({-7, -7, 1, 1}));
        EXPECT_EQ(budget, 100 - 9);
    }
}

TEST(SirenMagnitudeShift, StepsDownForLoudOrPeakyFramesAndPicksTheDeviations) {
    // A std-dev table whose entry i is i, except entry 24 = 100.
    std::vector<int16_t> table(80);
    for (size_t i = 0; i < table.size(); ++i) table[i] = int16_t(i);
    table[24] = 100;
    const auto tables = test::SirenTableImage().i16s(0x02115B60, table).tables();
    ASSERT_TRUE(tables);
    struct Case {
        const char* what;
        RegionValues index;
        int regions;
        int16_t shift;
        RegionValues std_dev;
    };
    const Case cases[] = {
        // sum 0, top 0: no step; deviations from entry index + 24 + 18.
        {"quiet", regions_of({-24, -24}), 2, 9, regions_of({18, 18})},
        // sum 200 halves to 6 in five steps.
        {"loud", regions_of({0, 0}), 2, 4, regions_of({32, 32})},
        // sum exactly 8 still steps once.
        {"sum at the limit", regions_of({-16}), 1, 8, regions_of({100})},
        // top 44 needs eight steps to reach 28.
        {"peaky", regions_of({20, -24}), 2, 1, regions_of({46, 2})},
        // top 52 would need twelve steps; the shift stops at -1.
        {"floor", regions_of({28}), 1, -1, regions_of({50})},
    };
    for (const Case& c : cases) {
        RegionValues std_dev{};
        EXPECT_EQ(magnitude_shift(*tables, c.index, c.regions, std_dev), c.shift) << c.what;
        EXPECT_EQ(std_dev, c.std_dev) << c.what;
    }
}

// Three regions and three balance steps keep the categorizations small enough to follow by hand.
constexpr Layout small{320, 3, 2, 4};

TEST(SirenCategorize, BalancesTakeBothSidesWithTheirTieRulesAndListOrder) {
    const auto tables =
        test::SirenTableImage().i16s(0x02113C10, {200, 150, 100, 80, 60, 40, 20, 0}).tables();
    ASSERT_TRUE(tables);
    // Budget 40: the offset search ends at 13, raw categories 6, 6, 6 spending 60 bits.
    // Step 1: 60 + 60 > 80, low-rate: all at distance 1, the highest region (2) goes to 7.
    // Step 2: 60 + 40 > 80, low-rate: region 1 goes to 7.
    // Step 3: 60 + 20 <= 80, high-rate: all at distance 1, the lowest region (0) goes to 5.
    // List: high-rate steps in front (newest first), then low-rate steps in order: 0, 2, 1.
    const Categorization c = categorize(*tables, 40, small, regions_of({0, 0, 0}));
    EXPECT_EQ(c.balance_count, 3);
    EXPECT_EQ(std::vector<int16_t>(c.balance.begin(), c.balance.begin() + 3), (std::vector<int16_t>{0, 2, 1}));
    EXPECT_EQ(c.category, regions_of({5, 6, 6}));

    const std::pair<int, RegionValues> adjusted[] = {
        {0, regions_of({5, 6, 6})},
        {1, regions_of({6, 6, 6})},
        {2, regions_of({6, 6, 7})},
        {3, regions_of({6, 7, 7})},
    };
    for (const auto& [control, want] : adjusted) {
        Categorization copy = c;
        adjust_categories(copy, control);
        EXPECT_EQ(copy.category, want) << "control " << control;
    }
}

TEST(SirenCategorize, HighRateStepsMayTakeTheSameRegionAgain) {
    const auto tables = test::SirenTableImage().i16s(0x02113C10, {52, 47, 43, 37, 29, 22, 16, 0}).tables();
    ASSERT_TRUE(tables);
    // Budget 60: offset 19, raw 4, 7, 7 spending 29 bits; every step is high-rate.
    // Distances: region 0 at 1, 3, then 5 tied with region 1's 5: the lower region wins each time.
    Categorization c = categorize(*tables, 60, small, regions_of({10, 0, -10}));
    EXPECT_EQ(c.category, regions_of({1, 7, 7}));
    EXPECT_EQ(c.balance_count, 3);
    EXPECT_EQ(std::vector<int16_t>(c.balance.begin(), c.balance.begin() + 3), (std::vector<int16_t>{0, 0, 0}));
    adjust_categories(c, 3);
    EXPECT_EQ(c.category, regions_of({4, 7, 7}));
}

TEST(SirenCategorize, BudgetsAboveTheFrameLengthCountFiveEighthsOfTheExcess) {
    // Category 0 costs 120 bits a region, 1 costs 115, the rest nothing; no balance steps.
    // Budget 400 on 320-sample frames counts as 370: 345 >= 338 allows category 1 (offset 3).
    // The same budget on 640-sample frames stays 400: not even category 0 reaches 368.
    const auto tables = test::SirenTableImage().i16s(0x02113C10, {120, 115, 0, 0, 0, 0, 0, 0}).tables();
    ASSERT_TRUE(tables);
    EXPECT_EQ(categorize(*tables, 400, Layout{320, 3, 0, 1}, regions_of({0, 0, 0})).category, regions_of({1, 1, 1}));
    EXPECT_EQ(categorize(*tables, 400, Layout{640, 3, 0, 1}, regions_of({0, 0, 0})).category, regions_of({0, 0, 0}));
}

TEST(SirenCategorize, AStepWithNoRegionToTakeAddsNothing) {
    // Every low-rate category already 7 (category 7 costing 50 bits leaves the frame overspent).
    {
        const auto tables = test::SirenTableImage().i16s(0x02113C10, {0, 0, 0, 0, 0, 0, 0, 50}).tables();
        ASSERT_TRUE(tables);
        Categorization c = categorize(*tables, 10, small, regions_of({0, 0, 0}));
        EXPECT_EQ(c.category, regions_of({7, 7, 7}));
        EXPECT_EQ(c.balance_count, 0);
        adjust_categories(c, 3);
        EXPECT_EQ(c.category, regions_of({7, 7, 7}));
    }
    // Every high-rate category already 0 (damaged powers far above the offset).
    {
        const auto tables = test::SirenTableImage().i16s(0x02113C10, {52, 0, 0, 0, 0, 0, 0, 0}).tables();
        ASSERT_TRUE(tables);
        Categorization c = categorize(*tables, 200, small, regions_of({40, 40, 40}));
        EXPECT_EQ(c.category, regions_of({0, 0, 0}));
        EXPECT_EQ(c.balance_count, 0);
    }
}

TEST(SirenRandom, AddsTheOldestSeedAndSkipsTheSignBit) {
    struct Case {
        std::array<int32_t, 4> seeds;
        int16_t word;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, 2},
        {{30000, 5, 6, 30000}, -5535},      // 60000 = 0xEA60 has bit 15: 0xEA61
        {{0x7FFF, 0, 0, 1}, -32767},        // 0x8000 + 1
        {{-1, 0, 0, -32768}, 32767},        // low 16 bits of -32769
    };
    for (const Case& c : cases) {
        Random r{c.seeds};
        EXPECT_EQ(r.next(), c.word);
        EXPECT_EQ(r.seed, (std::array<int32_t, 4>{c.word, c.seeds[0], c.seeds[1], c.seeds[2]}));
    }
    Random fresh;
    std::vector<int16_t> words;
    for (int i = 0; i < 6; ++i) words.push_back(fresh.next());
    EXPECT_EQ(words, (std::vector<int16_t>{2, 3, 4, 5, 7, 10}));
}

// Tables for vector decoding: the standard shapes of categories 0-7, two code trees and
// round centroids. Category 3 (4 digits of base 5): "0" -> 0, "10" -> 7, "11" -> 130.
// Categories 5 and 6 (5 digits of base 3 and 2): "0" -> 0, "1" -> 1.
std::shared_ptr<const Tables> vector_tables() {
    return test::SirenTableImage()
        .i16s(0x02115B20, {10, 10, 10, 5, 5, 4, 4, 20})
        .i16s(0x02115B30, {2, 2, 2, 4, 4, 5, 5, 1})
        .i16s(0x02115B40, {2341, 3277, 4682, 6554, 8193, 10923, 16385, 16385})
        .i16s(0x02115B50, {13, 9, 6, 4, 3, 2, 1, 1})
        .u32s(0x02113C20, {0, 0, 0, 0x02117000, 0, 0x02117100, 0x02117100})
        .i16s(0x02117000, {0, 1, -7, -130})
        .i16s(0x02117100, {0, -1})
        .i16s(0x02113D74 + 32 * 3, {0, 100, 200, 300, 400})
        .i16s(0x02113D74 + 32 * 5, {0, 1000, 2000})
        .i16s(0x02113D74 + 32 * 6, {0, 500})
        .i16s(0x020FBC3C, {16384, 0, 8192, 0, 24576})
        .tables();
}

// Region 0 at category 3 with deviation 3000 (centroids 100, 200 scale to 73, 146):
//   "10" index 7 = digits 0 0 1 2, signs "10"  -> 0 0 +73 -146
//   "11" index 130 = digits 1 0 1 0, signs "01" -> -73 0 +73 0
//   "0", "0"                                   -> zeros
//   "10" signs "11"                            -> 0 0 +73 +146
constexpr const char* region0_bits = "10 10 11 01 0 0 10 11";
const std::vector<int16_t> region0 = {0, 0, 73, -146, -73, 0, 73, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 73, 146};

// Noise of level L from a random word: for each coefficient it fills, bit 0 set gives +L.
std::vector<int16_t> noise(int16_t level, int w1, int w2) {
    std::vector<int16_t> out;
    for (int w : {w1, w2})
        for (int j = 0; j < 10; ++j) out.push_back(((w >> j) & 1) ? level : int16_t(-level));
    return out;
}

TEST(SirenVectors, DecodesDigitsSignsAndNoiseFillPerCategory) {
    const auto tables = vector_tables();
    ASSERT_TRUE(tables);
    // Region 1, category 5, deviation 4096: "1" index 1 = digits 0 0 0 0 1, sign "1" -> +1000 at
    // position 4, then "0" x 3; its zeros take noise 4096 * 16384 >> 15 = 2048 from words 2, 3,
    // each word shifting only when it fills. Region 2, category 6: "0" x 4, all noise at 1024
    // from words 4, 5. Region 3, category 7: noise at 3072 from words 7, 10, no bits.
    const auto words = bit_words(std::string(region0_bits) + " 1 1 0 0 0  0 0 0 0");
    BitReader bits(words);
    int16_t budget = 30;
    RegionValues category = regions_of({3, 5, 6, 7});
    Random random;
    std::vector<int16_t> coefs(80, 0);
    decode_vectors(*tables, bits, budget, Layout{320, 4, 4, 16}, regions_of({3000, 4096, 4096, 4096}), category,
                   random, coefs);

    std::vector<int16_t> want = region0;
    // Word 2 = 0b10 fills positions 0-3 and 5-9 in turn; word 3 = 0b11 positions 10-19.
    const std::vector<int16_t> region1 = {-2048, 2048, -2048, -2048, 1000, -2048, -2048, -2048, -2048, -2048,
                                          2048,  2048, -2048, -2048, -2048, -2048, -2048, -2048, -2048, -2048};
    want.insert(want.end(), region1.begin(), region1.end());
    for (auto part : {noise(1024, 4, 5), noise(3072, 7, 10)}) want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(coefs, want);
    EXPECT_EQ(budget, 30 - 23);
    EXPECT_EQ(category, regions_of({3, 5, 6, 7}));
    EXPECT_EQ(random.seed, (std::array<int32_t, 4>{10, 7, 5, 4}));
}

TEST(SirenVectors, RunningOutTurnsTheRegionAndAllLaterOnesToNoise) {
    const auto tables = vector_tables();
    ASSERT_TRUE(tables);
    struct Case {
        const char* what;
        int16_t budget;
        int16_t budget_after;
    };
    // Region 0 takes 14 bits. With 17, region 1's first vector "10" leaves 1 bit for its two
    // signs; with 14 its first code bit is already due with nothing left. Either way one more
    // bit is taken off at the end.
    const Case cases[] = {{"signs short", 17, 0}, {"code bit short", 14, -1}};
    for (const Case& c : cases) {
        const auto words = bit_words(std::string(region0_bits) + " 10 10 10 10");
        BitReader bits(words);
        int16_t budget = c.budget;
        RegionValues category = regions_of({3, 3, 0});
        Random random;
        std::vector<int16_t> coefs(60, 0);
        decode_vectors(*tables, bits, budget, Layout{320, 3, 4, 16}, regions_of({3000, 4096, 4096}), category,
                       random, coefs);
        std::vector<int16_t> want = region0;
        for (auto part : {noise(3072, 2, 3), noise(3072, 4, 5)}) want.insert(want.end(), part.begin(), part.end());
        EXPECT_EQ(coefs, want) << c.what;
        EXPECT_EQ(category, regions_of({3, 7, 7})) << c.what;
        EXPECT_EQ(budget, c.budget_after) << c.what;
    }
}

TEST(SirenFrameErrors, FlagTrailingZerosOverspendingAndPowersOutOfRange) {
    const Layout layout = Layout::for_frame(320);  // control values 0-15
    struct Case {
        const char* what;
        const char* trailing;
        int16_t budget;
        int control;
        RegionValues index;
        int errors;
    };
    const Case cases[] = {
        {"clean", "111", 3, 0, {}, 0},
        {"a zero among the trailing bits", "101", 3, 15, {}, 1},
        {"nothing left", "", 0, 3, {}, 0},
        {"overspent", "", -1, 14, {}, 2},
        {"overspent on the last control value", "", -1, 15, {}, 0},
        {"powers at the limits", "", 0, 0, regions_of({-15, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24}), 0},
        {"power too low", "", 0, 0, regions_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -16}), 4},
        {"power too high and a zero bit", "10", 2, 0, regions_of({25}), 5},
    };
    for (const Case& c : cases) {
        const auto words = bit_words(c.trailing);
        BitReader bits(words);
        EXPECT_EQ(frame_errors(bits, c.budget, c.control, layout, c.index), c.errors) << c.what;
    }
}

}  // namespace
}  // namespace vl::siren
