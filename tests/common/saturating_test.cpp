/*
 * Tables of calls to the saturating arithmetic of vl::sat, at and next to the limits of 16 and 32
 * bits, each beside its literal result. The calls run while a table is built; the loop after it
 * only compares and names the row that differs.
 */
#include <gtest/gtest.h>

#include "common/saturating.hpp"

namespace vl::sat {
namespace {

TEST(Saturating, SixteenBitOperationsStickAtTheLimits) {
    struct Case {
        const char* what;
        int got, want;
    };
    // mult16 keeps the product shifted right by 15: 16384 * 16384 is 2^28, giving 8192, and -1 * 1
    // shifts down to -1, not 0. Only -32768 squared gives 32768 and has to be clamped.
    const Case cases[] = {
        {"add up", add16(32767, 1), 32767},
        {"add down", add16(-32768, -1), -32768},
        {"add plain", add16(-5, 3), -2},
        {"sub down", sub16(-32768, 1), -32768},
        {"sub up", sub16(32767, -1), 32767},
        {"negate min", neg16(-32768), 32767},
        {"negate", neg16(-7), 7},
        {"mult min x min", mult16(-32768, -32768), 32767},
        {"mult half x half", mult16(16384, 16384), 8192},
        {"mult floors", mult16(-1, 1), -1},
        {"shl up", shl16(0x4000, 1), 32767},
        {"shl down", shl16(-0x4001, 1), -32768},
        {"shl fits", shl16(-3, 2), -12},
        {"shl far", shl16(1, 40), 32767},
        {"shr arithmetic", shr16(-5, 1), -3},
        {"shr far", shr16(-1, 20), -1},
        {"shr negative count shifts left", shr16(3, -2), 12},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Saturating, ThirtyTwoBitOperationsStickAtTheLimits) {
    struct Case {
        const char* what;
        int64_t got, want;
    };
    // mult32 doubles the product and clamps it before mac32 adds: with -1 the sum is INT32_MAX -
    // 1, where clamping only the sum would give INT32_MAX. round16 adds 0x8000 and keeps the upper
    // half, so 0x18000 becomes 0x20000 and gives 2.
    const Case cases[] = {
        {"add up", add32(INT32_MAX, 1), INT32_MAX},
        {"sub down", sub32(INT32_MIN, 1), INT32_MIN},
        {"mult min x min", mult32(-32768, -32768), INT32_MAX},
        {"mult doubles", mult32(-3, 5), -30},
        {"mac product saturates first", mac32(-1, -32768, -32768), INT32_MAX - 1},
        {"mac sum saturates", mac32(INT32_MIN + 10, -32768, 32767), INT32_MIN},
        {"shl up", shl32(0x40000000, 1), INT32_MAX},
        {"shl down", shl32(-0x40000001, 1), INT32_MIN},
        {"shl negative count", shl32(-8, -2), -2},
        {"round half up", round16(0x00018000), 2},
        {"round below half", round16(0x00017FFF), 1},
        {"round negative", round16(-0x00008000), 0},
        {"round saturates", round16(0x7FFF8000), 32767},
        {"round min", round16(INT32_MIN), -32768},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace vl::sat
