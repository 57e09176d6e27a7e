#include "machine/interp.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "support/lz_encode.hpp"
#include "support/program_machine.hpp"

namespace vl::test {
namespace {

using ext::Arg;

constexpr uint32_t entry = 0x02001000;
constexpr uint32_t handler_table = 0x02300100;
constexpr uint32_t counter = 0x02300200;

uint32_t run(Machine& m, uint32_t address, std::vector<Arg> args = {}) {
    NoSubsystems none;
    return interp::interpret(m, none, address, args);
}

// Interrupts on: IME and the IE bits given, the handler table pointer in ITCM, and the post-interrupt
// routine's argument.
void enable_irqs(Machine& m, uint32_t ie, uint32_t post_arg = 0) {
    m.ram.write(0x04000208, 1, 4);
    m.ram.write(0x04000210, ie, 4);
    bytes::store32(m.ram.itcm.data() + 0x120, handler_table);
    bytes::store32(m.ram.itcm.data() + 0x278, post_arg);
}

// A handler that counts its calls at `counter` and records its CPSR after it.
constexpr const char* counting_handler =
    "ldr r12, =0x02300200\n"
    "ldr r1, [r12]\n"
    "add r1, r1, #1\n"
    "str r1, [r12]\n"
    "mrs r1, cpsr\n"
    "str r1, [r12, #4]\n"
    "bx lr\n"
    ".ltorg\n";

// A hook that serves the routines it is given and records how it was called.
struct RecordingHook : Subsystems {
    std::function<std::optional<uint32_t>(Machine&, uint32_t, std::string_view, std::span<Arg>)> serve;
    std::optional<uint32_t> call(Machine& m, uint32_t addr, std::string_view name, std::span<Arg> args) override {
        return serve(m, addr, name, args);
    }
};

TEST(Interpret, ArgumentsAndBuffersOnTheStack) {
    ProgramMachine p;
    // Stores r0-r3, the two stack words and SP at the scratch area; returns r0 + r5 of nothing.
    p.code(entry,
           "ldr r12, =0x02301000\n"
           "stmia r12, {r0, r1, r2, r3}\n"
           "ldr r4, [sp]\n"
           "ldr r5, [sp, #4]\n"
           "str r4, [r12, #16]\n"
           "str r5, [r12, #20]\n"
           "str sp, [r12, #24]\n"
           "bx lr\n"
           ".ltorg\n");
    // Fills the two slots of the buffer in r0.
    p.code(0x02001100, "ldr r1, =0xAAAA0001\nstr r1, [r0]\nldr r1, =0xBBBB0002\nstr r1, [r0, #4]\nmov r0, sp\nbx lr\n.ltorg\n");
    auto g = p.start();
    Machine& m = g->machine;
    const Ram& ram = m.ram;

    EXPECT_EQ(run(m, entry, {Arg::of(1), Arg::of(2), Arg::zero(), Arg::of(4), Arg::of(5), Arg::of(6)}), 1u);
    EXPECT_EQ(ram.u32(guest::scratch + 8), 0u);
    EXPECT_EQ(ram.u32(guest::scratch + 12), 4u);
    EXPECT_EQ(ram.u32(guest::scratch + 16), 5u);
    EXPECT_EQ(ram.u32(guest::scratch + 20), 6u);
    EXPECT_EQ(ram.u32(guest::scratch + 24), 0x027E3778u - 8);  // aligned down to 8, then lowered by 8

    std::vector<Arg> args = {Arg::buffer({std::nullopt, 7u})};
    NoSubsystems none;
    const uint32_t sp = interp::interpret(m, none, 0x02001100, args);
    EXPECT_EQ(sp, 0x027E3778u - 16);  // four words reserved for two slots
    ASSERT_EQ(args[0].slots.size(), 2u);
    EXPECT_EQ(args[0].slots[0], 0xAAAA0001u);
    EXPECT_EQ(args[0].slots[1], 0xBBBB0002u);
    EXPECT_TRUE(m.call_chain.empty());
    EXPECT_TRUE(m.log.empty());

    // Stack arguments that cannot be stored end the call before any code runs.
    m.ram.set_u32(guest::scratch, 0);
    m.nested_sp = 0x00000100;
    EXPECT_EQ(run(m, entry, {Arg::of(1), Arg::of(2), Arg::of(3), Arg::of(4), Arg::of(0x55)}), 0u);
    ASSERT_EQ(m.log.size(), 1u);
    EXPECT_EQ(m.log[0], "0x2001000: memory access at 0xfc outside the memory map (pc 0x0)");
    EXPECT_TRUE(m.call_chain.empty());
    EXPECT_EQ(ram.u32(guest::scratch), 0u);
}

TEST(Interpret, TrappedCallReachesTheHookAndReturnsThroughLr) {
    ProgramMachine p;
    // ARM caller: arguments in r0-r3 and on the stack, r14 with bit 0 set, then into a trapped routine.
    p.code(entry,
           "sub sp, sp, #16\n"
           "mov r0, #5\n"
           "str r0, [sp]\n"
           "mov r0, #6\n"
           "str r0, [sp, #12]\n"
           "mov r0, #1\n"
           "mov r1, #2\n"
           "mov r2, #3\n"
           "mov r3, #4\n"
           "ldr lr, =0x02001235\n"
           "ldr pc, =0x02044514\n"
           ".ltorg\n");
    // Thumb code at the return address: keep r0 and r1, go back to the sentinel.
    p.code(0x02001234,
           "ldr r2, =0x02301000\n"
           "str r1, [r2]\n"
           "ldr r2, =0xFFFFFFF0\n"
           "bx r2\n"
           ".ltorg\n",
           Isa::Thumb);
    p.code(0x02044514, "mov r0, #9\nbx lr\n");
    auto hook = std::make_unique<RecordingHook>();
    RecordingHook* h = hook.get();
    std::vector<uint32_t> seen;
    uint32_t depth = 0, nested_sp = 0, return_address = 0;
    h->serve = [&](Machine& m, uint32_t addr, std::string_view name, std::span<Arg> args) -> std::optional<uint32_t> {
        EXPECT_EQ(addr, 0x02044514u);
        EXPECT_EQ(name, "Gfx_GetBgScreenSize");
        for (const Arg& a : args) seen.push_back(a.value());
        depth = m.native_depth;
        nested_sp = m.nested_sp;
        return_address = m.return_address;
        m.r1_override = 0x88;
        return 0x77;
    };
    auto g = p.start(std::move(hook));
    Machine& m = g->machine;
    m.return_address = 0x1234;
    EXPECT_EQ(interp::interpret(m, *g->subsystems, entry, {}), 0x77u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4, 5, 0, 0, 6}));
    EXPECT_EQ(depth, 1u);
    EXPECT_EQ(nested_sp, ((0x027E3778u - 16) & ~7u) - 64);
    EXPECT_EQ(return_address, 0x02001235u);
    EXPECT_EQ(m.ram.u32(guest::scratch), 0x88u);
    EXPECT_FALSE(m.r1_override);
    EXPECT_EQ(m.native_depth, 0u);
    EXPECT_EQ(m.nested_sp, 0x027E3778u);
    EXPECT_EQ(m.return_address, 0x1234u);
    EXPECT_TRUE(m.log.empty()) << m.log.front();

    // Declined, the routine runs as the game's code and is counted under its name.
    h->serve = [](Machine&, uint32_t, std::string_view, std::span<Arg>) { return std::nullopt; };
    EXPECT_EQ(interp::interpret(m, *g->subsystems, entry, {}), 9u);
    EXPECT_EQ(m.calls_by_name["Gfx_GetBgScreenSize"], 1u);
}

// A trapped routine the native side does not serve runs as if it were not trapped: reached with blx at
// an odd address it runs as Thumb, finds its sixth stack argument at the caller's SP, and every register it
// leaves (r1 of a 64-bit result, r2, r3) reaches the caller.
TEST(Interpret, FallBackRunsTheRoutineAsIfUntrapped) {
    ProgramMachine p;
    p.code(entry,
           "push {r4, lr}\n"
           "sub sp, sp, #24\n"
           "mov r0, #50\n"
           "str r0, [sp, #20]\n"
           "mov r4, sp\n"
           "mov r0, #1\n"
           "mov r1, #2\n"
           "ldr r12, =0x02044515\n"
           "blx r12\n"
           "ldr r12, =0x02301000\n"
           "stmia r12, {r0, r1, r2, r3}\n"
           "str sp, [r12, #16]\n"
           "str r4, [r12, #20]\n"
           "add sp, sp, #24\n"
           "pop {r4, pc}\n"
           ".ltorg\n");
    p.code(0x02044514,
           "ldr r2, [sp, #20]\n"
           "adds r0, r0, r2\n"
           "ldr r1, =0x11112222\n"
           "movs r3, #7\n"
           "bx lr\n"
           ".ltorg\n",
           Isa::Thumb);
    auto hook = std::make_unique<RecordingHook>();
    RecordingHook* h = hook.get();
    auto g = p.start(std::move(hook));
    Machine& m = g->machine;
    const Ram& ram = m.ram;

    struct Case {
        const char* name;
        std::function<std::optional<uint32_t>(Machine&, uint32_t, std::string_view, std::span<Arg>)> serve;
    };
    const Case cases[] = {
        {"declined by the hook", [](Machine&, uint32_t, std::string_view, std::span<Arg>) { return std::nullopt; }},
        // What a native that declines does: its own trap off, the routine interpreted, the trap back on.
        {"a native's own fall-back",
         [&](Machine& mm, uint32_t addr, std::string_view, std::span<Arg> args) -> std::optional<uint32_t> {
             mm.ram.unset_trap(addr);
             const uint32_t r = interp::interpret(mm, *g->subsystems, addr, args);
             mm.ram.set_trap(addr);
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h->serve = c.serve;
        for (uint32_t i = 0; i < 6; ++i) m.ram.set_u32(guest::scratch + 4 * i, 0);
        EXPECT_EQ(interp::interpret(m, *g->subsystems, entry, {}), 51u);
        EXPECT_EQ(ram.u32(guest::scratch + 4), 0x11112222u);
        EXPECT_EQ(ram.u32(guest::scratch + 8), 50u);
        EXPECT_EQ(ram.u32(guest::scratch + 12), 7u);
        EXPECT_EQ(ram.u32(guest::scratch + 16), ram.u32(guest::scratch + 20));  // SP as the caller left it
        EXPECT_TRUE(m.log.empty()) << m.log.front();
        EXPECT_TRUE(m.call_chain.empty());
        EXPECT_EQ(m.native_depth, 0u);
        EXPECT_TRUE(ram.trapped(0x02044514));
    }
    EXPECT_EQ(m.calls_by_name["Gfx_GetBgScreenSize"], 1u);
}

// Code addresses carry low bits that the processor ignores (bit 0 in Thumb state, bits 0-1 in ARM state): a
// routine entered at its ARM address with bit 1 set runs from the word, and a trapped routine called through
// an odd Thumb pointer with a lone BL suffix reaches the native at its own address and comes back behind the
// call. The same with the cache of decoded code as without it.
TEST(Interpret, LowBitsOfACodeAddressReachTheInstructionAndTheNativeThere) {
    constexpr uint32_t served = 0x02044514, caller = entry + 0x100;
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "stepped");
        ProgramMachine p;
        p.code(entry, "mov r0, pc\nbx lr\n");
        p.code(caller,
               "push {r4, lr}\n"
               "ldr r1, =0x02044515\n"
               "mov lr, r1\n"
               ".hword 0xF800\n"
               "adds r0, #1\n"
               "pop {r4, pc}\n"
               ".ltorg\n",
               Isa::Thumb);
        // What runs when the native is not reached.
        p.code(served, "movs r0, #9\nbx lr\n", Isa::Thumb);
        auto hook = std::make_unique<RecordingHook>();
        std::vector<uint32_t> seen;
        uint32_t return_address = 0;
        hook->serve = [&](Machine& m, uint32_t addr, std::string_view, std::span<Arg>) -> std::optional<uint32_t> {
            seen.push_back(addr);
            return_address = m.return_address;
            return 0x77;
        };
        auto g = p.start(std::move(hook));
        Machine& m = g->machine;
        if (!cached) m.code_cache.reset();
        EXPECT_EQ(interp::interpret(m, *g->subsystems, entry | 2, {}), entry + 8);
        EXPECT_EQ(interp::interpret(m, *g->subsystems, caller | 1, {}), 0x78u);
        EXPECT_EQ(seen, std::vector<uint32_t>{served});
        EXPECT_EQ(return_address, (caller + 8) | 1);  // behind the suffix
        EXPECT_TRUE(m.log.empty()) << m.log.front();
    }
}

TEST(Interpret, FaultLinesCarryTheChainAndEndOnlyTheirRun) {
    ProgramMachine p;
    p.code(entry,
           "push {r4, lr}\n"
           "mov r4, #3\n"
           "ldr r12, =0x02044514\n"
           "blx r12\n"
           "add r0, r0, r4\n"
           "pop {r4, pc}\n"
           ".ltorg\n");
    p.code(0x02044514, "bkpt #0\n");
    auto g = p.start();
    Machine& m = g->machine;
    EXPECT_EQ(run(m, entry), 3u);  // the nested run returned 0 and the caller went on
    ASSERT_EQ(m.log.size(), 1u);
    EXPECT_EQ(m.log[0], "unhandled ARM instruction 0xe1200070 at 0x2044514 [lr 0xfffffff0; chain 0x2001000 > 0x2044514]");

    // stop_at ends the run with the r0 of that moment.
    m.log.clear();
    p.code(0x02002000, "mov r0, #1\nmov r0, #2\nmov r0, #3\nbx lr\n");
    auto g2 = p.start();
    Machine& m2 = g2->machine;
    m2.stop_at = 0x02002008;
    m2.ram.set_trap(0x02002008);
    EXPECT_EQ(run(m2, 0x02002000), 2u);
}

TEST(Interpret, TimeSlicesEndAtVBlankAndTheBudgetEndsTheRun) {
    struct Case {
        const char* name;
        uint64_t ticks, next_vblank, budget;
        uint32_t irq_depth;
        uint32_t deliveries;
        uint64_t want_next_vblank;
    };
    const Case cases[] = {
        {"a slice runs up to the VBlank and requests it", 100, 8753, 85 * 8653 + 50, 0, 1, 17506},
        {"past the VBlank the slice is one instruction", 9000, 8753, 20, 0, 1, 17506},
        {"at interrupt level only the budget ends a stretch", 100, 8753, 85 * 9000, 1, 0, 8753},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramMachine p;
        p.code(entry, "1: b 1b\n");
        p.code(0x02002000, counting_handler);
        auto g = p.start();
        Machine& m = g->machine;
        m.ram.set_u32(handler_table, 0x02002000);
        enable_irqs(m, 1);
        m.ticks = c.ticks;
        m.next_vblank = c.next_vblank;
        m.budget = c.budget;
        m.irq_depth = c.irq_depth;
        EXPECT_EQ(run(m, entry), 0u);
        ASSERT_EQ(m.log.size(), 1u) << m.log.back();
        EXPECT_EQ(m.log[0], "instruction budget exhausted (pc 0x2001000) [lr 0xfffffff0; chain 0x2001000]");
        EXPECT_EQ(m.ram.u32(counter), c.deliveries);
        EXPECT_EQ(m.irq_deliveries, c.deliveries);
        EXPECT_EQ(m.next_vblank, c.want_next_vblank);
        EXPECT_EQ(m.ram.irq_request, 0u);
    }
}

TEST(Interrupts, DeliveryFollowsImeAndIeAndDropsWhatIsNotEnabled) {
    ProgramMachine p;
    p.code(0x02002000, counting_handler);
    p.code(interp::post_irq_routine, "ldr r12, =0x02300300\nstr r0, [r12]\nbx lr\n.ltorg\n");
    auto g = p.start();
    Machine& m = g->machine;
    m.ram.set_u32(handler_table + 4 * 3, 0x02002000);

    // IE bit clear: the request is taken and lost.
    enable_irqs(m, 0, 0xC0FFEE);
    m.ram.irq_request = 1u << 3;
    interp::take_irqs(m);
    EXPECT_EQ(m.ram.irq_request, 0u);
    m.ram.write(0x04000210, 1u << 3, 4);
    interp::take_irqs(m);
    EXPECT_EQ(m.irq_deliveries, 0u);
    EXPECT_EQ(m.ram.u32(counter), 0u);

    // IME clear: dropped as well.
    m.ram.write(0x04000208, 0, 4);
    m.ram.irq_request = 1u << 3;
    interp::take_irqs(m);
    EXPECT_EQ(m.irq_deliveries, 0u);

    // Enabled: the handler runs at interrupt level with I set, then the post-interrupt routine with its word.
    m.ram.write(0x04000208, 1, 4);
    m.ram.irq_request = (1u << 3) | (1u << 4);  // 4 has no handler: only the post-interrupt routine runs
    m.ram.write(0x04000210, (1u << 3) | (1u << 4), 4);
    interp::take_irqs(m);
    EXPECT_EQ(m.irq_deliveries, 2u);
    EXPECT_EQ(m.ram.u32(counter), 1u);
    EXPECT_EQ(m.ram.u32(counter + 4), 0x92u);
    EXPECT_EQ(m.ram.u32(0x02300300), 0xC0FFEEu);
    EXPECT_EQ(m.irq_depth, 0u);
    EXPECT_EQ(m.nested_sp, 0x027E3778u);
    EXPECT_TRUE(m.log.empty());
}

TEST(Interrupts, AStuckFifoConditionEndsTheTakeWithTheStormLine) {
    ProgramMachine p;
    p.code(entry, "mov r0, #7\nbx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    enable_irqs(m, 1u << 21);
    m.ram.gx_fifo_irq = true;
    // The first instruction runs, the take gives up after its limit, and the run still makes progress:
    // the next stretch executes an instruction before it can stop for the interrupt again.
    EXPECT_EQ(run(m, entry), 7u);
    EXPECT_EQ(m.irq_deliveries, interp::deliveries_per_take);
    ASSERT_EQ(m.log.size(), 1u);
    EXPECT_EQ(m.log[0], "interrupt 0x200000 stays asserted");
}

TEST(Interpret, IdleLoopSkipsTimeToTheAlarmOrTheVBlank) {
    struct Case {
        const char* name;
        std::optional<uint64_t> fire;  // none: no alarm queued
        uint64_t want_ticks, want_next_vblank;
        uint32_t want_alarm_runs, want_deliveries;
    };
    const Case cases[] = {
        {"no alarm: to the VBlank", std::nullopt, 8753, 17506, 0, 1},
        {"an alarm before the VBlank runs", 5000, 5000, 8753, 1, 0},
        {"an alarm after the VBlank waits", 9000, 8753, 17506, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramMachine p;
        p.code(entry, "ldr pc, =0x02022940\n.ltorg\n");
        p.code(interp::idle_resume, "mov r0, #42\nbx lr\n");
        p.code(interp::alarm_routine, "ldr r12, =0x02300400\nldr r1, [r12]\nadd r1, r1, #1\nstr r1, [r12]\nbx lr\n.ltorg\n");
        p.code(0x02002000, counting_handler);
        auto g = p.start();
        Machine& m = g->machine;
        m.ram.set_u32(handler_table, 0x02002000);
        enable_irqs(m, 1);
        m.ticks = 1000;
        if (c.fire) {
            m.ram.set_u32(guest::alarm_queue + 4, 0x02300500);
            m.ram.set_u32(0x02300500 + 12, uint32_t(*c.fire));
            m.ram.set_u32(0x02300500 + 16, uint32_t(*c.fire >> 32));
        }
        EXPECT_EQ(run(m, entry), 42u);
        EXPECT_EQ(m.ticks, c.want_ticks);
        EXPECT_EQ(m.next_vblank, c.want_next_vblank);
        EXPECT_EQ(m.ram.u32(0x02300400), c.want_alarm_runs);
        EXPECT_EQ(m.irq_deliveries, c.want_deliveries);
        EXPECT_TRUE(m.log.empty());
    }
}

TEST(Interpret, ContextSaveAndLoadResumeAfterTheSave) {
    ProgramMachine p;
    p.code(entry,
           "push {r4, lr}\n"
           "ldr r0, =0x02300600\n"
           "ldr r12, =0x02020C10\n"
           "blx r12\n"
           "cmp r0, #0\n"
           "bne 1f\n"
           "ldr r0, =0x02300600\n"
           "ldr r12, =0x02020C5C\n"
           "bx r12\n"
           "1: pop {r4, pc}\n"
           ".ltorg\n");
    p.code(0x02020C54, "bx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    EXPECT_EQ(run(m, entry), 1u);
    const Ram& ram = m.ram;
    const uint32_t ctx = 0x02300600;
    EXPECT_EQ(ram.u32(ctx), 0x1Fu);
    EXPECT_EQ(ram.u32(ctx + 4), 1u);
    EXPECT_EQ(ram.u32(ctx + 8), ctx + 4);
    EXPECT_EQ(ram.u32(ctx + 12), 0x1Fu);
    EXPECT_EQ(ram.u32(ctx + 64), 0x02020C58u);
    EXPECT_EQ(ram.u32(ctx + 68), 0x027E3778u - 8);  // r13 at the save
    EXPECT_EQ(ram.u32(ctx + 60), 0x02001010u);     // r14: after the BLX
    EXPECT_TRUE(m.log.empty());

    // Loading a context inside a native's nested call is reported and done all the same.
    m.native_depth = 1;
    EXPECT_EQ(run(m, entry), 1u);
    ASSERT_EQ(m.log.size(), 1u);
    EXPECT_EQ(m.log[0], "thread switch inside a nested call (depth 1)");
}

TEST(Interpret, ThreadSwitchAfterAnInterruptLoadsTheFirstReadyThread) {
    constexpr uint32_t thread_a = 0x02300800, thread_b = 0x02300900;
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "scheduler locked" : "unlocked");
        ProgramMachine p;
        p.code(entry, "mov r0, #3\n1: b 1b\n");
        p.code(0x02002000, "add r0, r0, #1\nbx lr\n");
        auto g = p.start();
        Machine& m = g->machine;
        Ram& ram = m.ram;
        ram.set_u16(guest::reschedule_flag, 1);
        ram.set_u32(0x02135994, locked ? 1 : 0);
        ram.set_u32(0x02135998, 0x021359B0);
        ram.set_u32(0x021359B0, thread_a);
        ram.set_u32(0x021359B4, thread_a);
        ram.set_u32(thread_a + 0x64, 0);
        ram.set_u32(thread_a + 0x68, thread_b);
        ram.set_u32(thread_b + 0x64, 1);
        ram.set_u32(thread_b + 0x68, 0);
        ram.set_u32(thread_b, 0x1F);
        ram.set_u32(thread_b + 4, 0x40);                 // r0
        ram.set_u32(thread_b + 4 + 4 * 13, 0x02280000);  // r13
        ram.set_u32(thread_b + 4 + 4 * 14, arm::return_sentinel);
        ram.set_u32(thread_b + 64, 0x02002004);
        ram.irq_request = 1;  // an interrupt stop after the first instruction (IME is off: nothing delivered)
        m.budget = 1000;

        const uint32_t r = run(m, entry);
        if (locked) {
            EXPECT_EQ(r, 0u);  // looped until the budget
            EXPECT_EQ(ram.read(guest::reschedule_flag, 2), 1u);
            EXPECT_EQ(ram.u32(0x021359B0), thread_a);
        } else {
            EXPECT_EQ(r, 0x41u);
            EXPECT_EQ(ram.read(guest::reschedule_flag, 2), 0u);
            EXPECT_EQ(ram.u32(0x021359B0), thread_b);
            EXPECT_EQ(ram.u32(thread_a), 0x1Fu);
            EXPECT_EQ(ram.u32(thread_a + 4), 3u);
            EXPECT_EQ(ram.u32(thread_a + 4 + 4 * 14), arm::return_sentinel);
            EXPECT_EQ(ram.u32(thread_a + 64), 0x02001004u + 4);
            EXPECT_TRUE(m.log.empty());
        }
    }
}

TEST(Bios, CallsAndTheirFailures) {
    struct Case {
        const char* name;
        uint32_t number;
        std::vector<uint32_t> in;   // r0-r3
        std::vector<uint32_t> out;  // r0-r3 after the call
        const char* fault;          // the message of a failing call
    };
    const Case cases[] = {
        {"divide", 0x09, {7, 2, 0, 0}, {3, 1, 0, 3}, nullptr},
        {"divide negative", 0x09, {uint32_t(-7), 2, 0, 0}, {uint32_t(-3), uint32_t(-1), 0, 3}, nullptr},
        {"divide the minimum by -1", 0x09, {0x80000000, 0xFFFFFFFF, 0, 0}, {0x80000000, 0, 0, 0x80000000}, nullptr},
        {"divide by zero", 0x09, {7, 0, 0, 0}, {}, "division by zero"},
        {"square root of the largest word", 0x0D, {0xFFFFFFFF, 0, 0, 0}, {0xFFFF, 0, 0, 0}, nullptr},
        {"square root rounds down", 0x0D, {15, 0, 0, 0}, {3, 0, 0, 0}, nullptr},
        {"wait", 0x05, {1, 2, 3, 4}, {1, 2, 3, 4}, nullptr},
        {"unserved", 0x1F, {0, 0, 0, 0}, {}, "unhandled BIOS call 0x1f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramMachine p;
        p.code(entry, fmt::format("swi #{:#x}\nldr r12, =0x02301000\nstmia r12, {{r0-r3}}\nbx lr\n.ltorg\n", c.number << 16));
        auto g = p.start();
        Machine& m = g->machine;
        const uint32_t r = run(m, entry, {Arg::of(c.in[0]), Arg::of(c.in[1]), Arg::of(c.in[2]), Arg::of(c.in[3])});
        if (c.fault) {
            EXPECT_EQ(r, 0u);
            ASSERT_EQ(m.log.size(), 1u);
            EXPECT_EQ(m.log[0], fmt::format("0x2001000: SWI {:#x}: {}", c.number, c.fault));
            EXPECT_TRUE(m.call_chain.empty());
        } else {
            EXPECT_TRUE(m.log.empty());
            for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m.ram.u32(guest::scratch + 4 * i), c.out[i]) << "r" << i;
        }
    }
}

TEST(Bios, CopyAndFill) {
    struct Case {
        const char* name;
        uint32_t number, control;
        std::vector<uint32_t> want;  // words at the destination; past them stays 0
    };
    const uint32_t src = 0x02302000, dst = 0x02303000;
    const Case cases[] = {
        {"halfword copy", 0x0B, 3, {0x22221111, 0x00003333}},
        {"word copy", 0x0B, (1u << 26) | 2, {0x22221111, 0x44443333}},
        {"word fill", 0x0B, (1u << 26) | (1u << 24) | 3, {0x22221111, 0x22221111, 0x22221111}},
        {"nothing", 0x0B, 1u << 26, {}},
        {"fast copy rounds up to 8 words", 0x0C, 1,
         {0x22221111, 0x44443333, 0x66665555, 0x88887777, 0xAAAA9999, 0xCCCCBBBB, 0xEEEEDDDD, 0x1111FFFF}},
        {"fast fill", 0x0C, 0x01000003, std::vector<uint32_t>(8, 0x22221111)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramMachine p;
        p.code(entry, fmt::format("swi #{:#x}\nbx lr\n", c.number << 16));
        auto g = p.start();
        Machine& m = g->machine;
        const uint32_t words[] = {0x22221111, 0x44443333, 0x66665555, 0x88887777, 0xAAAA9999,
                                  0xCCCCBBBB, 0xEEEEDDDD, 0x1111FFFF, 0x12345678};
        for (uint32_t i = 0; i < 9; ++i) m.ram.set_u32(src + 4 * i, words[i]);
        run(m, entry, {Arg::of(src), Arg::of(dst), Arg::of(c.control)});
        EXPECT_TRUE(m.log.empty());
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(m.ram.u32(dst + 4 * uint32_t(i)), c.want[i]) << i;
        EXPECT_EQ(m.ram.u32(dst + 4 * uint32_t(c.want.size())), 0u);
    }
}

TEST(Bios, Lz77IntoDtcmAndMainRam) {
    std::vector<uint8_t> plain(200);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t((i * 7) % 13);
    const std::vector<uint8_t> packed = encode_lz10(plain);
    const uint32_t src = 0x02302000;
    for (const uint32_t dst : {0x027E1000u, 0x02800000u, 0x023FFF80u}) {
        SCOPED_TRACE(dst);
        ProgramMachine p;
        p.code(entry, "swi #0x110000\nbx lr\n");
        auto g = p.start();
        Machine& m = g->machine;
        m.ram.put(src, packed);
        run(m, entry, {Arg::of(src), Arg::of(dst)});
        EXPECT_TRUE(m.log.empty());
        for (uint32_t i = 0; i < plain.size(); ++i) ASSERT_EQ(m.ram.u8(dst + i), plain[i]) << i;
        if (dst == 0x02800000u) {
            EXPECT_EQ(m.ram.main[0], plain[0]);  // the mirror lands at main RAM offset 0
        }
    }
    ProgramMachine p;
    p.code(entry, "swi #0x120000\nbx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    m.ram.set_u32(src, 0x00001000);  // not an LZ77 stream
    run(m, entry, {Arg::of(src), Arg::of(0x02304000)});
    ASSERT_EQ(m.log.size(), 1u);
    EXPECT_EQ(m.log[0], "0x2001000: SWI 0x12: bad LZ77 data");
}

TEST(Interpret, LendsTheProfileCountersToEveryStretch) {
    ProgramMachine p;
    p.code(entry, "mov r1, #3\n1: subs r1, r1, #1\nbne 1b\nbx lr\n");
    auto g = p.start();
    Machine& m = g->machine;
    m.profile_counts.emplace(0x204000, 0);
    m.ram.irq_request = 1;  // one interrupt stop splits the run into two stretches
    run(m, entry);
    const auto& counts = *m.profile_counts;
    const uint32_t at = (entry - 0x02000000) / 2;
    EXPECT_EQ(counts[at], 1u);
    EXPECT_EQ(counts[at + 2], 3u);
    EXPECT_EQ(counts[at + 4], 3u);
    EXPECT_EQ(counts[at + 6], 1u);
}

// Interrupts (the VBlank at the end of a slice, a DMA end raised by a store of the game's code), the I bit
// switched on and off, and thread switches after them land at the same instruction with the cache of decoded
// code as with the step loop alone: two machines, one of them without the cache, end alike in everything.
TEST(CodeCache, InterruptsSliceEndsAndThreadSwitchesLandWhereTheStepLoopPutsThem) {
    // A's count, B's count, the log index; the log from + 0x1000.
    constexpr uint32_t vars = 0x02302000;
    constexpr uint32_t thread_a = 0x02300800, thread_b = 0x02300900;
    struct Outcome {
        uint32_t result = 0;
        std::vector<uint32_t> log_words;  // per delivery: both counts, both threads' resume words
        std::vector<uint32_t> words;
        uint64_t ticks = 0, fine = 0, next_vblank = 0, deliveries = 0;
        std::vector<std::string> log;
    };
    const auto play = [&](bool cached) {
        ProgramMachine p;
        // Thread A, the run's own: counts, every 1024 passes starts a DMA with an end interrupt, masks
        // interrupts for half of every 1024 passes, calls a Thumb routine.
        p.code(entry,
               "push {lr}\n"
               "ldr r4, =0x02302000\n"
               "ldr r5, =0x040000B0\n"
               "mov r6, #0\n"
               "1: add r6, r6, #1\n"
               "str r6, [r4]\n"
               "tst r6, #0x3F0\n"
               "ldreq r7, =0xC4000001\n"
               "streq r7, [r5, #8]\n"
               "tst r6, #0x200\n"
               "msrne cpsr_c, #0x9F\n"
               "msreq cpsr_c, #0x1F\n"
               "ldr r12, =0x02003001\n"
               "blx r12\n"
               "ldr r1, =40000\n"
               "cmp r6, r1\n"
               "blo 1b\n"
               "msr cpsr_c, #0x1F\n"
               "mov r0, r6\n"
               "pop {pc}\n"
               ".ltorg\n");
        p.code(0x02003000, "adds r2, #1\nbx lr\n", Isa::Thumb);
        // Thread B, in Thumb state: counts, calls an ARM routine, and every 256 passes starts a DMA with an
        // end interrupt too.
        p.code(0x02003100,
               "ldr r4, =0x02302004\n"
               "1: ldr r0, [r4]\n"
               "adds r0, #1\n"
               "str r0, [r4]\n"
               "blx 2f\n"
               "lsls r1, r0, #24\n"
               "bne 1b\n"
               "ldr r6, =0x040000B8\n"
               "ldr r7, =0xC4000001\n"
               "str r7, [r6]\n"
               "b 1b\n"
               ".balign 4\n"
               ".arm\n"
               "2: add r5, r5, #3\n"
               "bx lr\n"
               ".thumb\n"
               ".ltorg\n",
               Isa::Thumb);
        // The handler logs both counts and where each thread was stopped at its last switch, and makes the
        // thread that is not running the ready one: every delivery switches threads.
        p.code(0x02002000,
               "ldr r12, =0x02302000\n"
               "ldr r2, [r12, #8]\n"
               "add r3, r12, #0x1000\n"
               "add r3, r3, r2, lsl #4\n"
               "ldmia r12, {r0, r1}\n"
               "ldr r5, =0x02300840\n"
               "ldr r5, [r5]\n"
               "ldr r6, =0x02300940\n"
               "ldr r6, [r6]\n"
               "stmia r3, {r0, r1, r5, r6}\n"
               "cmp r2, #0x800\n"
               "addlo r2, r2, #1\n"
               "str r2, [r12, #8]\n"
               "ldr r0, =0x021359B0\n"
               "ldr r0, [r0]\n"
               "ldr r1, =0x02300800\n"
               "cmp r0, r1\n"
               "moveq r2, #0\n"
               "movne r2, #1\n"
               "ldr r3, =0x02300864\n"
               "str r2, [r3]\n"
               "eor r2, r2, #1\n"
               "ldr r3, =0x02300964\n"
               "str r2, [r3]\n"
               "ldr r0, =0x02300000\n"
               "mov r1, #1\n"
               "strh r1, [r0]\n"
               "bx lr\n"
               ".ltorg\n");
        auto g = p.start();
        Machine& m = g->machine;
        if (!cached) m.code_cache.reset();
        Ram& ram = m.ram;
        ram.set_u32(handler_table, 0x02002000);
        ram.set_u32(handler_table + 4 * 8, 0x02002000);
        enable_irqs(m, 0x101);
        ram.write(0x040000B0, guest::scratch, 4);
        ram.write(0x040000B4, guest::scratch + 4, 4);
        ram.set_u32(0x02135998, 0x021359B0);
        ram.set_u32(0x021359B0, thread_a);
        ram.set_u32(0x021359B4, thread_b);
        ram.set_u32(thread_b + 0x64, 1);
        ram.set_u32(thread_b + 0x68, thread_a);
        ram.set_u32(thread_a + 0x64, 0);
        ram.set_u32(thread_a + 0x68, 0);
        ram.set_u32(thread_b, 0x3F);                     // Thumb, System mode
        ram.set_u32(thread_b + 4 + 4 * 13, 0x02280000);  // r13
        ram.set_u32(thread_b + 64, 0x02003104);          // resumes at 0x02003100

        Outcome o;
        o.result = run(m, entry);
        for (uint32_t a = vars; a < vars + 12; a += 4) o.words.push_back(ram.u32(a));
        for (uint32_t a = vars + 0x1000; a < vars + 0x9010; a += 4) o.log_words.push_back(ram.u32(a));
        for (uint32_t a = thread_a; a < thread_a + 0x48; a += 4) o.words.push_back(ram.u32(a));
        for (uint32_t a = thread_b; a < thread_b + 0x48; a += 4) o.words.push_back(ram.u32(a));
        o.words.push_back(ram.u32(0x021359B0));
        o.ticks = m.ticks;
        o.fine = m.fine;
        o.next_vblank = m.next_vblank;
        o.deliveries = m.irq_deliveries;
        o.log = m.log;
        return o;
    };
    const Outcome cached = play(true), stepped = play(false);
    EXPECT_EQ(cached.result, 40000u);
    EXPECT_TRUE(stepped.log.empty()) << stepped.log.front();
    EXPECT_TRUE(cached.log.empty()) << cached.log.front();
    EXPECT_GT(cached.deliveries, 100u);
    EXPECT_GT(cached.words[1], 1000u);  // thread B ran
    EXPECT_EQ(cached.log_words, stepped.log_words);
    EXPECT_EQ(cached.words, stepped.words);
    EXPECT_EQ(cached.ticks * 85 + cached.fine, stepped.ticks * 85 + stepped.fine);
    EXPECT_EQ(cached.deliveries, stepped.deliveries);
    EXPECT_EQ(cached.next_vblank, stepped.next_vblank);
}

// A trap set inside a block that was decoded and kept stops the next run there; cleared, the run goes on.
// The routine runs through 0x02044514, an address the host hook serves when it is trapped.
TEST(CodeCache, TrapsSetAndClearedWhileDecodedTakeEffectAtOnce) {
    constexpr uint32_t routine = 0x02044508, served = 0x02044514;
    ProgramMachine p;
    p.code(routine,
           "mov r0, #1\n"
           "add r0, r0, #1\n"
           "add r0, r0, #1\n"
           "add r0, r0, #1\n"
           "bx lr\n");
    auto hook = std::make_unique<RecordingHook>();
    RecordingHook* h = hook.get();
    h->serve = [&](Machine&, uint32_t addr, std::string_view, std::span<Arg> args) -> std::optional<uint32_t> {
        EXPECT_EQ(addr, served);
        return args[0].value() + 100;
    };
    auto g = p.start(std::move(hook));
    Machine& m = g->machine;
    m.ram.unset_trap(served);
    const auto go = [&] { return interp::interpret(m, *g->subsystems, routine, {}); };
    EXPECT_EQ(go(), 4u);
    EXPECT_EQ(go(), 4u);
    m.stop_at = routine + 8;
    m.ram.set_trap(routine + 8);
    EXPECT_EQ(go(), 2u);  // ends where the trap is, with the r0 of that moment
    m.ram.unset_trap(routine + 8);
    m.stop_at.reset();
    EXPECT_EQ(go(), 4u);
    m.ram.set_trap(served);
    EXPECT_EQ(go(), 103u);  // the hook answered for the rest of the routine
    m.ram.unset_trap(served);
    EXPECT_EQ(go(), 4u);
    EXPECT_TRUE(m.log.empty()) << m.log.front();
}

TEST(Traps, InstalledForEveryServedAddressAndTheRunLoopsOwn) {
    ProgramMachine p;
    auto g = p.start();
    const Ram& ram = g->machine.ram;
    for (uint32_t a : g->machine.dispatch.trapped_addresses()) EXPECT_TRUE(ram.trapped(a)) << std::hex << a;
    for (uint32_t a : {interp::context_save_routine, interp::context_load_routine, interp::idle_loop})
        EXPECT_TRUE(ram.trapped(a)) << std::hex << a;
    EXPECT_TRUE(ram.trapped(0x01FF8000));  // outside main RAM: in the set
    EXPECT_FALSE(ram.trapped(0x0209F4CC));
    EXPECT_FALSE(ram.trapped(0x02034A08));
}

}  // namespace
}  // namespace vl::test
