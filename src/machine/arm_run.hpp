#pragma once
// The step loops of the core: one instruction at a time, and over the cache of decoded code. Included by
// arm_thumb.hpp only.

#include <algorithm>

#include "machine/code_pages.hpp"

namespace vl::arm::detail {

inline void count_profile(std::span<uint32_t> counters, uint32_t pc) {
    size_t index;
    if (pc - 0x02000000u < 0x400000u) index = (pc - 0x02000000u) / 2;
    else if (pc - 0x01FF8000u < 0x8000u) index = 0x200000u + (pc - 0x01FF8000u) / 2;
    else return;
    if (index < counters.size() && counters[index] != 0xFFFFFFFFu) ++counters[index];
}

// One instruction at pc. r15 reads as pc + 8 (ARM) or pc + 4 (Thumb) while it executes; unless the
// instruction wrote r15 (jump), the caller moves on to the next instruction itself.
template <class Bus>
inline Status arm_step(Cpu<Bus>& cpu, Bus& bus, uint32_t pc) {
    Core& c = cpu.c;
    const uint32_t insn = bus.r32(pc);
    c.r[15] = pc + 8;
    const uint32_t cond = insn >> 28;
    if (cond == 0xE || (cond != 0xF && condition_holds(c, cond))) [[likely]]
        return arm_table<Bus>[((insn >> 16) & 0xFF0) | ((insn >> 4) & 15)](cpu, insn);
    if (cond == 0xF) return unconditional(cpu, insn);
    return next;
}

template <class Bus>
inline Status thumb_step(Cpu<Bus>& cpu, Bus& bus, uint32_t pc) {
    Core& c = cpu.c;
    const uint32_t insn = bus.fetch16(pc) & 0xFFFF;
    c.r[15] = pc + 4;
    return thumb_table<Bus>[insn >> 6](cpu, insn);
}

template <class Bus, bool WithInstruments>
Stop run_loop(Cpu<Bus>& cpu, uint64_t& count_io, uint64_t limit, const Instruments& ins) {
    Core& c = cpu.c;
    // A bus is a small view: a copy of our own lets the compiler keep its pointers in registers across
    // the handler calls.
    Bus bus = *cpu.bus;
    // Instructions left before the limit, counted down; the running count is rebuilt at the end.
    const uint64_t allowed = limit > count_io ? limit - count_io : 0;
    uint64_t left = allowed;
    Stop stop{};
    // The address of the next instruction and the state live here; r15 is written when the stretch ends,
    // and the state can only change through an instruction that writes r15.
    uint32_t pc = c.r[15];
    bool thumb = c.t;
    if (pc == return_sentinel) {
        stop.reason = Reason::Returned;
        return stop;
    }
    // The first step of a stretch is neither trap- nor interrupt-tested.
    goto first_step;
    for (;;) {
        if (pc == return_sentinel) [[unlikely]] {
            stop.reason = Reason::Returned;
            break;
        }
        if (bus.trapped(pc)) [[unlikely]] {
            stop = Stop{Reason::Trap, pc, {}};
            break;
        }
        if (bus.irq_pending() && !(c.control & 0x80)) [[unlikely]] {
            stop.reason = Reason::Irq;
            break;
        }
    first_step:
        if (left == 0) [[unlikely]] {
            stop.reason = Reason::SliceEnd;
            break;
        }
        --left;
        if constexpr (WithInstruments) {
            if (!ins.profile.empty()) count_profile(ins.profile, pc);
            if (Trace* t = ins.trace) {
                if (pc == t->start && !t->records && !t->done) t->records.emplace();
                else if (t->records && pc == t->stop) t->done = true;
            }
        }
        const uint32_t here = pc;
        Status status;
        if (!thumb) {
            status = arm_step(cpu, bus, pc);
            if (status == next) [[likely]] pc += 4;
        } else {
            status = thumb_step(cpu, bus, pc);
            if (status == next) [[likely]] pc += 2;
        }
        if (status != next) [[unlikely]] {
            if (status == jump) {
                pc = c.r[15];
                thumb = c.t;
            } else if (status == fault) {
                pc = here;
                stop.reason = Reason::Fault;
                stop.fault = cpu.fault_info;
                break;
            } else {
                pc = here + (thumb ? 2 : 4);  // after an SWI
            }
        }
        if constexpr (WithInstruments) {
            if (Trace* t = ins.trace; t && t->records && !t->done && t->records->size() < trace_record_limit) {
                c.r[15] = pc;
                TraceRecord rec;
                rec[0] = here;
                for (int i = 0; i < 16; ++i) rec[1 + i] = c.r[i];
                t->records->push_back(rec);
            }
        }
        if (status == swi) [[unlikely]] {
            stop = Stop{Reason::Swi, cpu.swi_number, {}};
            break;
        }
    }
    c.r[15] = pc;
    count_io += allowed - left;
    return stop;
}

// ---- the cache of decoded code ----------------------------------------------------------------------

// Whether an instruction may store to memory or write the I bit. After one, the cached loop looks again
// at its page's version (a store into the block that runs) and at the interrupt line (a store that raised
// a request or enabled one, an MSR that cleared I); everything else leaves both as they were.
constexpr bool arm_needs_check(uint32_t insn) {
    switch ((insn >> 25) & 7) {
        case 0:
            if ((insn & 0x90) == 0x90) {
                if ((insn & 0x60) == 0) return insn & (1u << 24);  // SWP, SWPB (not the multiplies)
                return !(insn & (1u << 20));                       // STRH, STRD (and LDRD)
            }
            [[fallthrough]];
        case 1:
            // MSR sits in the miscellaneous space with bit 21 set (as do BX and a few arithmetic forms).
            return (insn & 0x01900000u) == 0x01000000u && (insn & (1u << 21));
        case 2:
        case 3:
        case 4: return !(insn & (1u << 20));  // STR, STRB, STM
        default: return false;
    }
}

constexpr bool thumb_needs_check(uint32_t insn) {
    switch (insn >> 12) {
        case 0x5: return ((insn >> 9) & 7) < 3;  // STR, STRH, STRB with a register offset
        case 0x6:
        case 0x7:
        case 0x8:
        case 0x9:
        case 0xC: return !(insn & (1u << 11));  // stores with an immediate offset, SP-relative, STMIA
        case 0xB: return (insn & 0x0E00) == 0x0400;  // PUSH
        default: return false;
    }
}

// Whether an instruction always leaves the straight line (a branch, a write of r15, an SWI, an encoding
// that faults): decoding stops after it. Only a matter of speed: a block left early is simply left.
constexpr bool arm_ends_block(uint32_t insn) {
    const uint32_t cond = insn >> 28;
    if (cond == 0xF) return true;
    if (cond != 0xE) return false;
    switch ((insn >> 25) & 7) {
        case 0:
        case 1:
            if ((insn & 0x0FF000D0u) == 0x01200010u) return true;  // BX, BLX
            return ((insn >> 12) & 15) == 15;
        case 2:
        case 3: return ((insn >> 12) & 15) == 15 && (insn & (1u << 20));
        case 4: return (insn & (1u << 22)) || ((insn & (1u << 20)) && (insn & (1u << 15)));
        case 5:
        case 6: return true;
        default: return insn & (1u << 24);  // SWI
    }
}

constexpr bool thumb_ends_block(uint32_t insn) {
    switch (insn >> 12) {
        case 0x4:
            if ((insn & 0xFF00) == 0x4700) return true;  // BX, BLX
            // ADD and MOV of a high register to r15
            return (insn & 0xFC00) == 0x4400 && ((insn >> 8) & 3) != 1 && (insn & 0x87) == 0x87;
        case 0xB: {
            const uint32_t top = (insn >> 8) & 0xFF;
            return top == 0xBD || !(top == 0xB0 || top == 0xB4 || top == 0xB5 || top == 0xBC);
        }
        case 0xD: return ((insn >> 8) & 15) >= 0xE;  // SWI, and the condition that faults
        case 0xE: return true;                        // B, BLX suffix
        case 0xF: return insn & (1u << 11);           // BL suffix (not the prefix)
        default: return false;
    }
}

}  // namespace vl::arm::detail

namespace vl::arm {

template <class Bus>
const typename BlockCache<Bus>::Block* BlockCache<Bus>::find(Bus& bus, uint32_t pc, bool thumb) {
    const uint32_t page = CodePages::page_of(pc);
    if (page >= CodePages::page_count) return nullptr;
    const uint32_t key = pc | uint32_t(thumb);
    if (!slots_.empty()) {
        Block& b = slots_[slot_of(key)];
        if (b.key == key && b.version == bus.code_pages().version(page)) [[likely]] return &b;
    }
    return decode(bus, key, page);
}

template <class Bus>
const typename BlockCache<Bus>::Block* BlockCache<Bus>::decode(Bus& bus, uint32_t key, uint32_t page) {
    using namespace detail;
    if (slots_.empty()) {
        slots_.resize(slot_count);
        ops_.resize(op_capacity);
    }
    if (used_ + max_block > op_capacity) clear();
    CodePages& pages = bus.code_pages();
    pages.mark(page);
    const bool thumb = key & 1;
    const uint32_t start = key & ~1u, step = thumb ? 2 : 4;
    const uint32_t page_end = CodePages::base + ((page + 1) << CodePages::page_shift);
    uint32_t n = 0;
    // The first instruction is the block's even when trapped: the step loop tests the start itself.
    for (uint32_t a = start; a < page_end && n < max_block; a += step) {
        if (n > 0 && bus.trapped(a)) break;
        Op& op = ops_[used_ + n++];
        bool ends;
        if (thumb) {
            const uint32_t insn = bus.fetch16(a) & 0xFFFF;
            op = Op{thumb_table<Bus>[insn >> 6], insn, 0xE, thumb_needs_check(insn)};
            ends = thumb_ends_block(insn);
        } else {
            const uint32_t insn = bus.r32(a);
            const uint32_t cond = insn >> 28;
            const Handler<Bus> fn = cond == 0xF ? &unconditional<Bus>
                                                : arm_table<Bus>[((insn >> 16) & 0xFF0) | ((insn >> 4) & 15)];
            op = Op{fn, insn, uint8_t(cond == 0xF ? 0xE : cond), arm_needs_check(insn)};
            ends = arm_ends_block(insn);
        }
        if (ends) break;
    }
    Block& slot = slots_[slot_of(key)];
    slot = Block{pages.version(page), key, used_, page, n};
    used_ += n;
    return &slot;
}

}  // namespace vl::arm

namespace vl::arm::detail {

// Whether the core stops for an interrupt at the next boundary.
template <class Bus>
inline bool irq_open(const Bus& bus, const Core& c) {
    return bus.irq_pending() && !(c.control & 0x80);
}

// Runs up to n decoded instructions from pc on. Answers the status of the last one run; `ran` counts
// those executed (a fault or an SWI included), and pc is the address of the next one (of the faulting
// one after a fault). A check instruction that moved its page or opened the interrupt line ends the run
// after it, so that the step loop looks at the next boundary itself.
template <class Bus, bool Thumb>
inline Status run_ops(Cpu<Bus>& cpu, const Bus& bus, const typename BlockCache<Bus>::Op* op, uint32_t n,
                      uint32_t& pc, uint32_t& ran, const CodePages& pages, uint32_t page, uint64_t version) {
    Core& c = cpu.c;
    constexpr uint32_t step = Thumb ? 2 : 4, ahead = Thumb ? 4 : 8;
    for (uint32_t i = 0; i < n; ++i, ++op) {
        c.r[15] = pc + ahead;
        if (Thumb || op->cond == 0xE || condition_holds(c, op->cond)) {
            const Status status = op->fn(cpu, op->insn);
            if (status != next) [[unlikely]] {
                ran = i + 1;
                return status;
            }
            if (op->check && (pages.version(page) != version || irq_open(bus, c))) [[unlikely]] {
                pc += step;
                ran = i + 1;
                return next;
            }
        }
        pc += step;
    }
    ran = n;
    return next;
}

template <class Bus>
Stop run_cached(Cpu<Bus>& cpu, BlockCache<Bus>& cache, uint64_t& count_io, uint64_t limit) {
    Core& c = cpu.c;
    Bus bus = *cpu.bus;
    const CodePages& pages = bus.code_pages();
    const uint64_t allowed = limit > count_io ? limit - count_io : 0;
    uint64_t left = allowed;
    Stop stop{};
    uint32_t pc = c.r[15];
    bool thumb = c.t;
    // The boundaries inside a block need no tests: no trapped address lies there (a trap set or cleared
    // moves the page's version), and the interrupt line only opens after a check instruction. The first
    // step of a stretch is neither trap- nor interrupt-tested, as in the step loop.
    for (bool first = true;; first = false) {
        if (pc == return_sentinel) [[unlikely]] {
            stop.reason = Reason::Returned;
            break;
        }
        if (!first) {
            if (bus.trapped(pc)) [[unlikely]] {
                stop = Stop{Reason::Trap, pc, {}};
                break;
            }
            if (irq_open(bus, c)) [[unlikely]] {
                stop.reason = Reason::Irq;
                break;
            }
        }
        if (left == 0) [[unlikely]] {
            stop.reason = Reason::SliceEnd;
            break;
        }
        Status status;
        uint32_t ran = 1;
        if (const auto* b = cache.find(bus, pc, thumb)) [[likely]] {
            // An interrupt already waiting at the first step stops the stretch after one instruction.
            const uint32_t n = first && irq_open(bus, c) ? 1 : uint32_t(std::min<uint64_t>(b->length, left));
            status = thumb ? run_ops<Bus, true>(cpu, bus, cache.ops(*b), n, pc, ran, pages, b->page, b->version)
                           : run_ops<Bus, false>(cpu, bus, cache.ops(*b), n, pc, ran, pages, b->page, b->version);
        } else {
            status = thumb ? thumb_step(cpu, bus, pc) : arm_step(cpu, bus, pc);
            if (status == next) pc += thumb ? 2 : 4;
        }
        left -= ran;
        if (status != next) [[unlikely]] {
            // pc is the address of the instruction that ended the run.
            if (status == jump) {
                pc = c.r[15];
                thumb = c.t;
            } else if (status == fault) {
                stop.reason = Reason::Fault;
                stop.fault = cpu.fault_info;
                break;
            } else {
                pc += thumb ? 2 : 4;
                stop = Stop{Reason::Swi, cpu.swi_number, {}};
                break;
            }
        }
    }
    c.r[15] = pc;
    count_io += allowed - left;
    return stop;
}

}  // namespace vl::arm::detail

namespace vl::arm {

template <class Bus>
Stop run(Core& core, Bus& bus, uint64_t& count, uint64_t limit, const Instruments& instruments) {
    detail::Cpu<Bus> cpu{core, &bus};
    const Stop stop = instruments.any() ? detail::run_loop<Bus, true>(cpu, count, limit, instruments)
                                        : detail::run_loop<Bus, false>(cpu, count, limit, instruments);
    core = cpu.c;
    return stop;
}

template <class Bus>
Stop run(Core& core, Bus& bus, BlockCache<Bus>& cache, uint64_t& count, uint64_t limit,
         const Instruments& instruments) {
    if (instruments.any()) return run(core, bus, count, limit, instruments);
    detail::Cpu<Bus> cpu{core, &bus};
    const Stop stop = detail::run_cached(cpu, cache, count, limit);
    core = cpu.c;
    return stop;
}

}  // namespace vl::arm
