// The sample half of the voice decoder, stage by stage: impulses through each transform stage
// over hand-made tables, the magnitude shift and the overlap-add, with the expected values
// worked out by hand in the comments.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sound/siren_transform.hpp"
#include "support/siren_builders.hpp"

namespace vl::siren {
namespace {

using Values = std::map<int, int>;  // position -> value; every other position is 0

std::vector<int16_t> spread(int n, const Values& v) {
    std::vector<int16_t> out(size_t(n), 0);
    for (auto [i, x] : v) out[size_t(i)] = int16_t(x);
    return out;
}

struct StageCase {
    const char* what;
    int n;
    int stage;
    Values in;
    Values out;
};

TEST(SirenTransform, ButterflyStagesPairNeighboursIntoSetsFromBothEnds) {
    // Dither for 320: word 0 = 1101 1000... gives butterflies 0, 1, 2 the pairs (1,1), (0,1),
    // (1,0); word 1 = 1000... gives butterfly 16 the pair (1,0). The 640 table starts 0100...
    const auto tables = test::SirenTableImage()
                            .u32s(0x02112EA0, {0xD8000000, 0x80000000})
                            .u32s(0x02112F18, {0x40000000})
                            .tables();
    ASSERT_TRUE(tables);
    const StageCase cases[] = {
        {"first stage of 320: (low + d1 + high) >> 1 forward, (low + d2 - high) >> 1 backward", 320, 0,
         {{0, 100}, {1, 30}, {2, -7}, {32, 11}},
         {{0, 65}, {319, 35}, {1, -4}, {318, -3}, {16, 6}, {303, 5}}},
        {"low + dither saturates before the high value is added", 320, 0,
         {{4, 32767}},
         {{2, 16383}, {317, 16383}}},
        {"first stage of 640 takes its own dither table", 640, 0,
         {{0, 100}, {1, 31}},
         {{0, 65}, {639, 35}}},
        // The difference negates first: -1 - (-32768) is -1 + 32767.
        {"stage 1 of 320: two sets of 160, the input read straight across them", 320, 1,
         {{160, 5}, {161, 3}, {0, 30000}, {1, 30000}, {3, -32768}, {4, -1}, {5, -32768}},
         {{160, 8}, {319, 2}, {0, 32767}, {1, -32768}, {158, 32767}, {2, -32768}, {157, 32766}}},
        {"last stage of 320: sets of 20", 320, 4,
         {{20, 1}, {21, 2}},
         {{20, 3}, {39, -1}}},
    };
    for (const StageCase& c : cases) {
        const auto in = spread(c.n, c.in);
        std::vector<int16_t> out(size_t(c.n), 99);
        butterflies(TransformTables::read(*tables, c.n), c.stage, in, out);
        EXPECT_EQ(out, spread(c.n, c.out)) << c.what;
    }
}

TEST(SirenTransform, CoresSumTheBlockThroughTheTableRowByRow) {
    // Row 2 (the weights of a block's third input): 32767, 16384, -16384, 49, 50. Rows 0 and 1
    // start with 32767, and entry [0][2] is 1000 so that reading the table by columns shows.
    std::vector<int16_t> core(100, 0);
    core[0] = core[10] = 32767;
    core[2] = 1000;
    for (int k = 0; k < 5; ++k) core[size_t(20 + k)] = std::array<int16_t, 5>{32767, 16384, -16384, 49, 50}[size_t(k)];
    const auto tables = test::SirenTableImage().i16s(0x02113008, core).tables();
    ASSERT_TRUE(tables);

    // 1000 at the third input of block 1: outputs 1000 x weight / 32768 rounded half up:
    // 999.97 -> 1000, 500, -500, 1.495 -> 1, 1.526 -> 2.
    const auto tt = TransformTables::read(*tables, 320);
    std::vector<int16_t> out(320);
    cores(tt, spread(320, {{12, 1000}}), out);
    EXPECT_EQ(out, spread(320, {{10, 1000}, {11, 500}, {12, -500}, {13, 1}, {14, 2}}));

    // Three products of 32767 x 32767 pass 2^31: the 32-bit sum wraps negative and the output
    // saturates low, as the game's own code computes it.
    cores(tt, spread(320, {{0, 32767}, {1, 32767}, {2, 32767}}), out);
    EXPECT_EQ(out[0], -32768);
}

TEST(SirenTransform, RotationsUseTheirStagesPairTableRestartedForEverySet) {
    // Stage 0 pairs: (16384, 8192), (8192, 16384); stage 1 (unused here) and stage 4 differ.
    const auto tables = test::SirenTableImage()
                            .u32s(0x02112E60, {0x02117000, 0x02117100, 0, 0, 0x02117200})
                            .i16s(0x02117000, {16384, 8192, 8192, 16384})
                            .i16s(0x02117100, {1, 1, 1, 1})
                            .i16s(0x02117200, {32767, -32767})
                            .tables();
    ASSERT_TRUE(tables);
    const StageCase cases[] = {
        // Set 0 of 20: low 1000, 200 at 0, 1; high 400, 100 at 10, 11. Values are products / 16384:
        //   low even  = 16384 x 1000 - 8192 x 400 -> 800, forward at 0
        //   high even = 8192 x 1000 + 16384 x 400 -> 900, backward at 19
        //   low odd   = 8192 x 200 + 16384 x 100  -> 200, forward at 1
        //   high odd  = 16384 x 200 - 8192 x 100  -> 150, backward at 18
        // Set 1 starts the pairs again.
        {"first stage, sets of 20", 320, 0,
         {{0, 1000}, {10, 400}, {1, 200}, {11, 100}, {20, 1000}, {30, 400}},
         {{0, 800}, {19, 900}, {1, 200}, {18, 150}, {20, 800}, {39, 900}}},
        // One set of 320 with pair (32767, -32767): the low sum saturates, the high one cancels.
        {"last stage, saturating", 320, 4, {{0, 32767}, {160, 32767}}, {{0, 32767}, {319, 0}}},
    };
    for (const StageCase& c : cases) {
        std::vector<int16_t> out(size_t(c.n), 99);
        rotations(TransformTables::read(*tables, c.n), c.stage, spread(c.n, c.in), out);
        EXPECT_EQ(out, spread(c.n, c.out)) << c.what;
    }
}

TEST(SirenTransform, RotationsWithAMinimumWeightSaturateStepByStep) {
    // Pair (-32768, -24576), low -32768, high -32767. Low even: 2 x -32768 x -32768 sticks at
    // 2^31 - 1 before 2 x 24576 x -32767 is added, which leaves 536920063 instead of 536920064;
    // doubled and rounded that is 16385, not the 16386 of the unsaturated sum. High even passes
    // 2^31 and sticks at 32767.
    const auto tables = test::SirenTableImage()
                            .u32s(0x02112E60, {0x02117000})
                            .i16s(0x02117000, {-32768, -24576})
                            .tables();
    ASSERT_TRUE(tables);
    std::vector<int16_t> out(320, 99);
    rotations(TransformTables::read(*tables, 320), 0, spread(320, {{0, -32768}, {10, -32767}}), out);
    EXPECT_EQ(out, spread(320, {{0, 16385}, {19, 32767}}));
}

TEST(SirenTransform, OnlyShortFramesGetTheOutputBias) {
    const auto tables = test::SirenTableImage().i16s(0x02113210, {5, -3, 32767}).tables();
    ASSERT_TRUE(tables);
    // Silence stays silence through every stage (the dither is rounded away), so the bias shows alone.
    std::vector<int16_t> out320(320, 99), out640(640, 99);
    inverse_dct(TransformTables::read(*tables, 320), std::vector<int16_t>(320, 0), out320);
    inverse_dct(TransformTables::read(*tables, 640), std::vector<int16_t>(640, 0), out640);
    EXPECT_EQ(out320, spread(320, {{0, 5}, {1, -3}, {2, 32767}}));
    EXPECT_EQ(out640, std::vector<int16_t>(640, 0));
}

TEST(SirenTransform, MagnitudeShiftRightIsArithmeticAndLeftKeepsTheLow16Bits) {
    struct Case {
        int shift;
        std::vector<int16_t> in, out;
    };
    const Case cases[] = {
        {2, {-5, 7, -32768}, {-2, 1, -8192}},
        {0, {-5, 7, 32767}, {-5, 7, 32767}},
        {-1, {0x4000, -20000, 3}, {-32768, 25536, 6}},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> v = c.in;
        apply_shift(v, c.shift);
        EXPECT_EQ(v, c.out) << "shift " << c.shift;
    }
}

TEST(SirenTransform, OverlapAddWindowsBothHalvesRoundsAndKeepsTheNewSecondHalf) {
    // Window: W[0] 4096, W[1] 1, W[2] 32767, W[159] -4096, W[160] 2048, W[317] 32767, W[318] 1,
    // W[319] 8192. q(p) = p / 8192 rounded half up, saturated.
    std::vector<int16_t> window(320, 0);
    for (auto [i, w] : Values{{0, 4096}, {1, 1}, {2, 32767}, {159, -4096}, {160, 2048}, {317, 32767}, {318, 1},
                              {319, 8192}})
        window[size_t(i)] = int16_t(w);
    const auto tables = test::SirenTableImage().i16s(0x02115BE0, window).tables();
    ASSERT_TRUE(tables);

    const auto fresh = spread(320, {{159, 100}, {158, 4096}, {157, 32767}, {0, 300}, {161, 4096}, {319, 7}});
    std::vector<int16_t> old = spread(160, {{0, 50}, {1, -4096}, {2, 32767}, {159, 10}});
    const auto tt = TransformTables::read(*tables, 320);
    std::vector<int16_t> out(320, 99);
    overlap_add(tt, fresh, old, out);
    // out[0]   = W[0] x new[159] + W[319] x old[0] = 409600 + 409600           -> 100
    // out[1]   = W[1] x new[158] + W[318] x old[1] = 4096 - 4096                -> 0
    // out[2]   = W[2] x new[157] + W[317] x old[2], far past 16 bits            -> 32767
    // out[159] = W[159] x new[0] + W[160] x old[159] = -1228800 + 20480          -> -147.5 -> -147
    // out[160] = W[160] x new[0] - W[159] x old[159] = 614400 + 40960            -> 80
    // out[317] = W[317] x new[157] - W[2] x old[2]                               -> 0
    // out[318] = W[318] x new[158] - W[1] x old[1] = 4096 + 4096                 -> 1
    // out[319] = W[319] x new[159] - W[0] x old[0] = 819200 - 204800             -> 75
    EXPECT_EQ(out, spread(320, {{0, 100}, {2, 32767}, {159, -147}, {160, 80}, {318, 1}, {319, 75}}));
    EXPECT_EQ(old, spread(160, {{1, 4096}, {159, 7}}));

    // Half-way values round up: +0.5 -> 1, -0.5 -> 0.
    std::vector<int16_t> zero_old(160, 0);
    overlap_add(tt, spread(320, {{158, 4096}}), zero_old, out);
    EXPECT_EQ(out[1], 1);
    overlap_add(tt, spread(320, {{158, -4096}}), zero_old, out);
    EXPECT_EQ(out[1], 0);
}

}  // namespace
}  // namespace vl::siren
