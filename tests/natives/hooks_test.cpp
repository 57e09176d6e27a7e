/*
 * Covers the small natives that call a routine whose address sits in a literal beside them. The
 * first two tests aim that literal at a routine offered to the host hook, which records the words
 * passed on and supplies the answer. The others aim it at no routine, at an odd address and at a
 * routine with a native of its own, and check how the call is carried out and what is counted.
 */
#include "natives/hooks.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/native_rig.hpp"

namespace vl::test {

namespace {

using ext::Arg;

// A routine the dispatch point offers the host hook, so that the words a hook passes on show exactly.
constexpr uint32_t offered = 0x02044514;  // "Gfx_GetBgScreenSize"

TEST(Hooks, PassTheirWordsToTheTargetInTheirLiteral) {
    struct Row {
        const char* name;
        uint32_t addr, target_lit;
        std::vector<Arg> args;
        std::vector<uint32_t> want;
    };
    // Six words are more than a hook passes on, so the rows show the cut after four. Hooks with
    // fixed words ignore them entirely.
    const std::vector<Arg> six = words({1, 2, 3, 4, 5, 6});
    const Row rows[] = {
        {"GfxRes_CallHookPtr", 0x02047D40, 0x02047D48, six, {1, 2, 3, 4}},
        {"BgLoad_CallHookPtr", 0x02047D4C, 0x02047D54, six, {1, 2, 3, 4}},
        {"SceneLoop_NopCallbackA", 0x0209F500, 0x0209F508, six, {1, 2, 3, 4}},
        {"SceneLoop_NopCallbackB", 0x0209F64C, 0x0209F654, six, {1, 2, 3, 4}},
        {"RandEvent_InvokeCallbackData_d9fc8", 0x020D9FC8, 0x020D9FD0, six, {1, 2, 3, 4}},
        {"UiFlow_ThunkTertiary", 0x020B7A68, 0x020B7A70, six, {1, 2, 3, 4}},
        {"two arguments pass two", 0x02047D40, 0x02047D48, words({7, 8}), {7, 8}},
        {"no arguments pass none", 0x02047D40, 0x02047D48, {}, {}},
        {"a buffer passes 0", 0x02047D4C, 0x02047D54, {Arg::of(7), Arg::buffer({9u}), Arg::zero()}, {7, 0, 0}},
        {"GameClock_CallHookWith1", 0x0205F0CC, 0x0205F0D8, six, {1}},
        {"GameClock_CallHookWith0", 0x0205F0DC, 0x0205F0E8, six, {0}},
        {"FadeState_InvokeCallbackA", 0x0209176C, 0x02091778, {}, {32}},
        {"GameFlags_CallHookWithConst", 0x02057A24, 0x02057A34, six, {0x5A5A0001}},
        {"GameFlags_SetBitRange", 0x020536C0, 0x020536D0, six, {0x100000, 0x100}},
        {"SaveData_InvokeCallbackWithField1ec", 0x02094348, 0x02094360, six, {0xC0FFEE}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NativeRig rig;
        rig.lit(r.target_lit, offered);
        // Only GameFlags_CallHookWithConst passes this word on; its target sits in the next
        // literal. The pair and record below likewise serve only the last row, which passes the
        // word at record + 0x1EC.
        rig.lit(0x02057A30, 0x5A5A0001);
        const uint32_t pair = rig.var(0x0209435C, 8);
        const uint32_t record = rig.alloc(0x200);
        rig.start();
        rig.poke(pair + 4, record);
        rig.poke(record + 0x1EC, 0xC0FFEE);
        // The answer must come back unchanged as the result of the hook itself, hence the 0x77
        // expected below.
        rig.hook().answers[offered] = 0x77;
        const NativeCase c{r.name, r.args, {}, {}, 0x77, 0};
        run_case(rig, r.addr, c);
        EXPECT_EQ(rig.hook().calls, (std::vector<HookCall>{{offered, "Gfx_GetBgScreenSize", r.want}}));
    }
}

TEST(Hooks, FromGameCodeOnlyFourWordsGoOn) {
    NativeRig rig;
    rig.lit(0x02047D48, offered);
    rig.start();
    rig.hook().answers[offered] = 5;
    EXPECT_EQ(rig.call_from_code(0x02047D40, {1, 2, 3, 4, 5, 6, 7, 8}), 5u);
    EXPECT_EQ(rig.hook().calls, (std::vector<HookCall>{{offered, "Gfx_GetBgScreenSize", {1, 2, 3, 4}}}));
}

// A target of 1 is address 0 with bit 0 set, so it counts as no routine, just like 0. The result
// is 0, with nothing charged and no call counted, also when call_ptr is used directly.
TEST(Hooks, TargetsZeroAndOneCallNothing) {
    for (uint32_t target : {0u, 1u}) {
        SCOPED_TRACE(target);
        NativeRig rig;
        rig.lit(0x02047D48, target);
        rig.lit(0x0205F0D8, target);
        rig.start();
        ChargeMeter meter(rig.machine());
        EXPECT_EQ(rig.call(0x02047D40, {9, 9}), 0u);
        EXPECT_EQ(rig.call(0x0205F0CC, {}), 0u);
        EXPECT_EQ(natives::call_ptr(rig.machine(), rig.hook(), target, {}), 0u);
        EXPECT_EQ(meter.charged(), 0u);
        EXPECT_TRUE(rig.machine().calls_by_name.empty());
        EXPECT_TRUE(rig.machine().calls_by_address.empty());
    }
}

TEST(Hooks, OddTargetsRunInArmStateAtTheEvenAddress) {
    NativeRig rig;
    // Bit 0 would normally ask for Thumb state on a branch. Here it is dropped: 0x02060001 runs
    // the stub at 0x02060000, with the arguments 4 and 5 still in place.
    rig.lit(0x0209F508, 0x02060001);
    rig.stub(0x02060000, {0x31});
    rig.start();
    ChargeMeter meter(rig.machine());
    EXPECT_EQ(rig.call(0x0209F500, {4, 5}), 0x31u);
    const auto calls = rig.stub_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].routine, 0x02060000u);
    EXPECT_EQ(calls[0].args[0], 4u);
    EXPECT_EQ(calls[0].args[1], 5u);
    EXPECT_GT(meter.charged(), 0u);  // the target's own instructions, none of the hook's
    EXPECT_TRUE(rig.machine().log.empty());
}

TEST(Hooks, ATargetWithItsOwnNativeIsServedByIt) {
    NativeRig rig;
    rig.lit(0x0205F0E8, 0x0203DBA4);  // Main_IncStateDepth
    const uint32_t depth = rig.var(0x0203DBB8);
    rig.start();
    // The target adds one to the word its own literal points at, so 4 becomes 5. The empty count
    // by name shows that the game's code was not run for it.
    rig.poke(depth, 4);
    EXPECT_EQ(rig.call(0x0205F0DC, {}), 0u);
    EXPECT_EQ(rig.peek(depth), 5u);
    EXPECT_TRUE(rig.machine().calls_by_name.empty());
}

}  // namespace
}  // namespace vl::test
