/*
 * Tests the NativeRig harness itself, down to the failures it is expected to report. Each test
 * builds its own rig, puts literals, stubs or code in place, calls start(), and only then runs
 * routines and compares results, charges and recorded calls. Answers are the exception, since
 * stubs and the hook take new ones after start(). Because no rig is shared, recorded calls and
 * charges never carry over from one test to the next.
 */
#include "support/native_rig.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

namespace vl::test {
namespace {

using ext::Arg;

TEST(NativeRig, UnpreparedRoutinesReturnAtOnce) {
    NativeRig rig;
    rig.start();
    ChargeMeter meter(rig.machine());
    EXPECT_EQ(rig.call(0x02050000, {5, 6}), 5u);  // bx lr leaves r0 as it came
    // One instruction, the bx lr, costs one unit.
    EXPECT_EQ(meter.charged(), 1u);
    EXPECT_TRUE(rig.machine().log.empty());
}

TEST(NativeRig, LiteralsPointIntoTheArena) {
    NativeRig rig;
    const uint32_t a = rig.var(0x0203DBE8);
    const uint32_t b = rig.var(0x0203DBEC, 64);
    rig.lit(0x02045500, 0x0400106C);
    rig.start();
    EXPECT_GE(a, rig_mem::arena);
    // A variable declared without a size still takes at least 4 bytes, so the second cannot
    // overlap the first.
    EXPECT_GE(b, a + 4);
    EXPECT_LE(b + 64, rig.arena_top());
    EXPECT_EQ(rig.machine().lit(0x0203DBE8), a);
    EXPECT_EQ(rig.machine().lit(0x0203DBEC), b);
    EXPECT_EQ(rig.machine().lit(0x02045500), 0x0400106Cu);
    // Nothing was registered at this address, so the read gives the filler instruction that also
    // makes unprepared routines return.
    EXPECT_EQ(rig.machine().lit(0x02045508), rig_mem::bx_lr);
    EXPECT_EQ(rig.peek(a), 0u);
}

TEST(NativeRig, StubsReturnConstantsOrRecordAndAnswerFromTheirTable) {
    NativeRig rig;
    rig.returns(0x02043030, 0x12345678);
    rig.stub(0x0203FD58, {7, 8});
    rig.stub(0x0205F6A4);  // 12 bytes apart from the next one
    rig.stub(0x0205F6B0, {3});
    rig.start();

    ChargeMeter meter(rig.machine());
    EXPECT_EQ(rig.call(0x02043030, {1}), 0x12345678u);
    EXPECT_EQ(meter.charged(), rig_mem::returns_charge);

    // Every recorded call charges the same, answered or not.
    ChargeMeter answered(rig.machine());
    // By the ARM calling convention the first four arguments travel in r0 to r3 and the other four
    // on the stack, so this covers both paths.
    EXPECT_EQ(rig.call(0x0203FD58, {1, 2, 3, 4, 5, 6, 7, 8}), 7u);
    EXPECT_EQ(answered.charged(), rig_mem::stub_charge);
    EXPECT_EQ(rig.call(0x0203FD58, {9}), 8u);
    EXPECT_EQ(rig.call(0x0203FD58, {}), 8u);  // the last answer once they run out
    ChargeMeter unanswered(rig.machine());
    EXPECT_EQ(rig.call(0x0205F6A4, {}), 0u);
    EXPECT_EQ(unanswered.charged(), rig_mem::stub_charge);
    EXPECT_EQ(rig.call(0x0205F6B0, {10}), 3u);
    const auto calls = rig.stub_calls();
    // Three calls to the first stub plus one to each of the others; the constant routine at
    // 0x02043030 leaves no record.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], (StubCall{0x0203FD58, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(calls[1].routine, 0x0203FD58u);
    EXPECT_EQ(calls[1].args[0], 9u);
    EXPECT_EQ(calls[3].routine, 0x0205F6A4u);
    // A record holds eight words however few were passed. The unused registers read as 0 here, but
    // the last four words are whatever lay on the stack, so they are compared with themselves.
    EXPECT_EQ(calls[4], (StubCall{0x0205F6B0, {10, 0, 0, 0, calls[4].args[4], calls[4].args[5], calls[4].args[6],
                                               calls[4].args[7]}}));
    EXPECT_EQ(rig.stub_count(0x0203FD58), 3u);

    // New answers start over; forgetting the calls keeps the counts.
    rig.answers(0x0203FD58, {40, 41});
    rig.clear_stub_calls();
    // The table restarts at its first entry, 40, though this is the stub's fourth call.
    EXPECT_EQ(rig.call(0x0203FD58, {}), 40u);
    EXPECT_EQ(rig.stub_calls().size(), 1u);
    EXPECT_EQ(rig.stub_count(0x0203FD58), 4u);
    EXPECT_TRUE(rig.machine().log.empty());
}

TEST(NativeRig, CallFromCodeReachesTheRoutineWithItsStackArguments) {
    NativeRig rig;
    rig.stub(0x0203FD58, {99});
    rig.start();
    EXPECT_EQ(rig.call_from_code(0x0203FD58, {1, 2, 3, 4, 5, 6, 7, 8}), 99u);
    EXPECT_EQ(rig.call_from_code(0x0203FD58, {1}), 99u);
    const auto calls = rig.stub_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (StubCall{0x0203FD58, {1, 2, 3, 4, 5, 6, 7, 8}}));
    // Unlike call(), this path gives zeros for the missing stack arguments too, so all eight words
    // can be checked.
    EXPECT_EQ(calls[1], (StubCall{0x0203FD58, {1, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_TRUE(rig.machine().log.empty());
}

TEST(NativeRig, TheHookRecordsOffersAndServesWhatItIsGiven) {
    NativeRig rig;
    rig.start();
    std::vector<Arg> args = {Arg::of(4), Arg::buffer({1u}), Arg::zero()};
    EXPECT_EQ(rig.call(0x02044514, args), 4u);  // declined: the image's bx lr ran
    rig.hook().answers[0x02044514] = 77;
    EXPECT_EQ(rig.call(0x02044514, {5}), 77u);
    // Declined and answered calls are both recorded, each with as many arguments as were given;
    // the buffer argument shows up as 0.
    EXPECT_EQ(rig.hook().calls, (std::vector<HookCall>{{0x02044514, "Gfx_GetBgScreenSize", {4, 0, 0}},
                                                       {0x02044514, "Gfx_GetBgScreenSize", {5}}}));
}

TEST(NativeRig, TheChargeMeterCountsTicksAndTheRemainder) {
    NativeRig rig;
    rig.start();
    Machine& m = rig.machine();
    charge(m, 80);
    ChargeMeter meter(m);
    charge(m, 10);  // carries into a tick
    EXPECT_EQ(m.ticks, 1u);
    charge(m, 200);
    // The meter started at a remainder of 80, which has since wrapped, so the 210 is right only if
    // whole ticks count along with the change in remainder.
    EXPECT_EQ(meter.charged(), 210u);
}

TEST(NativeRig, RunCaseChecksResultChargeAndMemory) {
    NativeRig rig;
    rig.code(0x02050000, "str r1, [r0]\nmov r0, #7\nbx lr\n");
    const uint32_t v = rig.alloc(8);
    rig.start();
    // r0 is v + 4 and r1 is 0x55, so the store changes the second word and leaves the 1 at v
    // alone. The result 7 comes from the mov, and three instructions make the charge 3.
    const NativeCase good{"stores argument 1", words({v + 4, 0x55}), {{v, 1}}, {{v, 1}, {v + 4, 0x55}}, 7, 3};
    run_case(rig, 0x02050000, good);

    // A write the case does not name, a wrong result and a wrong charge are each reported.
    const NativeCase stray{"misses a write", words({v, 0x66}), {{v, 1}}, {}, 7, 3};
    EXPECT_NONFATAL_FAILURE(run_case(rig, 0x02050000, stray), "changed from 0x1 to 0x66");
    // EXPECT_NONFATAL_FAILURE accepts exactly one failure, so every variant starts from a fresh
    // copy of the good case and spoils a single field.
    NativeCase wrong = good;
    wrong.result = 8;
    EXPECT_NONFATAL_FAILURE(run_case(rig, 0x02050000, wrong), "c.result");
    wrong = good;
    wrong.charge = 4;
    EXPECT_NONFATAL_FAILURE(run_case(rig, 0x02050000, wrong), "c.charge");
    wrong = good;
    wrong.after[1].value = 0x56;
    // The text fixes v at 0x2200000, with the mismatch in the word after it: 0x55 is stored where
    // 0x56 is expected. If v is placed elsewhere, this address must change with it.
    EXPECT_NONFATAL_FAILURE(run_case(rig, 0x02050000, wrong), "at 0x2200004");
}

}  // namespace
}  // namespace vl::test
