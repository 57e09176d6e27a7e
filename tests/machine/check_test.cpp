#include "machine/check.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/assemble.hpp"
#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "support/env_guard.hpp"
#include "support/native_rig.hpp"

namespace vl::test {
namespace {

using ext::Arg;

// GameFlags_Assign and GameFlags_Test, both served by real natives, with their literal words pointing at one
// variable pair whose second word holds the flags object.
constexpr uint32_t assign = 0x02053620, flags_test = 0x02053680;
// The first load in assign_code sits at 0x02053624, where pc reads as 0x0205362C, and adding 0x50
// gives 0x0205367C. Moving either address or adding instructions ahead of that load means changing
// the offset too.
constexpr uint32_t assign_literal = 0x0205367C, test_literal = 0x020536BC;

// The game's GameFlags_Assign as the native reads it: set or clear bits of words 20 and 24 of the object.
// `extra` goes before the return (a store the native does not make, say).
std::string assign_code(std::string_view extra = "") {
    // This path is 13 instructions whichever way r2 goes, since a conditional instruction that
    // fails still counts, and the tests expect that 13. Added code finds r12 on the flags object
    // and may overwrite r3. There are 23 words from the entry to the literal at 0x0205367C, so at
    // most 10 more instructions fit before they would run over it.
    return std::string(R"(
        push {r4, lr}
        ldr r12, [pc, #0x50]
        ldr r12, [r12, #4]
        ldr r3, [r12, #20]
        cmp r2, #0
        orrne r3, r3, r0
        biceq r3, r3, r0
        str r3, [r12, #20]
        ldr r3, [r12, #24]
        orrne r3, r3, r1
        biceq r3, r3, r1
        str r3, [r12, #24]
    )") + std::string(extra) + "\npop {r4, pc}\n";
}

// Both routines reach the object through pair + 4, so a test can read f to see what a call did.
// The starting words 0x0000F00F and 0x00FF0000 have both set and clear bits, so setting, clearing
// and testing each have a visible result.
struct Flags {
    NativeRig rig;
    uint32_t pair = 0, f = 0;

    explicit Flags(std::string_view assign_extra = "", std::string_view test_code = "mov r0, #0\nbx lr\n") {
        pair = rig.alloc(8);
        rig.lit(assign_literal, pair).lit(test_literal, pair);
        f = rig.alloc(0x100);
        rig.code(assign, assign_code(assign_extra));
        rig.code(flags_test, test_code);
        rig.start();
        rig.poke(pair + 4, f);
        rig.poke(f + 20, 0x0000F00F);
        rig.poke(f + 24, 0x00FF0000);
    }
    Machine& m() { return rig.machine(); }
};

TEST(CheckNative, ChosenByAHexadecimalAddressWithAnyLeadingPrefixes) {
    struct Case {
        const char* value;
        std::optional<uint32_t> want;
    };
    const Case cases[] = {
        {"0x0201E88C", 0x0201E88C}, {"0201E88C", 0x0201E88C}, {"0x0x0201e88c", 0x0201E88C},
        {"+201e88c", 0x0201E88C},   {"0201E88G", std::nullopt}, {"", std::nullopt},
    };
    // The guard and rig are rebuilt for each case, so no setting carries over. A bad digit rejects
    // the whole value: 0201E88G gives no address, not the part before the G.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EnvGuard env("VL_CHECK_NATIVE", c.value);
        NativeRig rig;
        rig.start();
        EXPECT_EQ(rig.machine().check_native, c.want);
    }
}

TEST(CheckNative, ACleanCheckCountsOnceAndAddsTheTwoTimes) {
    EnvGuard env("VL_CHECK_NATIVE", "2053620");
    EnvGuard log("VL_CHECK_LOG", "");
    Flags x;
    testing::internal::CaptureStderr();
    // Setting 0x30 in 0xF00F gives 0xF03F, and setting 0x3 in 0x00FF0000 gives 0x00FF0003. The
    // game's code leaves 0x30 in r0 while the call returns 0, yet the check counts as clean, so a
    // differing r0 is no mismatch here.
    EXPECT_EQ(x.rig.call(assign, {0x30, 0x3, 1}), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "check 0x2053620: game 13 instructions, native 0\n");
    const Machine& m = x.m();
    EXPECT_EQ(m.checks_run, 1u);
    EXPECT_EQ(m.checks_clean, 1u);
    const std::map<std::string, uint64_t> want = {{"(time) game instructions", 13}, {"(time) native charged", 0}};
    EXPECT_EQ(m.check_tallies, want);
    // The native's path stands, and the game's time was rolled back.
    EXPECT_EQ(x.rig.peek(x.f + 20), 0xF03Fu);
    EXPECT_EQ(x.rig.peek(x.f + 24), 0x00FF0003u);
    EXPECT_EQ(m.ticks, 0u);
    EXPECT_EQ(m.fine, 0u);
}

TEST(CheckNative, AMismatchIsTalliedByRegionAndAddress) {
    EnvGuard env("VL_CHECK_NATIVE", "0x2053620");
    EnvGuard log("VL_CHECK_LOG", std::nullopt);
    // The halfword store writes 1 at 0x80 and 0 at 0x81, which was already 0. With the byte at
    // 0x41 that makes two differing bytes, reported under one message that carries the lower
    // address.
    Flags x("mov r3, #1\nstrb r3, [r12, #0x41]\nstrh r3, [r12, #0x80]");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) x.rig.call(assign, {0x30, 0x3, 1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const Machine& m = x.m();
    EXPECT_EQ(m.checks_run, 2u);
    EXPECT_EQ(m.checks_clean, 0u);
    // Two bytes differ; the game's stores are gone, the native's result stands.
    const std::string message = fmt::format("main at {:#x} (2 bytes)", x.f + 0x41);
    EXPECT_EQ(m.check_tallies.at(message), 2u);
    // The two time entries plus the one message. Repeating the same mismatch raises its count to 2
    // and adds no new key.
    EXPECT_EQ(m.check_tallies.size(), 3u);
    EXPECT_EQ(x.rig.peek(x.f + 0x40), 0u);
    EXPECT_EQ(x.rig.peek(x.f + 20), 0xF03Fu);
}

TEST(CheckNative, GeometryDifferencesAreNamed) {
    EnvGuard env("VL_CHECK_NATIVE", "2053620");
    // The game's routine sets the matrix mode register through the geometry port.
    Flags x("mov r3, #0x04000000\nmov r2, #2\nstr r2, [r3, #0x440]");
    // Empty masks leave both flag words as they were on either side, so the mode register is the
    // difference under test.
    x.rig.call(assign, {0, 0, 1});
    EXPECT_EQ(x.m().checks_clean, 0u);
    EXPECT_EQ(x.m().check_tallies.count("geometry: mode"), 1u);
}

TEST(CheckNative, ReachedThroughATrapAtDepthOneIsCheckedAndAtDepthTwoRunsPlainly) {
    EnvGuard env("VL_CHECK_NATIVE", "2053620");
    Flags x;
    // From game code: the trap raises the depth to 1; the game's run keeps to the nested stack.
    x.rig.call_from_code(assign, {0x30, 0x3, 1});
    EXPECT_EQ(x.m().checks_run, 1u);
    EXPECT_EQ(x.m().checks_clean, 1u);

    // The depth is set by hand to imitate a call nested inside another native, then put back. The
    // instruction tally staying at 13, not 26, shows that the game's routine was not run again.
    x.m().native_depth = 2;
    x.rig.call(assign, {0x30, 0x3, 1});
    x.m().native_depth = 0;
    EXPECT_EQ(x.m().checks_run, 1u);
    EXPECT_EQ(x.m().check_tallies.at("(time) game instructions"), 13u);
}

TEST(CheckNative, BufferArgumentsReachTheGameAsZero) {
    EnvGuard env("VL_CHECK_NATIVE", "2053620");
    Flags x;
    std::vector<Arg> args = {Arg::of(0xF), Arg::of(0x10000), Arg::buffer({1u})};
    // With r2 at 0 the game clears bits: 0xF00F loses 0xF and becomes 0xF000, and 0x00FF0000 loses
    // 0x10000 and becomes 0x00FE0000. A nonzero word in r2 would have set them instead and broken
    // the match.
    x.rig.call(assign, args);  // both clear: the native reads the buffer as 0, the game is given 0
    EXPECT_EQ(x.m().checks_clean, 1u);
    EXPECT_EQ(x.rig.peek(x.f + 20), 0xF000u);
    EXPECT_EQ(x.rig.peek(x.f + 24), 0x00FE0000u);
}

TEST(CheckNative, OffWithoutTheVariable) {
    EnvGuard env("VL_CHECK_NATIVE", std::nullopt);
    Flags x("mov r3, #1\nstrb r3, [r12, #0x41]");
    x.rig.call(assign, {0x30, 0x3, 1});
    EXPECT_EQ(x.m().checks_run, 0u);
    EXPECT_TRUE(x.m().check_tallies.empty());
    EXPECT_EQ(x.rig.peek(x.f + 0x40), 0u);  // the game's routine never ran
}

// An interrupt waiting when the game's routine runs: IME and IE allow it, so the run delivers it.
void interrupt_pending(Machine& m) {
    m.ram.set_u8(0x04000208, 1);
    m.ram.set_u8(0x04000210, 1);
    m.ram.irq_request = 1;
}

TEST(CheckNative, AnInterruptInTheGameRunSkipsTheComparison) {
    EnvGuard env("VL_CHECK_NATIVE", "2053620");
    // The extra store would be a mismatch if memory were compared, so the single skip entry proves
    // the comparison was dropped. The time entries are left out as well.
    Flags x("mov r3, #1\nstrb r3, [r12, #0x41]");
    interrupt_pending(x.m());
    x.rig.call(assign, {0x30, 0x3, 1});
    EXPECT_EQ(x.m().irq_deliveries, 1u);
    EXPECT_EQ(x.m().checks_run, 0u);
    const std::map<std::string, uint64_t> want = {{"(skipped: an interrupt ran inside the game's run)", 1}};
    EXPECT_EQ(x.m().check_tallies, want);
    EXPECT_EQ(x.rig.peek(x.f + 20), 0xF03Fu);
    EXPECT_EQ(x.rig.peek(x.f + 0x40), 0u);
}

TEST(Shadow, AnInterruptInTheGameRunIsNotCompared) {
    EnvGuard env("VL_SHADOW", "1");
    Flags x("", "mov r0, #7\nmov r0, #7\nbx lr\n");
    interrupt_pending(x.m());
    // The native finds bit 0x8 in 0xF00F and answers 1 while the game answers 7. That would count
    // as a mismatch, but the interrupted run goes under its own key, in the agreed column.
    EXPECT_EQ(x.rig.call(flags_test, {0x8, 0}), 1u);
    EXPECT_EQ(x.m().irq_deliveries, 1u);
    const auto& tallies = *x.m().shadow_tallies;
    ASSERT_EQ(tallies.size(), 1u);
    EXPECT_EQ(tallies.at("(interrupted, not compared)").agreed, 1u);
    EXPECT_EQ(tallies.at("(interrupted, not compared)").mismatches, 0u);
}

TEST(Shadow, TheFilter) {
    struct Case {
        uint32_t address;
        bool service;
        bool want;
    };
    const Case cases[] = {
        {0x0205F2AC, false, true},   // GameClock_GetHour
        {0x02053680, false, true},   // GameFlags_Test
        {0x02045318, false, true},   // ScreenFade_IsActive
        {0x02053620, false, false},  // GameFlags_Assign: flag 1
        {0x0202CB10, false, false},  // memset: flag 2
    };
    const ext::Dispatch dispatch(assemble::registry());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const ext::Entry e = dispatch.entry(c.address);
        EXPECT_EQ(check::shadowed(e, c.address, c.service), c.want);
    }
    // Handmade entries reach cases apart from the registry. The getter is accepted at 0x02020000,
    // and then changing just the service argument or just the address turns it away.
    ext::Entry hook{ext::Entry::Kind::Native, nullptr, {}, "GameClock_CallHookGetHour", 0};
    EXPECT_FALSE(check::shadowed(hook, 0x0205F6A4, false));
    ext::Entry getter{ext::Entry::Kind::Native, nullptr, {}, "OS_GetTick", 0};
    EXPECT_TRUE(check::shadowed(getter, 0x02020000, false));
    EXPECT_FALSE(check::shadowed(getter, 0x02020000, true));  // a system-library service
    EXPECT_FALSE(check::shadowed(getter, 0x020FC000, false));  // above the static image
}

TEST(Shadow, RepeatedDisagreementKeepsFiveSamples) {
    EnvGuard env("VL_SHADOW", "1");
    Flags x("", "mov r0, #7\nbx lr\n");
    Machine& m = x.m();
    ASSERT_TRUE(m.shadow_tallies);
    // Changing the frame number gives each sample its own mark. Frames 0 to 4 are kept as {frame,
    // native 1, game 7}; the sixth call still raises the mismatch count but stores no sample.
    for (uint32_t i = 0; i < 6; ++i) {
        m.frames = i;
        EXPECT_EQ(x.rig.call(flags_test, {0x8, 0}), 1u);  // the native's answer
    }
    const ShadowTally& t = m.shadow_tallies->at("GameFlags_Test");
    EXPECT_EQ(t.mismatches, 6u);
    EXPECT_EQ(t.agreed, 0u);
    ASSERT_EQ(t.samples.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(t.samples[i], (ShadowSample{i, 1, 7}));

    x.rig.call(flags_test, {0x10, 0});  // the native answers 0, the game still 7
    EXPECT_EQ(m.shadow_tallies->at("GameFlags_Test").mismatches, 7u);
}

TEST(Shadow, AgreementAndTheVerboseLine) {
    EnvGuard env("VL_SHADOW", "verbose");
    Flags x("", "cmp r0, #8\nmoveq r0, #1\nmovne r0, #5\nbx lr\n");
    Machine& m = x.m();
    EXPECT_EQ(x.rig.call(flags_test, {0x8, 0}), 1u);
    testing::internal::CaptureStderr();
    // Neither 0x10 in 0xF00F nor 0xab in 0x00FF0000 finds a set bit, so the native answers 0 while
    // the game takes the movne path to 5. Capture starts after the agreeing call, so its output is
    // not tested here.
    EXPECT_EQ(x.rig.call(flags_test, {0x10, 0xab}), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "shadow GameFlags_Test 0x2053680: native 0x0 game 0x5; args [10, ab]; chain []\n");
    const ShadowTally& t = m.shadow_tallies->at("GameFlags_Test");
    EXPECT_EQ(t.agreed, 1u);
    EXPECT_EQ(t.mismatches, 1u);
}

TEST(Shadow, AnArgumentThatIsNotAWordIsNotCompared) {
    EnvGuard env("VL_SHADOW", "");
    Flags x("", "mov r0, #7\nbx lr\n");
    std::vector<Arg> args = {Arg::buffer({0xFFFFFFFFu}), Arg::of(0)};
    EXPECT_EQ(x.rig.call(flags_test, args), 0u);
    // The tally map exists, so shadowing is on, but the call leaves no entry even though the
    // native's 0 differs from the game's 7.
    EXPECT_TRUE(x.m().shadow_tallies->empty());
}

TEST(Shadow, OffWithoutTheVariable) {
    EnvGuard env("VL_SHADOW", std::nullopt);
    Flags x("", "mov r0, #7\nbx lr\n");
    EXPECT_EQ(x.rig.call(flags_test, {0x8, 0}), 1u);
    // When shadowing is off there is no tally map at all, unlike the empty one above, so code must
    // test for it before reading.
    EXPECT_FALSE(x.m().shadow_tallies);
}

}  // namespace
}  // namespace vl::test
