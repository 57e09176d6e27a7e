/*
 * Runs game routines on an interpreted ARM core and plays the parts of the console around them:
 * traps, BIOS calls, interrupts, the idle loop and thread switches. interpret() sets up registers
 * either afresh or from a trapped caller, and run_core() then executes stretches, acting on the
 * reason each one stops. A trap may go through ext::call into a native, which may call interpret()
 * again, so runs nest; nested_sp, irq_depth, native_depth and the trapped-caller fields in the
 * machine are shared by all levels and must be put back on the way out.
 */
#include "machine/interp.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "import/lz.hpp"
#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "machine/ram_bus.hpp"
#include "machine/subsystems.hpp"
#include "machine/trace.hpp"

namespace vl::interp {
namespace {

// Game variables the thread switch reads straight from main RAM.
constexpr uint32_t reschedule_flag_literal = 0x0202046C;
constexpr uint32_t scheduler_lock = 0x02135994;
constexpr uint32_t current_thread_pointer = 0x02135998;
constexpr uint32_t current_thread_word = 0x021359B0;
constexpr uint32_t thread_list_head = 0x021359B4;
constexpr uint32_t alarm_queue_literal = 0x02022018;
// A thread list longer than this is taken for a broken (cyclic) list and leaves the threads as they are.
constexpr uint32_t thread_walk_limit = 0x10000;

uint32_t main_word(const Machine& m, uint32_t addr) {
    return bytes::load32(m.ram.main.data() + (addr - ram::main_base));
}

uint32_t itcm_word(const Machine& m, uint32_t off) {
    return off + 4 <= m.ram.itcm.size() ? bytes::load32(m.ram.itcm.data() + off) : 0;
}

uint32_t ie(const Machine& m) {
    const IoBytes& io = m.ram.io;
    return uint32_t(io.get(0x04000210)) | uint32_t(io.get(0x04000211)) << 8 | uint32_t(io.get(0x04000212)) << 16 |
           uint32_t(io.get(0x04000213)) << 24;
}

// Return from a served routine to r14, in the state its bit 0 selects.
void return_to_lr(arm::Core& c) { c.interwork(c.r[14]); }

void log_fault(Machine& m, const arm::Fault& f, uint32_t lr) {
    m.log.push_back(fmt::format("{} [lr {:#x}; chain {}]", f.text(), lr, trace::chain_text(m.call_chain)));
}

// The game's context-save routine: what it stores, so that a later load resumes after it with r0 = 1.
void save_context(Machine& m, arm::Core& c) {
    // A context holds the CPSR at 0, r0 to r14 from 4 on and the resume address at 64. The r0 slot
    // gets 1, which load_context later hands back, while the direct return below gives 0, so the
    // two returns differ in r0.
    const uint32_t ctx = c.r[0];
    const uint32_t cpsr = c.cpsr();
    Ram& ram = m.ram;
    ram.write(ctx, cpsr, 4);
    ram.write(ctx + 4, 1, 4);
    ram.write(ctx + 8, ctx + 4, 4);
    ram.write(ctx + 12, cpsr, 4);
    for (uint32_t r = 3; r <= 14; ++r) ram.write(ctx + 4 + 4 * r, c.r[r], 4);
    // load_context subtracts 4 from this word, so the constant has to lie 4 above the instruction
    // to resume at.
    ram.write(ctx + 64, context_resume, 4);
    ram.write(ctx + 68, c.r[13], 4);
    c.r[0] = 0;
    return_to_lr(c);
}

// Runs a routine at interrupt level on the interrupt stack.
uint32_t interpret_at_irq_level(Machine& m, uint32_t address, std::span<ext::Arg> args, bool dispatch) {
    const uint32_t saved_sp = m.nested_sp;
    m.nested_sp = irq_stack;
    ++m.irq_depth;
    NoSubsystems none;
    const uint32_t r = dispatch ? ext::call(m, none, address, args) : interpret(m, none, address, args);
    --m.irq_depth;
    m.nested_sp = saved_sp;
    return r;
}

// The game's idle loop never runs: time jumps to the next alarm or the next VBlank.
void idle_skip(Machine& m, arm::Core& c) {
    const uint32_t alarm = m.ram.read(m.lit(alarm_queue_literal) + 4, 4);
    const uint64_t base = m.os_tick_base.value_or(0);
    bool alarm_ran = false;
    if (alarm != 0) {
        const uint64_t when = uint64_t(m.ram.read(alarm + 16, 4)) << 32 | m.ram.read(alarm + 12, 4);
        // Alarm times count from os_tick_base, with the low word at 12 and the high word at 16. An
        // alarm due no later than the VBlank goes first; for one already overdue, the max below
        // keeps the clock from running backwards.
        const uint64_t fire = base + when;
        if (fire <= m.next_vblank) {
            m.ticks = std::max(m.ticks, fire);
            interpret_at_irq_level(m, alarm_routine, {}, false);
            alarm_ran = true;
        }
    }
    if (!alarm_ran) {
        m.ticks = std::max(m.ticks, m.next_vblank);
        m.next_vblank += machine::frame_ticks;
        deliver_irq(m, 0);
    }
    c.t = false;
    c.r[15] = idle_resume;
}

void thread_switch_check(Machine& m, arm::Core& c) {
    Ram& ram = m.ram;
    const uint32_t flag = m.lit(reschedule_flag_literal);
    if (ram.read(flag, 2) == 0) return;
    // A held lock returns before the flag is cleared, so the request stays and the next check sees
    // it again.
    if (main_word(m, scheduler_lock) != 0) return;
    ram.write(flag, 0, 2);
    const uint32_t current = ram.read(main_word(m, current_thread_pointer), 4);
    uint32_t chosen = 0;
    uint32_t steps = 0;
    // The first record whose word at 0x64 is 1 wins, so the order of the list decides among
    // several.
    for (uint32_t rec = main_word(m, thread_list_head); rec != 0 && steps < thread_walk_limit;
         rec = ram.read(rec + 0x68, 4), ++steps) {
        if (ram.read(rec + 0x64, 4) == 1) {
            chosen = rec;
            break;
        }
    }
    if (chosen == 0 || current == 0 || chosen == current) return;
    ram.write(current, c.cpsr(), 4);
    for (uint32_t r = 0; r <= 14; ++r) ram.write(current + 4 + 4 * r, c.r[r], 4);
    // The 4 offsets the subtraction in load_context: in ARM state, r15 = 0x02001000 is stored as
    // 0x02001004 and loads as 0x02001000 again.
    ram.write(current + 64, (c.r[15] + 4) | uint32_t(c.t), 4);
    for (uint32_t i = 0; i < 4; ++i) ram.set_u8(current_thread_word + i, uint8_t(chosen >> (8 * i)));
    load_context(m, c, chosen);
}

uint32_t integer_sqrt(uint32_t v) {
    uint32_t r = 0;
    // Finds the root one binary digit at a time, leaving the remainder in v. For v = 10, bit 4
    // fits (v = 6, r = 4), then bit 1 fits as 6 >= 5 (v = 1, r = 3), giving 3.
    for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

void store_bytes(Ram& ram, uint32_t dest, std::span<const uint8_t> data) {
    for (size_t i = 0; i < data.size(); ++i) ram.set_u8(dest + uint32_t(i), data[i]);
}

// The BIOS calls the game makes; an error text when the call fails.
std::optional<std::string> bios_call(Machine& m, arm::Core& c, uint32_t n) {
    Ram& ram = m.ram;
    auto& r = c.r;
    switch (n) {
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06: return std::nullopt;
        case 0x09: {
            if (r[1] == 0) return "division by zero";
            const int64_t num = int32_t(r[0]), den = int32_t(r[1]);
            const int64_t q = num / den;  // in 64 bits, 0x80000000 / -1 is no overflow
            // -7 / 2 gives r0 = -3, r1 = -1 and r3 = 3: the quotient truncates toward zero and the
            // remainder takes the sign of the dividend.
            r[0] = uint32_t(q);
            r[1] = uint32_t(num % den);
            r[3] = uint32_t(q < 0 ? -q : q);
            return std::nullopt;
        }
        case 0x0B:
        case 0x0C: {
            const uint32_t control = r[2];
            uint32_t count, unit;
            if (n == 0x0B) {
                count = control & 0x1FFFFF;
                unit = (control & (1u << 26)) ? 4 : 2;
            } else {
                // Whole blocks of eight words: a count of 9 becomes 16. The mask has one bit more
                // than the count field, so rounding up 0x1FFFFF gives 0x200000 and not 0.
                count = ((control & 0x1FFFFF) + 7) & 0x3FFFF8;
                unit = 4;
            }
            const bool fill = control & (1u << 24);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t v = ram.read(fill ? r[0] : r[0] + i * unit, unit);
                ram.write(r[1] + i * unit, v, unit);
            }
            return std::nullopt;
        }
        case 0x0D: r[0] = integer_sqrt(r[0]); return std::nullopt;
        case 0x11:
        case 0x12: {
            const uint32_t size = ram.read(r[0], 4) >> 8;
            // An upper bound, since the header gives only the unpacked size: pure literals need
            // one flag byte per eight, so 800 bytes take 900 plus the header, well under 1616.
            const uint64_t length = 2 * uint64_t(size) + 16;
            std::vector<uint8_t> packed(length);
            for (uint64_t i = 0; i < length; ++i) packed[i] = ram.u8(r[0] + uint32_t(i));
            const auto out = save::lz10(packed);
            if (!out) return "bad LZ77 data";
            const auto data = std::span(*out).first(std::min<size_t>(size, out->size()));
            const uint32_t dest = r[1];
            // The DTCM and everything outside the 0x02 region go byte by byte through the memory
            // map; only main RAM gets the block copy.
            if ((dest & 0xFFFFC000u) == ram::dtcm_base || (dest >> 24) != 0x02) {
                store_bytes(ram, dest, data);
            } else {
                const uint32_t off = dest < 0x02400000u ? dest - ram::main_base : dest & (ram::main_size - 1);
                if (uint64_t(off) + data.size() <= ram.main.size()) {
                    if (!data.empty()) std::memcpy(ram.main.data() + off, data.data(), data.size());
                    // memcpy goes past the Ram write methods, so the pages must be reported here,
                    // or blocks decoded from the old bytes would keep running.
                    ram.code_pages.main_written(off, uint32_t(data.size()));
                } else {
                    store_bytes(ram, dest, data);
                }
            }
            return std::nullopt;
        }
        default: return fmt::format("unhandled BIOS call {:#x}", n);
    }
}

}  // namespace

void load_context(Machine& m, arm::Core& c, uint32_t ctx) {
    const Ram& ram = m.ram;
    const uint32_t cpsr = ram.read(ctx, 4);
    for (uint32_t r = 0; r <= 14; ++r) c.r[r] = ram.read(ctx + 4 + 4 * r, 4);
    c.n = cpsr >> 31;
    c.z = (cpsr >> 30) & 1;
    c.c = (cpsr >> 29) & 1;
    c.v = (cpsr >> 28) & 1;
    c.q = (cpsr >> 27) & 1;
    c.t = (cpsr >> 5) & 1;
    // 0xDF leaves out bit 5, the Thumb bit, which is held in c.t.
    c.control = cpsr & 0xDF;
    const uint32_t resume = ram.read(ctx + 64, 4) - 4;
    c.r[15] = arm::code_address(resume, c.t);
}

void install_traps(Machine& m) {
    Ram& ram = m.ram;
    if (ram.trap_bits.size() < 1107) broken_invariant("the trap bitmap is too short for the game's code");
    std::fill(ram.trap_bits.begin(), ram.trap_bits.end(), 0);
    ram.trap_set.clear();
    // Cached blocks were decoded against the old traps; without a new version they could run
    // straight through an address trapped now.
    ram.code_pages.drop_all();
    for (uint32_t a : m.dispatch.trapped_addresses()) ram.set_trap(a);
    for (uint32_t a : {context_save_routine, context_load_routine, idle_loop}) ram.set_trap(a);
}

void deliver_irq(Machine& m, uint32_t n) {
    if (!(m.ram.io.get(0x04000208) & 1) || !((ie(m) >> n) & 1)) return;
    ++m.irq_deliveries;
    const uint32_t saved_sp = m.nested_sp;
    m.nested_sp = irq_stack;
    ++m.irq_depth;
    const uint32_t table = itcm_word(m, 0x120);
    // The word at ITCM 0x120 points to a table of handlers, four bytes per interrupt: number 3 is
    // read at table + 12. A null handler is skipped, yet the post-interrupt routine below still
    // runs.
    const uint32_t handler = m.ram.read(table + 4 * n, 4);
    NoSubsystems none;
    if (handler != 0) {
        if (m.dispatch.entry(handler).kind == ext::Entry::Kind::Unnamed) interpret(m, none, handler, {});
        else ext::call(m, none, handler, {});
    }
    ext::Arg arg = ext::Arg::of(itcm_word(m, 0x278));
    interpret(m, none, post_irq_routine, std::span(&arg, 1));
    --m.irq_depth;
    m.nested_sp = saved_sp;
}

void take_irqs(Machine& m) {
    uint64_t delivered = 0;
    for (;;) {
        // Read anew on each pass, because a handler can raise or clear requests. Bit 21 follows
        // gx_fifo_irq as a level: clearing irq_request does not remove it, so the delivery cap is
        // what ends the loop if the condition persists.
        uint32_t pending = m.ram.irq_request;
        if (m.ram.gx_fifo_irq && ((ie(m) >> 21) & 1)) pending |= 1u << 21;
        if (pending == 0) return;
        if (delivered >= deliveries_per_take) {
            m.log.push_back(fmt::format("interrupt {:#x} stays asserted", pending));
            return;
        }
        // Lowest number first: pending 0x9 delivers 0, then 3.
        const uint32_t n = uint32_t(std::countr_zero(pending));
        m.ram.irq_request &= ~(1u << n);
        deliver_irq(m, n);
        ++delivered;
    }
}

namespace {

// Runs the core from its registers until the routine returns to the sentinel or the run ends.
struct Ran {
    uint32_t r0 = 0;
    bool returned = false;  // through the sentinel, as opposed to a fault or the stop address
};

// Alternates between a stretch of interpretation and the host work its stop calls for. The
// registers live in c throughout, so a thread switch is just a replacement of c's contents.
// entry_sp is the value nested_sp returns to after each trapped call.
Ran run_core(Machine& m, Subsystems& hook, arm::Core& c, uint32_t address, uint32_t entry_sp) {
    Ram& ram = m.ram;
    bool returned = false;
    uint64_t count = 0;
    uint32_t result = 0;
    for (bool running = true; running;) {
        uint64_t limit;
        if (m.irq_depth == 0) {
            const uint64_t d = m.ticks < m.next_vblank ? m.next_vblank - m.ticks : 0;
            // Sizes the stretch by the ticks left until the next VBlank. The quotient test
            // saturates before 85 * d can overflow, and the minimum of 1 lets the core advance
            // even when the VBlank is already due.
            const uint64_t slice = std::max<uint64_t>(d > UINT64_MAX / 85 ? UINT64_MAX : 85 * d, 1);
            const uint64_t left = m.budget > count ? m.budget - count : 0;
            limit = count + std::min(slice, left);
        } else {
            // No VBlank cut at interrupt level, only the budget; the max keeps the limit from
            // falling below the count already reached.
            limit = std::max(m.budget, count);
        }

        std::optional<arm::Trace> trace;
        if (m.trace_config)
            trace = arm::Trace{m.trace_config->start, m.trace_config->stop, std::move(m.trace_records), m.trace_done};
        arm::Instruments instruments;
        if (m.profile_counts) instruments.profile = *m.profile_counts;
        if (trace) instruments.trace = &*trace;

        // A bus per stretch: natives run between stretches and may replace the memory map's buffers.
        RamBus bus(ram);
        const uint64_t before = count;
        const arm::Stop stop = m.code_cache ? arm::run(c, bus, *m.code_cache, count, limit, instruments)
                                            : arm::run(c, bus, count, limit, instruments);
        // Charged before anything below looks at the clock: the base for alarm times and the idle
        // skip both need m.ticks as of the end of this stretch.
        charge(m, count - before);
        if (trace) {
            // The records were moved out of the machine for the stretch and go back before natives
            // run, since nested runs take them from there too.
            m.trace_records = std::move(trace->records);
            m.trace_done = trace->done;
            trace::write_if_done(m);
        }
        if (ram.timer0_started) {
            ram.timer0_started = false;
            if (!m.os_tick_base) m.os_tick_base = m.ticks;
        }

        switch (stop.reason) {
            case arm::Reason::Returned:
                result = c.r[0];
                returned = true;
                running = false;
                break;
            case arm::Reason::Trap: {
                const uint32_t p = stop.value;
                if (p == idle_loop) {
                    idle_skip(m, c);
                } else if (p == context_load_routine) {
                    load_context(m, c, c.r[0]);
                    if (m.native_depth != 0)
                        m.log.push_back(fmt::format("thread switch inside a nested call (depth {})", m.native_depth));
                } else if (p == context_save_routine) {
                    save_context(m, c);
                } else if (m.stop_at && p == *m.stop_at) {
                    result = c.r[0];
                    running = false;
                } else {
                    std::array<ext::Arg, 8> native_args;
                    for (uint32_t i = 0; i < 4; ++i) native_args[i] = ext::Arg::of(c.r[i]);
                    for (uint32_t i = 0; i < 4; ++i) native_args[4 + i] = ext::Arg::of(ram.read(c.r[13] + 4 * i, 4));
                    const uint32_t saved_return = m.return_address;
                    // Nested runs start below the caller's live stack, on an 8-byte boundary;
                    // without the step down they would overwrite its frame.
                    m.nested_sp = (c.r[13] & ~7u) - nested_gap;
                    ++m.native_depth;
                    m.return_address = c.r[14];
                    // Lets interpret() recognise a native falling back to this very routine, which
                    // then continues on c's registers instead of a fresh set.
                    m.trapped_caller = &c;
                    m.trapped_address = p;
                    const uint32_t r = ext::call(m, hook, p, native_args);
                    m.trapped_caller = nullptr;
                    m.return_address = saved_return;
                    --m.native_depth;
                    m.nested_sp = entry_sp;
                    c.r[0] = r;
                    // r1 is changed only on request, and the reset keeps one native's value from
                    // leaking into the next call.
                    if (m.r1_override) c.r[1] = *m.r1_override;
                    m.r1_override.reset();
                    return_to_lr(c);
                }
                break;
            }
            case arm::Reason::Swi:
                if (auto error = bios_call(m, c, stop.value)) {
                    m.log.push_back(fmt::format("{:#x}: SWI {:#x}: {}", address, stop.value, *error));
                    result = 0;
                    running = false;
                }
                break;
            case arm::Reason::Irq:
                take_irqs(m);
                // A native waiting on the host stack cannot be switched away along with the guest
                // registers, so threads change here only at native depth 0.
                if (m.native_depth == 0) thread_switch_check(m, c);
                break;
            case arm::Reason::SliceEnd:
                if (count < m.budget) {
                    // Budget remains, so the slice ended for the VBlank: request interrupt 0,
                    // which take_irqs delivers at an Irq stop.
                    ram.irq_request |= 1;
                } else {
                    log_fault(m, arm::Fault{arm::Fault::Kind::BudgetExhausted, c.t, 0, 0, c.r[15]}, c.r[14]);
                    result = 0;
                    running = false;
                }
                break;
            case arm::Reason::Fault:
                log_fault(m, stop.fault, c.r[14]);
                result = 0;
                running = false;
                break;
        }
    }

    return Ran{result, returned};
}

// A native's fall-back to the routine whose trap called it: the routine runs on the caller's registers and
// stack, as if the address were not trapped, so stack arguments past the fourth, the instruction set state
// and every register the routine leaves (r1 of a 64-bit result, say) reach the caller. The entry is not
// trapped again: the first step of a stretch is never trap-tested.
uint32_t continue_trapped(Machine& m, Subsystems& hook, uint32_t address, std::span<ext::Arg> args) {
    arm::Core& caller = *m.trapped_caller;
    const uint32_t trapped_at = m.trapped_address;
    // Cleared so that interrupt routines started during this run are not taken for the fall-back.
    // Nested traps overwrite both fields, hence the restore at the end.
    m.trapped_caller = nullptr;
    m.call_chain.push_back(address);
    // Works on a copy: if the run faults, the caller keeps its registers, and the trap sets r0 to
    // the 0 returned.
    arm::Core c = caller;
    for (size_t i = 0; i < 4; ++i) c.r[i] = i < args.size() ? args[i].value() : 0;
    c.r[14] = arm::return_sentinel;
    c.t = caller.t || (address & 1);
    c.r[15] = arm::code_address(address, c.t);
    const Ran ran = run_core(m, hook, c, address, m.nested_sp);
    if (ran.returned) {
        // The return address stays the caller's: the trap goes back through it.
        for (size_t i = 0; i < 14; ++i) caller.r[i] = c.r[i];
        caller.n = c.n;
        caller.z = c.z;
        caller.c = c.c;
        caller.v = c.v;
        caller.q = c.q;
    }
    m.call_chain.pop_back();
    m.trapped_caller = &caller;
    m.trapped_address = trapped_at;
    return ran.r0;
}

uint32_t interpret_fresh(Machine& m, Subsystems& hook, uint32_t address, std::span<ext::Arg> args) {
    Ram& ram = m.ram;
    m.call_chain.push_back(address);
    const uint32_t entry_sp = m.nested_sp;

    // Arguments: buffers go below the stack pointer, words past the fourth onto the stack.
    struct BufferAt {
        size_t index;
        uint32_t address;
    };
    std::vector<BufferAt> buffers;
    std::vector<uint32_t> values(args.size());
    uint32_t sp = entry_sp;
    for (size_t i = 0; i < args.size(); ++i) {
        ext::Arg& a = args[i];
        if (a.kind == ext::Arg::Kind::Buffer) {
            sp -= 4 * uint32_t(std::max<size_t>(a.slots.size(), 4));
            for (size_t j = 0; j < a.slots.size(); ++j) ram.write(sp + 4 * uint32_t(j), a.slots[j].value_or(0), 4);
            values[i] = sp;
            buffers.push_back({i, sp});
        } else {
            values[i] = a.value();
        }
    }
    sp &= ~7u;
    if (args.size() > 4) {
        RamBus bus(ram);
        // With six arguments sp drops by 8: the fifth lies at sp and the sixth at sp + 4, where
        // the called routine expects them.
        sp -= 4 * uint32_t(args.size() - 4);
        for (size_t i = 4; i < args.size(); ++i) {
            const uint32_t at = sp + 4 * uint32_t(i - 4);
            if (!bus.w32(at, values[i])) {
                const arm::Fault f{arm::Fault::Kind::MemoryAccess, false, at, 0, 0};
                m.log.push_back(fmt::format("{:#x}: {}", address, f.text()));
                m.call_chain.pop_back();
                return 0;
            }
        }
    }

    arm::Core c;
    for (size_t i = 0; i < 4 && i < values.size(); ++i) c.r[i] = values[i];
    c.r[13] = sp;
    c.r[14] = arm::return_sentinel;
    c.interwork(address);
    c.control = m.irq_depth == 0 ? 0x1F : 0x92;

    const uint32_t result = run_core(m, hook, c, address, entry_sp).r0;

    for (const BufferAt& b : buffers) {
        auto& slots = args[b.index].slots;
        for (size_t j = 0; j < slots.size(); ++j) slots[j] = ram.read(b.address + 4 * uint32_t(j), 4);
    }
    m.call_chain.pop_back();
    return result;
}

}  // namespace

uint32_t interpret(Machine& m, Subsystems& hook, uint32_t address, std::span<ext::Arg> args) {
    // Bit 0 only marks Thumb code, so the match ignores it.
    if (m.trapped_caller && (address & ~1u) == m.trapped_address) return continue_trapped(m, hook, address, args);
    // Runs started here are not the trapped call: a native they reach has a trap of its own.
    arm::Core* const caller = std::exchange(m.trapped_caller, nullptr);
    const uint32_t trapped_at = m.trapped_address;
    const uint32_t result = interpret_fresh(m, hook, address, args);
    // Put back so that a native can call other routines first and still fall back to its own
    // afterwards.
    m.trapped_caller = caller;
    m.trapped_address = trapped_at;
    return result;
}

}  // namespace vl::interp
