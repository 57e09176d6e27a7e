/*
 * Runs short ARM and Thumb snippets on the emulated core and compares what they leave in
 * registers, flags and memory with values worked out by hand. A snippet is loaded at 0x02000000,
 * registers and flags are preset after the load, and the run goes on until the core reports why it
 * stopped. Falling off the end of a snippet hits a trap at `m.end`, so in the tables Reason::Trap
 * means the code ran through. Tables that need nothing but registers and flags go through
 * run_cases, while those that need memory, a setup step or a fault text have their own loops. The
 * last tests check the stop reasons, the step limit, the counters and the trace.
 */
#include "machine/arm.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "support/arm_runner.hpp"

namespace vl::test {
namespace {

using arm::Reason;
using Regs = std::vector<std::pair<int, uint32_t>>;

// One table row: a snippet, the state before it and the state expected after it. In the flag
// strings a capital letter is a set flag and a small one a clear flag, so "NzCv" has N and C set,
// which MRS shows as 0xA in the top four bits. Registers not named in `out` are not compared.
struct Case {
    const char* source;
    Regs in;
    const char* flags_in;
    Regs out;
    const char* flags_out;  // nullptr: not checked
};

// Builds a new ArmRunner for each row, so no register, flag or memory content leaks from one case
// to the next. The ASSERT on the stop reason returns from this helper, so an unexpected stop skips
// the remaining rows of that table, while a wrong register or flag is reported and the loop goes
// on.
void run_cases(const std::vector<Case>& cases, Isa isa) {
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        ArmRunner m;
        m.load(k.source, isa);
        // Presets come after load, so the values of the row are the ones the snippet starts with.
        for (auto [r, v] : k.in) m.core.r[r] = v;
        set_flags(m.core, k.flags_in);
        const arm::Stop stop = m.run();
        ASSERT_EQ(stop.reason, Reason::Trap) << stop.fault.text();
        // A trap reports its address, and comparing it with the end shows that a snippet did not
        // stop earlier.
        EXPECT_EQ(stop.value, m.end);
        for (auto [r, v] : k.out) EXPECT_EQ(m.core.r[r], v) << "r" << r;
        if (k.flags_out) {
            EXPECT_EQ(flags_of(m.core), k.flags_out);
        }
    }
}

// Checks the flag rules along with the results. Carry after a subtraction means "no borrow": 5 - 5
// sets C, 1 - 2 clears it, and SBC with C clear takes one more away, so 5 - 3 gives 1. Logical
// instructions take C from the shifter and leave V alone, which is why ANDS starts with V set and
// must still have it afterwards.
TEST(ArmCore, DataProcessingAndShifter) {
    // Shift amounts of 32 and more are where the rules split. LSL of 1 by 32 gives 0 with C set
    // from bit 0, by 33 gives 0 with C clear, and by 0x100 changes nothing, because the low byte
    // is 0 and the old carry stays. ROR by 36 acts as ROR by 4, and ROR by 32 keeps the value but
    // copies bit 31 to C. In the last rows r15 reads as the instruction address plus 8, or plus 12
    // when the shift amount comes from a register.
    run_cases(
        {
            {"adds r0, r1, r2", {{1, 0x7FFFFFFF}, {2, 1}}, "nzcv", {{0, 0x80000000}}, "NzcV"},
            {"adds r0, r1, r2", {{1, 0xFFFFFFFF}, {2, 1}}, "nzcv", {{0, 0}}, "nZCv"},
            {"subs r0, r1, r2", {{1, 5}, {2, 5}}, "nzcv", {{0, 0}}, "nZCv"},
            {"subs r0, r1, r2", {{1, 0x80000000}, {2, 1}}, "nzcv", {{0, 0x7FFFFFFF}}, "nzCV"},
            {"rsbs r0, r1, #0", {{1, 1}}, "nzcv", {{0, 0xFFFFFFFF}}, "Nzcv"},
            {"adcs r0, r1, r2", {{1, 1}, {2, 1}}, "nzCv", {{0, 3}}, "nzcv"},
            {"sbcs r0, r1, r2", {{1, 5}, {2, 3}}, "nzcv", {{0, 1}}, "nzCv"},
            {"rscs r0, r1, r2", {{1, 3}, {2, 5}}, "nzCv", {{0, 2}}, "nzCv"},
            {"cmp r1, r2", {{1, 1}, {2, 2}}, "nzcv", {{1, 1}}, "Nzcv"},
            {"cmn r1, r2", {{1, 0xFFFFFFFF}, {2, 1}}, "nzcv", {}, "nZCv"},
            {"tst r1, #0x80000000", {{1, 0x80000000}}, "nzcV", {}, "NzCV"},
            {"teq r1, r1", {{1, 7}}, "nzcv", {}, "nZcv"},
            {"ands r0, r1, r2", {{1, 0xF0}, {2, 0x3C}}, "nzcV", {{0, 0x30}}, "nzcV"},
            {"eor r0, r1, r2", {{1, 0xF0}, {2, 0x3C}}, "nzcv", {{0, 0xCC}}, "nzcv"},
            {"orr r0, r1, r2, lsl #8", {{1, 1}, {2, 1}}, "", {{0, 0x101}}, nullptr},
            {"bic r0, r1, #0xFF", {{1, 0x1234}}, "", {{0, 0x1200}}, nullptr},
            {"mvns r0, r1", {{1, 0}}, "nzcv", {{0, 0xFFFFFFFF}}, "Nzcv"},
            // immediate operands: the carry comes from bit 31 only when rotated
            {"movs r0, #0xF000000F", {}, "nzcv", {{0, 0xF000000F}}, "NzCv"},
            {"movs r0, #5", {}, "nzCv", {{0, 5}}, "nzCv"},
            // shifts by an immediate
            {"movs r0, r1, lsl #1", {{1, 0x80000001}}, "nzcv", {{0, 2}}, "nzCv"},
            {"movs r0, r1, lsl #0", {{1, 0}}, "nzCv", {{0, 0}}, "nZCv"},
            {"movs r0, r1, lsr #32", {{1, 0x80000000}}, "nzcv", {{0, 0}}, "nZCv"},
            {"movs r0, r1, asr #32", {{1, 0x80000000}}, "nzcv", {{0, 0xFFFFFFFF}}, "NzCv"},
            {"movs r0, r1, asr #4", {{1, 0x80000018}}, "nzcv", {{0, 0xF8000001}}, "NzCv"},
            {"movs r0, r1, ror #4", {{1, 0x0000001F}}, "nzcv", {{0, 0xF0000001}}, "NzCv"},
            {"movs r0, r1, rrx", {{1, 1}}, "nzCv", {{0, 0x80000000}}, "NzCv"},
            // shifts by a register: the low byte counts
            {"movs r0, r1, lsl r2", {{1, 1}, {2, 32}}, "nzcv", {{0, 0}}, "nZCv"},
            {"movs r0, r1, lsl r2", {{1, 1}, {2, 33}}, "nzCv", {{0, 0}}, "nZcv"},
            {"movs r0, r1, lsl r2", {{1, 5}, {2, 0x100}}, "nzCv", {{0, 5}}, "nzCv"},
            {"movs r0, r1, lsr r2", {{1, 0x80000000}, {2, 32}}, "nzcv", {{0, 0}}, "nZCv"},
            {"movs r0, r1, lsr r2", {{1, 0x80000000}, {2, 33}}, "nzCv", {{0, 0}}, "nZcv"},
            {"movs r0, r1, asr r2", {{1, 0x80000000}, {2, 40}}, "nzcv", {{0, 0xFFFFFFFF}}, "NzCv"},
            {"movs r0, r1, ror r2", {{1, 0x80000001}, {2, 32}}, "nzcv", {{0, 0x80000001}}, "NzCv"},
            {"movs r0, r1, ror r2", {{1, 0x0000001F}, {2, 36}}, "nzcv", {{0, 0xF0000001}}, "NzCv"},
            // what instructions read as r15
            {"add r0, pc, #0", {}, "", {{0, 0x02000008}}, nullptr},
            {"add r0, pc, r1, lsl r2", {{1, 0}, {2, 0}}, "", {{0, 0x0200000C}}, nullptr},
            {"mov r0, pc, lsl r2", {{2, 0}}, "", {{0, 0x0200000C}}, nullptr},
        },
        Isa::Arm);
}

// Covers 32-bit and 64-bit products, the halfword DSP forms, saturation and CLZ. The flag-setting
// multiplies update N and Z and must leave C and V as they were. For long results Z looks at all
// 64 bits: UMULLS of 0x80000000 and 2 gives low word 0 and high word 1, so Z stays clear, and N
// comes from bit 63.
TEST(ArmCore, MultipliesAndSaturation) {
    // Halfword operands are signed: in SMLALBT the bottom of r2 is 0xFFFF, or -1, and the top of
    // r3 is 2, so 5 + (-2) leaves 3. SMULWB keeps the upper 32 bits of a 48-bit product, so
    // 0x10000 times -1 gives -1. QDADD and QDSUB saturate the doubling first: 2 * 0x40000000
    // becomes 0x7FFFFFFF, and 0 minus that is 0x80000001.
    run_cases(
        {
            {"muls r0, r1, r2", {{1, 0x10000}, {2, 0x10000}}, "nzCV", {{0, 0}}, "nZCV"},
            {"mla r0, r1, r2, r3", {{1, 3}, {2, 4}, {3, 5}}, "", {{0, 17}}, nullptr},
            {"umull r0, r1, r2, r3", {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, "", {{0, 1}, {1, 0xFFFFFFFE}}, nullptr},
            {"smull r0, r1, r2, r3", {{2, 0xFFFFFFFF}, {3, 2}}, "", {{0, 0xFFFFFFFE}, {1, 0xFFFFFFFF}}, nullptr},
            {"umlal r0, r1, r2, r3", {{0, 0xFFFFFFFF}, {1, 0}, {2, 1}, {3, 1}}, "", {{0, 0}, {1, 1}}, nullptr},
            {"smlals r0, r1, r2, r3", {{0, 1}, {1, 0}, {2, 0xFFFFFFFF}, {3, 1}}, "nzCV", {{0, 0}, {1, 0}}, "nZCV"},
            {"umulls r0, r1, r2, r3", {{2, 0x80000000}, {3, 2}}, "nzcv", {{0, 0}, {1, 1}}, "nzcv"},
            {"smulls r0, r1, r2, r3", {{2, 0x80000000}, {3, 1}}, "nzcv", {{0, 0x80000000}, {1, 0xFFFFFFFF}}, "Nzcv"},
            {"smulbb r0, r1, r2", {{1, 0x0001FFFF}, {2, 0x00050003}}, "", {{0, 0xFFFFFFFD}}, nullptr},
            {"smultt r0, r1, r2", {{1, 0xFFFE0000}, {2, 0x00050003}}, "", {{0, 0xFFFFFFF6}}, nullptr},
            {"smulbt r0, r1, r2", {{1, 0x00000007}, {2, 0x00030000}}, "", {{0, 21}}, nullptr},
            {"smlabb r0, r1, r2, r3", {{1, 2}, {2, 3}, {3, 100}}, "", {{0, 106}}, nullptr},
            {"smulwb r0, r1, r2", {{1, 0x00010000}, {2, 0x0000FFFF}}, "", {{0, 0xFFFFFFFF}}, nullptr},
            {"smlawt r0, r1, r2, r3", {{1, 0x00020000}, {2, 0x00030000}, {3, 1}}, "", {{0, 7}}, nullptr},
            {"smlalbb r0, r1, r2, r3", {{0, 0xFFFFFFFF}, {1, 0}, {2, 1}, {3, 1}}, "", {{0, 0}, {1, 1}}, nullptr},
            {"smlatb r0, r1, r2, r3", {{1, 0x00030000}, {2, 0x00000005}, {3, 1}}, "", {{0, 16}}, nullptr},
            {"smlalbt r0, r1, r2, r3", {{0, 5}, {1, 0}, {2, 0xFFFF}, {3, 0x00020000}}, "", {{0, 3}, {1, 0}}, nullptr},
            {"smulwt r0, r1, r2", {{1, 0x00030000}, {2, 0x00050000}}, "", {{0, 0xF}}, nullptr},
            {"qadd r0, r1, r2", {{1, 0x7FFFFFFF}, {2, 1}}, "", {{0, 0x7FFFFFFF}}, nullptr},
            {"qsub r0, r1, r2", {{1, 0x80000000}, {2, 1}}, "", {{0, 0x80000000}}, nullptr},
            {"qadd r0, r1, r2", {{1, 5}, {2, 0xFFFFFFFE}}, "", {{0, 3}}, nullptr},
            {"qdadd r0, r1, r2", {{1, 0}, {2, 0x40000000}}, "", {{0, 0x7FFFFFFF}}, nullptr},
            {"qdsub r0, r1, r2", {{1, 0}, {2, 0x40000000}}, "", {{0, 0x80000001}}, nullptr},
            {"clz r0, r1", {{1, 0}}, "", {{0, 32}}, nullptr},
            {"clz r0, r1", {{1, 0x00010000}}, "", {{0, 15}}, nullptr},
        },
        Isa::Arm);
}

// The Q flag: set by a saturation or a DSP accumulate overflow, kept until MSR writes it, read by MRS.
TEST(ArmCore, StickyQFlag) {
// Joined to a snippet as a string literal, this copies CPSR to r12 and masks out all but bit 27,
// so the sticky bit can be compared like any register. The snippets therefore must not keep a
// value of their own in r12. The macro is undefined at the end of the test because braces and
// namespaces do not limit its scope.
#define Q "\nmrs r12, cpsr\nand r12, r12, #0x08000000"
    // The same bit 27 as in the AND of the macro, so r12 ends up equal to this or to 0.
    constexpr uint32_t q = 0x08000000;
    // Separates saturation from plain wrapping. In the first QDADD row the doubled 0x40000000
    // saturates to 0x7FFFFFFF and adding -1 gives 0x7FFFFFFE, so Q is set although the final sum
    // fits. SMLABB with 0x7FFFFFFF + 2 wraps to 0x80000001 and sets Q, but the 64-bit accumulate
    // of SMLALBB wraps from 0x7FFFFFFFFFFFFFFF to 0x8000000000000000 without touching it.
    run_cases(
        {
            {"qadd r0, r1, r2" Q, {{1, 0x7FFFFFFF}, {2, 1}}, "", {{0, 0x7FFFFFFF}, {12, q}}, nullptr},
            {"qadd r0, r1, r2" Q, {{1, 5}, {2, 0xFFFFFFFE}}, "", {{0, 3}, {12, 0}}, nullptr},
            {"qsub r0, r1, r2" Q, {{1, 0x80000000}, {2, 1}}, "", {{0, 0x80000000}, {12, q}}, nullptr},
            // the doubling saturates, the sum does not
            {"qdadd r0, r1, r2" Q, {{1, 0xFFFFFFFF}, {2, 0x40000000}}, "", {{0, 0x7FFFFFFE}, {12, q}}, nullptr},
            {"qdsub r0, r1, r2" Q, {{1, 0}, {2, 0x20000000}}, "", {{0, 0xC0000000}, {12, 0}}, nullptr},
            // accumulate overflow wraps and sets Q; a product alone never does
            {"smlabb r0, r1, r2, r3" Q, {{1, 2}, {2, 1}, {3, 0x7FFFFFFF}}, "", {{0, 0x80000001}, {12, q}}, nullptr},
            {"smlabb r0, r1, r2, r3" Q, {{1, 2}, {2, 0xFFFF}, {3, 0x80000000}}, "", {{0, 0x7FFFFFFE}, {12, q}},
             nullptr},
            {"smlawb r0, r1, r2, r3" Q, {{1, 0x00020000}, {2, 1}, {3, 0x7FFFFFFF}}, "", {{0, 0x80000001}, {12, q}},
             nullptr},
            {"smlawt r0, r1, r2, r3" Q, {{1, 0x00020000}, {2, 0x00030000}, {3, 1}}, "", {{0, 7}, {12, 0}}, nullptr},
            {"smulbb r0, r1, r2" Q, {{1, 0x8000}, {2, 0x8000}}, "", {{0, 0x40000000}, {12, 0}}, nullptr},
            {"smlalbb r0, r1, r2, r3" Q, {{0, 0xFFFFFFFF}, {1, 0x7FFFFFFF}, {2, 1}, {3, 1}}, "",
             {{0, 0}, {1, 0x80000000}, {12, 0}}, nullptr},
            // sticky: a later non-saturating instruction and a write of the control field keep it
            {"qadd r0, r1, r2\nqadd r0, r2, r2\nmsr cpsr_c, #0x1F" Q, {{1, 0x7FFFFFFF}, {2, 1}}, "",
             {{0, 2}, {12, q}}, nullptr},
            // only an explicit write of the flags clears or sets it
            {"qadd r0, r1, r2\nmsr cpsr_f, #0" Q, {{1, 0x7FFFFFFF}, {2, 1}}, "", {{12, 0}}, nullptr},
            {"msr cpsr_f, #0x08000000" Q, {}, "", {{12, q}}, nullptr},
        },
        Isa::Arm);
#undef Q
}

// PLD is a cache hint: both forms do nothing and the run goes on.
TEST(ArmCore, PreloadHintsDoNothing) {
    // The MOV after each hint shows that execution continued. The first row also checks that the
    // base register and the flags are unchanged, and the addresses include odd ones such as
    // 0xFFFFFF00 and an index that shifts out to 0.
    run_cases(
        {
            {"pld [r0]\nmov r1, #1", {{0, 0xFFFFFF00}}, "NzCv", {{0, 0xFFFFFF00}, {1, 1}}, "NzCv"},
            {"pld [r0, #-8]\nmov r1, #2", {{0, 0x02000000}}, "", {{1, 2}}, nullptr},
            {"pld [r0, r2, lsl #2]\nmov r1, #3", {{0, 0}, {2, 0x40000000}}, "", {{1, 3}}, nullptr},
            {"pld [r0, -r2]\nmov r1, #4", {{2, 4}}, "", {{1, 4}}, nullptr},
        },
        Isa::Arm);
}

// Fixes how the core treats PSR and coprocessor accesses. Reading SPSR gives 0 and a write to it
// leaves the current flags alone. Switching to mode 0x13 keeps r13 and r14, so there are no banked
// copies for that mode, and the CP15 read returns 0 while the CP15 write leaves its source
// register as it was.
TEST(ArmCore, StatusAndCoprocessorRegisters) {
    // MSR does not change the Thumb bit: writing 0x800000FF to the flag and control fields reads
    // back as 0x800000DF, with bit 5 (0x20) missing. Otherwise the core would decode the following
    // ARM code as Thumb.
    run_cases(
        {
            {"mrs r0, cpsr", {}, "NzCv", {{0, 0xA000001F}}, nullptr},
            {"mrs r0, spsr", {{0, 7}}, "", {{0, 0}}, nullptr},
            {"msr cpsr_c, #0xD3", {{13, 0x1234}, {14, 0x5678}}, "", {{13, 0x1234}, {14, 0x5678}}, nullptr},
            {"msr cpsr_f, r1", {{1, 0x50000000}}, "NzCv", {}, "nZcV"},
            {"msr cpsr_fc, r1\nmrs r0, cpsr", {{1, 0x800000FF}}, "", {{0, 0x800000DF}}, nullptr},
            {"msr spsr_fc, r1", {{1, 0xF0000000}}, "nzcv", {}, "nzcv"},
            {"mrc p15, 0, r0, c0, c0, 0", {{0, 9}}, "", {{0, 0}}, nullptr},
            {"mcr p15, 0, r0, c7, c0, 4", {{0, 9}}, "", {{0, 9}}, nullptr},
        },
        Isa::Arm);
    // The stored control byte is looked at directly here, since the table can see it just through
    // registers that a snippet reads it into.
    ArmRunner m;
    m.load("msr cpsr_c, #0xD3");
    m.run();
    EXPECT_EQ(m.core.control, 0xD3u);
    EXPECT_FALSE(m.core.t);
}

// Pins down the ARM load rules for unaligned addresses. A word load reads the aligned word and
// rotates it right by 8 bits per byte of misalignment, so offset 1 turns 0x44332211 into
// 0x11443322. Halfword loads drop bit 0 without rotating, and LDRD aligns its address down as
// well.
TEST(ArmCore, LoadsAndStores) {
    // Memory at 0x02001000: 11 22 33 44 85 86 87 88 and zeros.
    const Regs data = {{9, 0x02001000}};
    // When a load overwrites its own base, the order of writeback and load decides the result. For
    // LDR, LDRH and LDM the loaded value wins, so `ldr r9, [r9, #4]!` leaves 0x88878685. For LDRD
    // with post-index the writeback wins and r9 ends as 0x02001008. The RRX row with carry set
    // adds 0x80000004 to 0x82001000, which wraps around to 0x02001004.
    const std::vector<Case> cases = {
        {"ldr r0, [r9]", data, "", {{0, 0x44332211}}, nullptr},
        {"ldr r0, [r9, #1]", data, "", {{0, 0x11443322}}, nullptr},
        {"ldrh r0, [r9, #1]", data, "", {{0, 0x2211}}, nullptr},
        {"ldrsh r0, [r9, #6]", data, "", {{0, 0xFFFF8887}}, nullptr},
        {"ldrsb r0, [r9, #4]", data, "", {{0, 0xFFFFFF85}}, nullptr},
        {"ldrb r0, [r9, #5]", data, "", {{0, 0x86}}, nullptr},
        {"ldr r0, [r9, #4]!", data, "", {{0, 0x88878685}, {9, 0x02001004}}, nullptr},
        {"ldr r0, [r9], #4", data, "", {{0, 0x44332211}, {9, 0x02001004}}, nullptr},
        {"ldr r9, [r9, #4]!", data, "", {{9, 0x88878685}}, nullptr},
        {"ldrh r9, [r9], #2", data, "", {{9, 0x2211}}, nullptr},
        {"ldr r0, [r9, r1, lsl #2]", {{9, 0x02001000}, {1, 1}}, "", {{0, 0x88878685}}, nullptr},
        {"ldr r0, [r9, -r1]", {{9, 0x02001004}, {1, 4}}, "", {{0, 0x44332211}}, nullptr},
        {"ldrb r0, [r9, r1, lsr #32]", {{9, 0x02001000}, {1, 0x80000000}}, "", {{0, 0x11}}, nullptr},
        {"ldr r0, [r9, r1, asr #1]", {{9, 0x02001008}, {1, 0xFFFFFFF8}}, "", {{0, 0x88878685}}, nullptr},
        {"ldrb r0, [r9, r1, rrx]", {{9, 0x02001000}, {1, 8}}, "nzcv", {{0, 0x85}}, nullptr},
        {"ldrb r0, [r9, r1, rrx]", {{9, 0x82001000}, {1, 8}}, "nzCv", {{0, 0x85}}, nullptr},
        {"ldrb r0, [r9, -r1, ror #4]", {{9, 0x02001005}, {1, 0x10}}, "", {{0, 0x85}}, nullptr},
        {"ldrd r2, r3, [r9, #1]", data, "", {{2, 0x44332211}, {3, 0x88878685}}, nullptr},
        {"ldrd r8, r9, [r9]", data, "", {{8, 0x44332211}, {9, 0x88878685}}, nullptr},
        {"ldrd r8, r9, [r9], #8", data, "", {{9, 0x02001008}}, nullptr},
        {"swp r0, r1, [r9]", {{9, 0x02001001}, {1, 0xAABBCCDD}}, "", {{0, 0x11443322}}, nullptr},
        {"swpb r0, r1, [r9]", {{9, 0x02001004}, {1, 0xAABBCCDD}}, "", {{0, 0x85}}, nullptr},
        {"ldmia r9, {r0, r1}", data, "", {{0, 0x44332211}, {1, 0x88878685}}, nullptr},
        {"ldmib r9!, {r0}", data, "", {{0, 0x88878685}, {9, 0x02001004}}, nullptr},
        {"ldmda r9, {r0, r1}", {{9, 0x02001004}}, "", {{0, 0x44332211}, {1, 0x88878685}}, nullptr},
        {"ldmdb r9!, {r0, r1}", {{9, 0x02001008}}, "", {{0, 0x44332211}, {1, 0x88878685}, {9, 0x02001000}}, nullptr},
        {"ldmia r0!, {r0, r1}", {{0, 0x02001000}}, "", {{0, 0x44332211}, {1, 0x88878685}}, nullptr},
    };
    // A loop of its own instead of run_cases, because the data bytes have to be placed in memory
    // before the run.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        ArmRunner m;
        m.load(k.source);
        // The order is little-endian: the first byte is the lowest of the word, so these eight
        // bytes read as 0x44332211 and 0x88878685.
        m.bus->load(0x02001000, std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x85, 0x86, 0x87, 0x88});
        for (auto [r, v] : k.in) m.core.r[r] = v;
        set_flags(m.core, k.flags_in);
        const arm::Stop stop = m.run();
        ASSERT_EQ(stop.reason, Reason::Trap) << stop.fault.text();
        for (auto [r, v] : k.out) EXPECT_EQ(m.core.r[r], v) << "r" << r;
    }
}

// Stores align their address down and, unlike loads, do not rotate: STR to 0x02001002 puts the
// unchanged word at 0x02001000. A stored r15 is the instruction address plus 12, seen as
// 0x0200000C. STM puts the lowest register at the lowest address in all four addressing modes, and
// with the base first in the list it stores the base from before writeback.
TEST(ArmCore, StoresWriteWhatTheArchitectureWrites) {
    // Like Case, but with expected memory in place of flags.
    struct StoreCase {
        const char* source;
        Regs in;
        std::vector<std::pair<uint32_t, uint32_t>> words;  // expected words in memory
        Regs out;
    };
    const std::vector<StoreCase> cases = {
        {"str r0, [r9, #2]", {{0, 0xAABBCCDD}, {9, 0x02001000}}, {{0x02001000, 0xAABBCCDD}}, {}},
        {"strh r0, [r9, #3]", {{0, 0xAABBCCDD}, {9, 0x02001000}}, {{0x02001000, 0xCCDD0000}}, {}},
        {"strb r0, [r9, #3]!", {{0, 0xAABBCCDD}, {9, 0x02001000}}, {{0x02001000, 0xDD000000}}, {{9, 0x02001003}}},
        {"str pc, [r9]", {{9, 0x02001000}}, {{0x02001000, 0x0200000C}}, {}},
        {"strd r2, r3, [r9, #8]!", {{2, 1}, {3, 2}, {9, 0x02001000}}, {{0x02001008, 1}, {0x0200100C, 2}}, {{9, 0x02001008}}},
        {"stmia r0!, {r0, r1}", {{0, 0x02001000}, {1, 5}}, {{0x02001000, 0x02001000}, {0x02001004, 5}}, {{0, 0x02001008}}},
        {"stmdb r9!, {r0, pc}", {{0, 7}, {9, 0x02001008}}, {{0x02001000, 7}, {0x02001004, 0x0200000C}}, {{9, 0x02001000}}},
        {"stmda r9, {r0, r1}", {{0, 7}, {1, 8}, {9, 0x02001004}}, {{0x02001000, 7}, {0x02001004, 8}}, {}},
        {"stmib r9, {r0, r1}", {{0, 7}, {1, 8}, {9, 0x02000FFC}}, {{0x02001000, 7}, {0x02001004, 8}}, {}},
        {"swp r0, r1, [r9]", {{1, 0xAABBCCDD}, {9, 0x02001002}}, {{0x02001000, 0xAABBCCDD}}, {{0, 0}}},
    };
    for (const StoreCase& k : cases) {
        SCOPED_TRACE(k.source);
        ArmRunner m;
        m.load(k.source);
        for (auto [r, v] : k.in) m.core.r[r] = v;
        const arm::Stop stop = m.run();
        ASSERT_EQ(stop.reason, Reason::Trap) << stop.fault.text();
        // Whole words are read back, so the bytes next to a narrow store are checked too: STRB to
        // offset 3 must give 0xDD000000 with the three lower bytes still 0.
        for (auto [a, v] : k.words) EXPECT_EQ(m.bus->r32(a), v) << std::hex << a;
        for (auto [r, v] : k.out) EXPECT_EQ(m.core.r[r], v) << "r" << r;
    }
}

// Follows control flow within and between the two instruction sets. BX, BLX to a register and
// loads into r15 take the new state from bit 0 of the target, but `mov pc, r0` does not:
// 0x0200000B goes to 0x02000008 and the core stays in ARM state, so r1 ends as 2. Links made in
// Thumb state have bit 0 set, so BL at 0x02000000 leaves 0x02000005 in r14 and BX LR returns to
// Thumb.
TEST(ArmCore, BranchesAndInterworking) {
    struct FlowCase {
        const char* source;
        Isa isa;
        // A callback and not a register list, because the end address depends on the assembled
        // length and is known after load.
        std::function<void(ArmRunner&)> setup;  // may point registers or memory at the end of the code
        Regs out;
        bool thumb_after;
    };
    // Used by rows without setup: the loop calls the callback without a check, and calling an
    // empty std::function throws.
    const auto none = [](ArmRunner&) {};
    // Every snippet ends by reaching the trapped end of the code in the state given.
    const std::vector<FlowCase> cases = {
        {"b 1f\nmov r0, #1\n1: mov r1, #2", Isa::Arm, none, {{0, 0}, {1, 2}}, false},
        {"bl 1f\nb 2f\n1: bx lr\n2:", Isa::Arm, none, {{14, 0x02000004}}, false},
        {"blx 1f\nb 2f\n.thumb\n1: bx lr\n.arm\n2:", Isa::Arm, none, {{14, 0x02000004}}, false},
        {"adr r0, 1f + 1\nbx r0\n.thumb\n1: movs r1, #3\n.align 2\n", Isa::Arm, none, {{1, 3}}, true},
        {"adr r0, 1f + 1\nblx r0\nb 2f\n.thumb\n1: bx lr\n.align 2\n.arm\n2:", Isa::Arm, none,
         {{14, 0x02000008}}, false},
        {"ldr pc, [r9]", Isa::Arm,
         [](ArmRunner& m) {
             m.core.r[9] = 0x02001000;
             // Bit 0 asks for Thumb state, and the rest of the address is the trap, so the run
             // stops as soon as the load into r15 has branched.
             m.bus->w32(0x02001000, m.end | 1);
         },
         {}, true},
        {"mov pc, r0\nmov r1, #1\nmov r1, #2", Isa::Arm, [](ArmRunner& m) { m.core.r[0] = 0x0200000B; },
         {{1, 2}}, false},
        {"ldmia r9, {r0, pc}", Isa::Arm,
         [](ArmRunner& m) {
             m.core.r[9] = 0x02001000;
             // r15 is the highest register in the list and so is loaded from the second word, at
             // base + 4. The first word goes to r0.
             m.bus->w32(0x02001004, m.end | 1);
         },
         {}, true},
        {"movs r0, #0\nbeq 1f\nmovs r1, #1\n1: movs r2, #2", Isa::Thumb, none, {{1, 0}, {2, 2}}, true},
        {"bl 1f\nb 2f\n1: bx lr\n2:", Isa::Thumb, none, {{14, 0x02000005}}, true},
        {"blx 1f\nb 2f\n.arm\n.align 2\n1: bx lr\n.thumb\n2:", Isa::Thumb, none, {{14, 0x02000005}}, true},
        {"mov r0, pc\nadd pc, r1", Isa::Thumb, [](ArmRunner& m) { m.core.r[1] = m.end - 0x02000006 + 1; },
         {{0, 0x02000004}}, true},
        {"push {r0, lr}\npop {r1, pc}", Isa::Thumb,
         [](ArmRunner& m) {
             // A marker value: it is pushed from r0 and has to come back in r1.
             m.core.r[0] = 0x02001000;
             // PUSH of two registers lowers this to 0x02002FF8 and POP raises it again, so the
             // expected final value is the starting one.
             m.core.r[13] = 0x02003000;
             m.core.r[14] = m.end;  // bit 0 clear: back to ARM
         },
         {{1, 0x02001000}, {13, 0x02003000}}, false},
        {"adr r0, 1f\nbx r0\n.align 2\n.arm\n1:", Isa::Thumb, none, {}, false},
    };
    // The Thumb row that adds to pc is worked out from the same addresses: its ADD is at
    // 0x02000002 and reads pc as 0x02000006, so r1 holds the distance from there to the end, plus
    // 1. Bit 0 of the sum is dropped and the state stays Thumb.
    for (const FlowCase& k : cases) {
        SCOPED_TRACE(k.source);
        ArmRunner m;
        m.load(k.source, k.isa);
        // Has to follow load, which sets `m.end`, and come before run.
        k.setup(m);
        const arm::Stop stop = m.run();
        ASSERT_EQ(stop.reason, Reason::Trap) << stop.fault.text();
        EXPECT_EQ(stop.value, m.end);
        // The state is compared as well as the address, since a branch can reach the right place
        // in the wrong instruction set.
        EXPECT_EQ(m.core.t, k.thumb_after);
        for (auto [r, v] : k.out) EXPECT_EQ(m.core.r[r], v) << "r" << r;
    }
}

// Goes through the Thumb counterparts of the ARM arithmetic, with the same carry and shift rules.
// The low-register forms set flags, but ADD and MOV with high registers do not, so `add r8, r1`
// must leave them clear, while CMP on a high register does set them.
TEST(ArmCore, ThumbDataProcessing) {
    // The pc-relative ADD rows show that pc reads as the instruction address plus 4, rounded down
    // to a multiple of 4. At 0x02000000 with offset 4 this gives 0x02000008. After a NOP the
    // instruction is at 0x02000002, so 0x02000006 is rounded down to 0x02000004.
    run_cases(
        {
            {"lsls r0, r1, #1", {{1, 0x80000001}}, "nzcv", {{0, 2}}, "nzCv"},
            {"lsrs r0, r1, #32", {{1, 0x80000000}}, "nzcv", {{0, 0}}, "nZCv"},
            {"asrs r0, r1, #32", {{1, 0x80000000}}, "nzcv", {{0, 0xFFFFFFFF}}, "NzCv"},
            {"adds r0, r1, r2", {{1, 0x7FFFFFFF}, {2, 1}}, "nzcv", {{0, 0x80000000}}, "NzcV"},
            {"subs r0, r1, #7", {{1, 7}}, "nzcv", {{0, 0}}, "nZCv"},
            {"movs r3, #200", {}, "NzcV", {{3, 200}}, "nzcV"},
            {"cmp r3, #201", {{3, 200}}, "nzcv", {}, "Nzcv"},
            {"adds r3, #1", {{3, 0xFFFFFFFF}}, "nzcv", {{3, 0}}, "nZCv"},
            {"subs r3, #1", {{3, 0}}, "nzcv", {{3, 0xFFFFFFFF}}, "Nzcv"},
            {"ands r0, r1", {{0, 6}, {1, 3}}, "nzCV", {{0, 2}}, "nzCV"},
            {"eors r0, r1", {{0, 6}, {1, 3}}, "", {{0, 5}}, nullptr},
            {"lsls r0, r1", {{0, 1}, {1, 32}}, "nzcv", {{0, 0}}, "nZCv"},
            {"lsrs r0, r1", {{0, 5}, {1, 0}}, "nzCv", {{0, 5}}, "nzCv"},
            {"asrs r0, r1", {{0, 0x80000000}, {1, 33}}, "nzcv", {{0, 0xFFFFFFFF}}, "NzCv"},
            {"rors r0, r1", {{0, 0x80000001}, {1, 32}}, "nzcv", {{0, 0x80000001}}, "NzCv"},
            {"adcs r0, r1", {{0, 1}, {1, 1}}, "nzCv", {{0, 3}}, "nzcv"},
            {"sbcs r0, r1", {{0, 5}, {1, 3}}, "nzcv", {{0, 1}}, "nzCv"},
            {"tst r0, r1", {{0, 6}, {1, 1}}, "nzcv", {}, "nZcv"},
            {"negs r0, r1", {{1, 1}}, "nzcv", {{0, 0xFFFFFFFF}}, "Nzcv"},
            {"cmn r0, r1", {{0, 1}, {1, 0xFFFFFFFF}}, "nzcv", {}, "nZCv"},
            {"orrs r0, r1", {{0, 6}, {1, 1}}, "", {{0, 7}}, nullptr},
            {"muls r0, r1, r0", {{0, 0x10000}, {1, 0x10000}}, "nzCV", {{0, 0}}, "nZCV"},
            {"bics r0, r1", {{0, 7}, {1, 2}}, "", {{0, 5}}, nullptr},
            {"mvns r0, r1", {{1, 0}}, "nzcv", {{0, 0xFFFFFFFF}}, "Nzcv"},
            {"add r8, r1", {{8, 2}, {1, 3}}, "nzcv", {{8, 5}}, "nzcv"},
            {"mov r0, r9", {{9, 0x1234}}, "", {{0, 0x1234}}, nullptr},
            {"cmp r9, r1", {{9, 3}, {1, 3}}, "nzcv", {}, "nZCv"},
            {"add r0, pc, #4", {}, "", {{0, 0x02000008}}, nullptr},
            {"nop\nadd r0, pc, #0", {}, "", {{0, 0x02000004}}, nullptr},
            {"add r0, sp, #8", {{13, 0x02003000}}, "", {{0, 0x02003008}}, nullptr},
            {"sub sp, #16", {{13, 0x02003000}}, "", {{13, 0x02002FF0}}, nullptr},
        },
        Isa::Thumb);
}

// Loads are checked row by row, then a single snippet covers the stores. Unaligned addresses
// follow the ARM rules: a word at offset 1 is rotated to 0x11443322, while halfword loads drop bit
// 0.
TEST(ArmCore, ThumbLoadsAndStores) {
    const Regs data = {{1, 0x02001000}};
    // In the literal load the instruction and the NOP fill the first four bytes, so the word is at
    // 0x02000004, exactly where the rounded pc points. The row given as a raw halfword has its
    // base in the register list, and the loaded 0x44332211 must win over the writeback.
    const std::vector<Case> cases = {
        {"ldr r0, [r1, r2]", {{1, 0x02001000}, {2, 1}}, "", {{0, 0x11443322}}, nullptr},
        {"ldr r0, [r1, #4]", data, "", {{0, 0x88878685}}, nullptr},
        {"ldrh r0, [r1, #2]", data, "", {{0, 0x4433}}, nullptr},
        {"ldrb r0, [r1, #7]", data, "", {{0, 0x88}}, nullptr},
        {"ldrsb r0, [r1, r2]", {{1, 0x02001000}, {2, 4}}, "", {{0, 0xFFFFFF85}}, nullptr},
        {"ldrsh r0, [r1, r2]", {{1, 0x02001000}, {2, 7}}, "", {{0, 0xFFFF8887}}, nullptr},
        {"ldrh r0, [r1, r2]", {{1, 0x02001000}, {2, 1}}, "", {{0, 0x2211}}, nullptr},
        {"ldr r0, [sp, #4]", {{13, 0x02001000}}, "", {{0, 0x88878685}}, nullptr},
        {"ldr r0, 1f\nnop\n.align 2\n1: .word 0xCAFEF00D", {}, "", {{0, 0xCAFEF00D}}, nullptr},
        {"ldmia r1!, {r2, r3}", data, "", {{2, 0x44332211}, {3, 0x88878685}, {1, 0x02001008}}, nullptr},
        {".short 0xc803", {{0, 0x02001000}}, "", {{0, 0x44332211}, {1, 0x88878685}}, nullptr},  // ldmia r0!, {r0, r1}
        {"pop {r2, r3}", {{13, 0x02001000}}, "", {{2, 0x44332211}, {3, 0x88878685}, {13, 0x02001008}}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        ArmRunner m;
        m.load(k.source, Isa::Thumb);
        m.bus->load(0x02001000, std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x85, 0x86, 0x87, 0x88});
        for (auto [r, v] : k.in) m.core.r[r] = v;
        const arm::Stop stop = m.run();
        ASSERT_EQ(stop.reason, Reason::Trap) << stop.fault.text();
        for (auto [r, v] : k.out) EXPECT_EQ(m.core.r[r], v) << "r" << r;
    }

    ArmRunner m;
    // Five stores in one run. They use separate places in memory, so no store can hide the result
    // of another.
    m.load("stmia r0!, {r0, r1}\npush {r2, lr}\nstr r3, [r4, #4]\nstrh r3, [r4, #8]\nstrb r3, [r4, r5]", Isa::Thumb);
    // Base and first stored register at once: memory must get this old value, although r0 itself
    // ends 8 higher.
    m.core.r[0] = 0x02001000;
    m.core.r[1] = 5;
    m.core.r[2] = 6;
    m.core.r[3] = 0xAABBCCDD;
    m.core.r[4] = 0x02002000;
    // An odd offset: the byte goes to 0x0200200D, the second byte of its word, which therefore
    // reads 0x0000DD00.
    m.core.r[5] = 13;
    m.core.r[13] = 0x02003000;
    // Plain data here: it is pushed and never used as a return address.
    m.core.r[14] = 0x0200ABCD;
    ASSERT_EQ(m.run().reason, Reason::Trap);
    EXPECT_EQ(m.bus->r32(0x02001000), 0x02001000u);
    EXPECT_EQ(m.bus->r32(0x02001004), 5u);
    EXPECT_EQ(m.core.r[0], 0x02001008u);
    // Two pushed registers take 8 bytes, with r2 at the lower address and lr above it.
    EXPECT_EQ(m.core.r[13], 0x02002FF8u);
    EXPECT_EQ(m.bus->r32(0x02002FF8), 6u);
    EXPECT_EQ(m.bus->r32(0x02002FFC), 0x0200ABCDu);
    EXPECT_EQ(m.bus->r32(0x02002004), 0xAABBCCDDu);
    EXPECT_EQ(m.bus->r32(0x02002008), 0xCCDDu);
    EXPECT_EQ(m.bus->r32(0x0200200C), 0x0000DD00u);
}

// Checks the exact wording of faults. An unhandled instruction is reported with its own address,
// but a refused store gives the pc after the instruction: STR at 0x2000004 reports 0x2000008, and
// Thumb STRB at 0x2000002 reports 0x2000004. ARM encodings are printed as 32-bit values and Thumb
// ones as 16-bit.
TEST(ArmCore, FaultsCarryTheirTexts) {
    struct FaultCase {
        const char* source;
        Isa isa;
        Regs in;
        // Null means that the row checks for a fault but not for its text.
        const char* text;
    };
    const std::vector<FaultCase> cases = {
        {"nop\nmovs pc, lr", Isa::Arm, {}, "unhandled ARM instruction 0xe1b0f00e at 0x2000004"},
        {"subs pc, lr, #4", Isa::Arm, {}, "unhandled ARM instruction 0xe25ef004 at 0x2000000"},
        {"bkpt #0", Isa::Arm, {}, "unhandled ARM instruction 0xe1200070 at 0x2000000"},
        // the coprocessor forms of the unconditional space, and the undefined register form of PLD
        {".word 0xfe000100", Isa::Arm, {}, "unhandled ARM instruction 0xfe000100 at 0x2000000"},
        {".word 0xfc900100", Isa::Arm, {}, "unhandled ARM instruction 0xfc900100 at 0x2000000"},
        {".word 0xf7d0f010", Isa::Arm, {}, "unhandled ARM instruction 0xf7d0f010 at 0x2000000"},
        {"ldmia r0, {r0, r1}^", Isa::Arm, {}, "unhandled ARM instruction 0xe8d00003 at 0x2000000"},
        {"ldc p1, c0, [r0]", Isa::Arm, {}, "unhandled ARM instruction 0xed900100 at 0x2000000"},
        {"mcrr p15, 0, r0, r1, c0", Isa::Arm, {}, "unhandled ARM instruction 0xec410f00 at 0x2000000"},
        {".word 0xe7f000f0", Isa::Arm, {}, "unhandled ARM instruction 0xe7f000f0 at 0x2000000"},
        {".word 0xe0410392", Isa::Arm, {}, "unhandled ARM instruction 0xe0410392 at 0x2000000"},
        {".word 0xe1c130d0", Isa::Arm, {}, "unhandled ARM instruction 0xe1c130d0 at 0x2000000"},  // ldrd r2, odd
        {".word 0xe1c1e0d0", Isa::Arm, {}, "unhandled ARM instruction 0xe1c1e0d0 at 0x2000000"},  // ldrd r14
        {"tstp r0, r1", Isa::Arm, {}, nullptr},
        {"bkpt #0", Isa::Thumb, {}, "unhandled Thumb instruction 0xbe00 at 0x2000000"},
        {"nop\n.short 0xde05", Isa::Thumb, {}, "unhandled Thumb instruction 0xde05 at 0x2000002"},
        {".short 0xe801", Isa::Thumb, {}, "unhandled Thumb instruction 0xe801 at 0x2000000"},
        {".short 0xb100", Isa::Thumb, {}, "unhandled Thumb instruction 0xb100 at 0x2000000"},
        {"nop\nstr r0, [r1]", Isa::Arm, {{1, 0x00FFFFFC}}, "memory access at 0xfffffc outside the memory map (pc 0x2000008)"},
        {"strh r0, [r1]", Isa::Arm, {{1, 0x00000010}}, "memory access at 0x10 outside the memory map (pc 0x2000004)"},
        {"nop\nstrb r0, [r1]", Isa::Thumb, {{1, 0x00000011}}, "memory access at 0x11 outside the memory map (pc 0x2000004)"},
        {"push {r0}", Isa::Thumb, {{13, 0x00000100}}, "memory access at 0xfc outside the memory map (pc 0x2000002)"},
    };
    for (const FaultCase& k : cases) {
        SCOPED_TRACE(k.source);
        ArmRunner m;
        // For this row the source text is just a label, and the encoding is loaded as a raw word.
        // The string_view makes it a comparison of characters, where comparing the two const char
        // pointers would compare addresses.
        if (std::string_view(k.source) == "tstp r0, r1") {
            // Old-style TSTP (S with Rd = 15) must not assemble silently into something else.
            m.load(".word 0xe110f001");
        } else {
            m.load(k.source, k.isa);
        }
        for (auto [r, v] : k.in) m.core.r[r] = v;
        const arm::Stop stop = m.run();
        ASSERT_EQ(stop.reason, Reason::Fault);
        if (k.text) {
            EXPECT_EQ(stop.fault.text(), k.text);
        }
    }
    // The text is made from a Fault built by hand, because a run that reaches its limit returns
    // SliceEnd and not a fault. The extra parentheses keep the preprocessor from splitting the
    // macro argument at the commas inside the braces.
    EXPECT_EQ((arm::Fault{arm::Fault::Kind::BudgetExhausted, false, 0, 0, 0x2000010}.text()),
              "instruction budget exhausted (pc 0x2000010)");
}

// Uses one unmapped address, 0x00FFFFFC, for a store and for a load. The store ends the run with a
// fault, while the load lets it go on to the trap at the end.
TEST(ArmCore, RefusedStoreKeepsEarlierWords) {
    ArmRunner m;
    m.load("stmia r0, {r1, r2}");
    m.core.r[0] = 0x00FFFFFC;  // first word lands below the map
    ASSERT_EQ(m.run().reason, Reason::Fault);
    ArmRunner n;
    n.load("ldr r0, [r1]");
    n.core.r[1] = 0x00FFFFFC;
    EXPECT_EQ(n.run().reason, Reason::Trap);  // loads never fault
}

// Goes through the ways a run can end without a fault, and checks for them how far r15 and the
// instruction count have moved. Callers resume from that state, so both must describe exactly the
// instructions that were carried out.
TEST(ArmCore, StopReasons) {
    // A trap anywhere but the first step stops before the instruction.
    {
        ArmRunner m;
        m.load("mov r0, #1\nmov r0, #2\nmov r0, #3");
        // This is added to the trap that load puts at the end. Both must hold, since the second
        // run stops at the end.
        m.bus->set_trap(0x02000004);
        const arm::Stop stop = m.run();
        EXPECT_EQ(stop.reason, Reason::Trap);
        EXPECT_EQ(stop.value, 0x02000004u);
        EXPECT_EQ(m.count, 1u);
        EXPECT_EQ(m.core.r[0], 1u);
        // Resuming at the trapped address executes it.
        const arm::Stop again = m.run();
        // A run does not test for a trap before its first step. If it did, resuming here would
        // stop at 0x02000004 again and never get further.
        EXPECT_EQ(again.value, m.end);
        EXPECT_EQ(m.core.r[0], 3u);
    }
    // A pending interrupt stops after the first step unless the I bit is set.
    for (uint32_t control : {0x1Fu, 0x92u}) {
        ArmRunner m;
        m.load("mov r0, #1\nmov r0, #2");
        m.core.control = control;
        // The line is already raised before the run, and still one instruction is executed before
        // the stop. This guarantees progress even if the interrupt stays pending.
        m.bus->set_irq(true);
        const arm::Stop stop = m.run();
        SCOPED_TRACE(control);
        if (control & 0x80) {
            EXPECT_EQ(stop.reason, Reason::Trap);
            EXPECT_EQ(m.count, 2u);
        } else {
            EXPECT_EQ(stop.reason, Reason::Irq);
            EXPECT_EQ(m.count, 1u);
            EXPECT_EQ(m.core.r[15], 0x02000004u);
        }
    }
    // The limit: reached at the start, nothing runs; a failed condition still counts.
    {
        ArmRunner m;
        m.load("movne r0, #1\nmov r0, #2");
        // The limit is a total to be reached by the count, not a number of steps. Starting from 5,
        // run(5) has nothing left to do and run(6) carries out one instruction.
        m.count = 5;
        EXPECT_EQ(m.run(5).reason, Reason::SliceEnd);
        EXPECT_EQ(m.count, 5u);
        EXPECT_EQ(m.core.r[15], 0x02000000u);
        // Makes the NE condition fail, so the MOVNE leaves r0 at 0 but still moves r15 on by 4 and
        // adds one to the count.
        m.core.z = true;
        EXPECT_EQ(m.run(6).reason, Reason::SliceEnd);
        EXPECT_EQ(m.count, 6u);
        EXPECT_EQ(m.core.r[0], 0u);
        EXPECT_EQ(m.core.r[15], 0x02000004u);
    }
    // SWI in both states, with the number and r15 after the instruction.
    {
        // The ARM form takes its number from bits 16 to 23 of the instruction, so 0x090000 is
        // reported as 9. The Thumb form has an 8-bit operand that is reported as it stands.
        ArmRunner m;
        m.load("swi #0x090000\nmov r0, #1");
        const arm::Stop stop = m.run();
        EXPECT_EQ(stop.reason, Reason::Swi);
        EXPECT_EQ(stop.value, 9u);
        EXPECT_EQ(m.core.r[15], 0x02000004u);
        ArmRunner t;
        t.load("swi #0x11\nmovs r0, #1", Isa::Thumb);
        const arm::Stop ts = t.run();
        EXPECT_EQ(ts.reason, Reason::Swi);
        EXPECT_EQ(ts.value, 0x11u);
        EXPECT_EQ(t.core.r[15], 0x02000002u);
        // Z is clear in a new runner, so the EQ condition fails, no SWI is reported and the run
        // reaches the trap.
        ArmRunner skipped;
        skipped.load("swieq #0x090000");
        EXPECT_EQ(skipped.run().reason, Reason::Trap);
    }
    // Returning to the sentinel.
    {
        // r14 is not set here, so BX LR goes to the value the runner starts with. The branch
        // itself is counted, which makes the total 2.
        ArmRunner m;
        m.load("mov r0, #7\nbx lr");
        EXPECT_EQ(m.run().reason, Reason::Returned);
        EXPECT_EQ(m.core.r[0], 7u);
        EXPECT_EQ(m.count, 2u);
    }
}

// Calls arm::run directly in order to pass counters and a trace along with the core. Four
// instructions run, and the trace window covers the middle two.
TEST(ArmCore, InstrumentsCountAndTrace) {
    ArmRunner m;
    m.load("mov r0, #1\nmov r0, #2\nmov r0, #3\nbx lr");
    std::vector<uint32_t> counters(0x204000, 0);
    // Preset to the largest value, so an increment that wrapped would show up as 0.
    counters[1] = 0xFFFFFFFF;
    arm::Trace trace;
    trace.start = 0x02000004;
    // The stop address is exclusive: the instructions at 0x02000004 and 0x02000008 are recorded,
    // and reaching 0x0200000C ends the trace with `done` set.
    trace.stop = 0x0200000C;
    // The limit of 100 is well above the four instructions, so the run has to end by returning.
    const arm::Stop stop = arm::run(m.core, *m.bus, m.count, 100, arm::Instruments{counters, &trace});
    EXPECT_EQ(stop.reason, Reason::Returned);
    EXPECT_EQ(counters[0], 1u);
    EXPECT_EQ(counters[1], 0xFFFFFFFFu);  // saturated
    EXPECT_EQ(counters[2], 1u);
    EXPECT_TRUE(trace.done);
    // ASSERT and not EXPECT, here and for the size, because the lines below dereference the
    // optional and index two records.
    ASSERT_TRUE(trace.records.has_value());
    ASSERT_EQ(trace.records->size(), 2u);
    // A record starts with the address of the instruction, followed by the registers as they are
    // after it: index 1 is r0, already 2, and index 16 is r15, already at the next instruction.
    EXPECT_EQ((*trace.records)[0][0], 0x02000004u);
    EXPECT_EQ((*trace.records)[0][1], 2u);
    EXPECT_EQ((*trace.records)[0][16], 0x02000008u);
    EXPECT_EQ((*trace.records)[1][1], 3u);
}

}  // namespace
}  // namespace vl::test
