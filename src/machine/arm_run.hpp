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
    Bus bus = cpu.bus;
    // Instructions left before the limit, counted down; the running count is rebuilt at the end.
    const uint64_t allowed = limit > count_io ? limit - count_io : 0;
    uint64_t left = allowed;
    Stop stop{};
    // The address of the next instruction and the state live here; r15 is written when the stretch ends,
    // and the state can only change through an instruction that writes r15. A start given from outside may
    // carry the low bits the processor ignores.
    bool thumb = c.t;
    uint32_t pc = code_address(c.r[15], thumb);
    if (pc == return_sentinel) {
        c.r[15] = pc;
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

// ARM table slots whose instructions may leave r15 unread: data processing, and loads of a word, a byte or
// a halfword. Only they get runners that do not set it.
constexpr bool arm_slot_may_skip_pc(uint32_t index) {
    const uint32_t high = index >> 4, low = index & 15;
    const bool misc_space = (high & 0x19) == 0x10;
    switch (high >> 5) {
        case 0:
            if ((low & 9) == 9) return low != 9 && (high & 1);
            return !misc_space;
        case 1: return !misc_space;
        case 2: return high & 1;
        case 3: return (high & 1) && !(low & 1);
        default: return false;
    }
}
// Whether an instruction may read r15 (as an operand, as the base of a branch or a return address, or for
// the address a fault reports). Only data processing and loads of a slot that may skip it are looked at;
// everything else counts as reading it.
constexpr bool arm_reads_pc(uint32_t insn) {
    if ((insn >> 28) == 0xF) return true;
    if (!arm_slot_may_skip_pc(((insn >> 16) & 0xFF0) | ((insn >> 4) & 15))) return true;
    if (((insn >> 16) & 15) == 15 || ((insn >> 12) & 15) == 15) return true;
    const uint32_t group = (insn >> 25) & 7;
    if (group == 0 && (insn & 0x90) == 0x90) return !(insn & (1u << 22)) && (insn & 15) == 15;  // extra loads
    if (group == 0) return (insn & 15) == 15 || ((insn & 0x10) && ((insn >> 8) & 15) == 15);
    if (group == 3) return (insn & 15) == 15;
    return false;
}

constexpr bool thumb_reads_pc(uint32_t insn) {
    switch (insn >> 12) {
        case 0x0:
        case 0x1:
        case 0x2:
        case 0x3: return false;  // shifts, ADD and SUB, immediates
        case 0x4:
            if (insn < 0x4400) return false;  // ALU operations
            if (insn >= 0x4800) return true;  // PC-relative load
            // high registers: none of them r15, and not BX or BLX
            return ((insn >> 8) & 3) == 3 || ((insn & 7) | ((insn >> 4) & 8)) == 15 || ((insn >> 3) & 15) == 15;
        case 0x5: return ((insn >> 9) & 7) < 3;  // loads with a register offset do not
        case 0x6:
        case 0x7:
        case 0x8:
        case 0x9: return !(insn & (1u << 11));  // loads with an immediate offset do not
        case 0xA: return !(insn & (1u << 11));  // ADD rd, sp does not
        case 0xB: return (insn >> 8) != 0xB0;   // ADD sp does not
        default: return true;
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

// Flags as the bits of a set.
constexpr uint8_t flag_n = 8, flag_z = 4, flag_c = 2, flag_v = 1, all_flags = 15;

// What an instruction does with the flags, for the flag liveness of a block. An opaque instruction may end
// the block's run at or after it (a branch, a store that faults or leaves, anything unusual): around it
// every flag counts as seen. Of the others, `reads` are the flags their effect depends on, `writes` those
// they may change and `sets` those they always change.
struct FlagUse {
    bool opaque = true;
    uint8_t reads = all_flags, writes = 0, sets = 0;
};

constexpr FlagUse arm_flag_use(uint32_t insn) {
    constexpr uint8_t nz = flag_n | flag_z;
    const uint32_t cond = insn >> 28, group = (insn >> 25) & 7;
    if (cond == 0xF) return {};
    const bool always = cond == 0xE;
    const uint8_t cond_reads = always ? 0 : all_flags;
    const bool s = insn & (1u << 20);
    if (group <= 1) {
        if (group == 0 && (insn & 0x90) == 0x90) {
            // MUL, MLA and the long multiplies, with no result in r15; the rest of that space is opaque
            if ((insn & 0x0F0000F0u) != 0x90) return {};
            const uint32_t op = (insn >> 21) & 7;
            if (op == 2 || op == 3) return {};
            if (((insn >> 16) & 15) == 15 || (op >= 4 && ((insn >> 12) & 15) == 15)) return {};
            return {false, cond_reads, s ? nz : uint8_t(0), s && always ? nz : uint8_t(0)};
        }
        if ((insn & 0x01900000u) == 0x01000000u) return {};  // the miscellaneous space
        if (((insn >> 12) & 15) == 15) return {};            // r15 written, or S with r15
        const uint32_t opcode = (insn >> 21) & 15;
        const bool logical = opcode <= 1 || opcode == 8 || opcode == 9 || opcode >= 12;
        uint8_t reads = cond_reads;
        if (opcode >= 5 && opcode <= 7) reads |= flag_c;                          // ADC, SBC, RSC
        if (group == 0 && (insn & 0x70) == 0x60) reads |= flag_c;                 // ROR #0 is RRX
        if (!s) return {false, reads, 0, 0};
        // Logical operations take C from the shifter, which may keep it.
        const uint8_t writes = logical ? uint8_t(nz | flag_c) : all_flags;
        const uint8_t sets = logical ? nz : all_flags;
        return {false, reads, writes, always ? sets : uint8_t(0)};
    }
    if (group == 2 || group == 3) {
        if (!(insn & (1u << 20))) return {};              // stores may fault or leave
        if (group == 3 && (insn & 0x10)) return {};        // undefined
        if (((insn >> 12) & 15) == 15) return {};          // a load of r15 jumps
        const uint8_t rrx = group == 3 && (insn & 0xF60) == 0x060 ? flag_c : 0;  // RRX offset
        return {false, uint8_t(cond_reads | rrx), 0, 0};
    }
    return {};
}

constexpr FlagUse thumb_flag_use(uint32_t insn) {
    constexpr uint8_t nz = flag_n | flag_z, nzc = nz | flag_c;
    constexpr FlagUse none{false, 0, 0, 0};
    switch (insn >> 11) {
        case 0x00: return (insn >> 6) & 31 ? FlagUse{false, 0, nzc, nzc} : FlagUse{false, 0, nz, nz};  // LSL #0 keeps C
        case 0x01:
        case 0x02: return {false, 0, nzc, nzc};  // LSR, ASR
        case 0x03: return {false, 0, all_flags, all_flags};
        case 0x04: return {false, 0, nz, nz};  // MOV #imm
        case 0x05:
        case 0x06:
        case 0x07: return {false, 0, all_flags, all_flags};
        case 0x08:
            if (insn & 0x400) {  // high registers: CMP; ADD and MOV unless to r15; BX and BLX are opaque
                const uint32_t op = (insn >> 8) & 3;
                if (op == 1) return {false, 0, all_flags, all_flags};
                if (op == 3 || (insn & 0x87) == 0x87) return {};
                return none;
            }
            switch ((insn >> 6) & 15) {
                case 0x2:
                case 0x3:
                case 0x4:
                case 0x7: return {false, 0, nzc, nz};  // shifts by a register keep C for 0
                case 0x5:
                case 0x6: return {false, flag_c, all_flags, all_flags};  // ADC, SBC
                case 0x9:
                case 0xA:
                case 0xB: return {false, 0, all_flags, all_flags};  // NEG, CMP, CMN
                default: return {false, 0, nz, nz};
            }
        case 0x09: return none;  // PC-relative load
        case 0x0A:
        case 0x0B: return ((insn >> 9) & 7) >= 3 ? none : FlagUse{};  // loads; stores are opaque
        case 0x0D:
        case 0x0F:
        case 0x11:
        case 0x13: return none;  // LDR, LDRB, LDRH, LDR from SP with an immediate offset
        case 0x14:
        case 0x15: return none;  // ADD rd, pc and ADD rd, sp
        case 0x16: return (insn >> 8) == 0xB0 ? none : FlagUse{};  // ADD and SUB of SP
        case 0x19: return none;                                    // LDMIA
        default: return {};
    }
}

}  // namespace vl::arm::detail

namespace vl::arm::detail {

// Whether the core stops for an interrupt at the next boundary.
template <class Bus>
inline bool irq_open(const Bus& bus, const Core& c) {
    return bus.irq_pending() && !(c.control & 0x80);
}

template <class Bus>
using Op = typename BlockCache<Bus>::Op;
template <class Bus>
using Exit = typename BlockCache<Bus>::Exit;
template <class Bus>
using Run = typename BlockCache<Bus>::Run;
template <class Bus>
using Block = typename BlockCache<Bus>::Block;

// Runs the decoded instruction at op and, unless it ends the run, goes straight on to the next one (a tail
// call: a block runs as a chain of jumps). A conditional runner tests the condition first; a checked one
// (an instruction that may store or write the I bit) ends the run after it when its block's page moved (a
// store into the code that runs) or the interrupt line opened, so that the step loop tests that boundary.
// r15 is set only for an instruction that may read it (Pc): the run loop writes it when the run ends.
template <class Bus, Handler<Bus> H, bool Thumb, bool Conditional, bool Checked, bool Pc = true>
Exit<Bus> run_op(Cpu<Bus>& cpu, const Op<Bus>* op) {
    Core& c = cpu.c;
    if constexpr (Pc) c.r[15] = op->pc + (Thumb ? 4 : 8);
    if constexpr (Conditional) {
        if (!condition_holds(c, op->insn >> 28)) return op[1].run(cpu, op + 1);
    }
    const Status status = H(cpu, op->insn);
    if (status != next) [[unlikely]] return {status, op};
    if constexpr (Checked) {
        if (*cpu.block_page != cpu.block_version || irq_open(cpu.bus, c)) [[unlikely]] return {leave, op};
    }
    return op[1].run(cpu, op + 1);
}

// The end of a block: back to the loop, which goes on at the address after it.
template <class Bus>
Exit<Bus> block_end(Cpu<Bus>&, const Op<Bus>* op) {
    return {next, op};
}

// Runners of every table slot for one variant. PcFree: runners that leave r15 as it is, where the slot's
// instructions may never read it.
template <class Bus, bool Conditional, bool Checked, bool PcFree, size_t... I>
constexpr std::array<Run<Bus>, sizeof...(I)> arm_runners(std::index_sequence<I...>) {
    return {&run_op<Bus, arm_table<Bus>[I], false, Conditional, Checked, !(PcFree && arm_slot_may_skip_pc(I))>...};
}
template <class Bus, const auto& Table, bool Checked, bool PcFree, size_t... I>
constexpr std::array<Run<Bus>, sizeof...(I)> thumb_runners(std::index_sequence<I...>) {
    return {&run_op<Bus, Table[I], true, false, Checked, !PcFree>...};
}

// The flagless Thumb forms, by whether the instruction reads r15.
template <class Bus>
inline constexpr std::array<std::array<Run<Bus>, 1024>, 2> thumb_quiet_run_table = {
    thumb_runners<Bus, thumb_quiet_table<Bus>, false, true>(std::make_index_sequence<1024>{}),
    thumb_runners<Bus, thumb_quiet_table<Bus>, false, false>(std::make_index_sequence<1024>{}),
};

// For unchecked instructions that never read r15: always, conditional.
template <class Bus>
inline constexpr std::array<std::array<Run<Bus>, 4096>, 2> arm_pc_free_run_table = {
    arm_runners<Bus, false, false, true>(std::make_index_sequence<4096>{}),
    arm_runners<Bus, true, false, true>(std::make_index_sequence<4096>{}),
};
template <class Bus>
inline constexpr std::array<Run<Bus>, 1024> thumb_pc_free_run_table =
    thumb_runners<Bus, thumb_table<Bus>, false, true>(std::make_index_sequence<1024>{});

// Runners by table slot: always, conditional, checked, conditional and checked.
template <class Bus>
inline constexpr std::array<std::array<Run<Bus>, 4096>, 4> arm_run_table = {
    arm_runners<Bus, false, false, false>(std::make_index_sequence<4096>{}),
    arm_runners<Bus, true, false, false>(std::make_index_sequence<4096>{}),
    arm_runners<Bus, false, true, false>(std::make_index_sequence<4096>{}),
    arm_runners<Bus, true, true, false>(std::make_index_sequence<4096>{}),
};
template <class Bus>
inline constexpr std::array<std::array<Run<Bus>, 1024>, 2> thumb_run_table = {
    thumb_runners<Bus, thumb_table<Bus>, false, false>(std::make_index_sequence<1024>{}),
    thumb_runners<Bus, thumb_table<Bus>, true, false>(std::make_index_sequence<1024>{}),
};

// The runner of a decoded instruction: by its condition, whether it is checked and whether it reads r15.
// A Thumb instruction whose flags no one sees runs its flagless form (`quiet`).
template <class Bus>
Run<Bus> arm_runner_for(uint32_t insn) {
    const uint32_t cond = insn >> 28;
    if (cond == 0xF) return &run_op<Bus, &unconditional<Bus>, false, false, false>;
    const uint32_t variant = (cond != 0xE) + 2 * arm_needs_check(insn);
    const uint32_t slot = ((insn >> 16) & 0xFF0) | ((insn >> 4) & 15);
    if (variant < 2 && !arm_reads_pc(insn)) return arm_pc_free_run_table<Bus>[variant][slot];
    return arm_run_table<Bus>[variant][slot];
}
template <class Bus>
Run<Bus> thumb_runner_for(uint32_t insn, bool quiet) {
    if (quiet) return thumb_quiet_run_table<Bus>[thumb_reads_pc(insn)][insn >> 6];
    const bool checked = thumb_needs_check(insn);
    if (!checked && !thumb_reads_pc(insn)) return thumb_pc_free_run_table<Bus>[insn >> 6];
    return thumb_run_table<Bus>[checked][insn >> 6];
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
        // A slot holds a block only of a page that was marked, whose version is therefore kept.
        if (b.key == key && b.version == *bus.code_pages().version_at(page)) [[likely]] return &b;
    }
    return decode(bus, key, page);
}

// Flags that no later instruction of the block can see before they are set again are not worth setting:
// from the block's end backwards (where every flag counts as seen), an instruction whose possible flag
// changes are all unseen gets the runner of its form without flags.
template <class Bus>
void BlockCache<Bus>::drop_dead_flags(Op* ops, uint32_t n, bool thumb) {
    using namespace detail;
    uint8_t seen = all_flags;
    for (uint32_t i = n; i-- > 0;) {
        Op& op = ops[i];
        const FlagUse use = thumb ? thumb_flag_use(op.insn) : arm_flag_use(op.insn);
        if (use.opaque) {
            seen = all_flags;
            continue;
        }
        if (use.writes != 0 && (use.writes & seen) == 0) {
            if (thumb) {
                op.run = thumb_runner_for<Bus>(op.insn, true);
            } else {
                const uint32_t opcode = (op.insn >> 21) & 15;
                const bool multiply = (op.insn & 0x0E000090u) == 0x90;
                if (!multiply && opcode >= 8 && opcode <= 11) {
                    op.run = &run_op<Bus, &nothing<Bus>, false, false, false>;  // TST, TEQ, CMP, CMN
                } else {
                    op.insn &= ~(1u << 20);  // S clear
                    op.run = arm_runner_for<Bus>(op.insn);
                }
            }
        }
        seen = uint8_t((seen & ~use.sets) | use.reads);
    }
}

template <class Bus>
const typename BlockCache<Bus>::Block* BlockCache<Bus>::decode(Bus& bus, uint32_t key, uint32_t page) {
    using namespace detail;
    if (slots_.empty()) {
        slots_.resize(slot_count);
        ops_.resize(op_capacity);
    }
    if (used_ + max_block + 1 > op_capacity) clear();
    CodePages& pages = bus.code_pages();
    pages.mark(page);
    const bool thumb = key & 1;
    const uint32_t start = key & ~1u, step = thumb ? 2 : 4;
    const uint32_t page_end = CodePages::base + ((page + 1) << CodePages::page_shift);
    uint32_t n = 0;
    uint32_t a = start;
    // The first instruction is the block's even when trapped: the step loop tests the start itself.
    for (; a < page_end && n < max_block;) {
        if (n > 0 && bus.trapped(a)) break;
        Op& op = ops_[used_ + n++];
        bool ends;
        if (thumb) {
            const uint32_t insn = bus.fetch16(a) & 0xFFFF;
            op = Op{thumb_runner_for<Bus>(insn, false), nullptr, insn, a};
            ends = thumb_ends_block(insn);
        } else {
            const uint32_t insn = bus.r32(a);
            op = Op{arm_runner_for<Bus>(insn), nullptr, insn, a};
            ends = arm_ends_block(insn);
        }
        a += step;
        if (ends) break;
    }
    ops_[used_ + n] = Op{&block_end<Bus>, nullptr, 0, a};
    drop_dead_flags(ops_.data() + used_, n, thumb);
    Block& slot = slots_[slot_of(key)];
    slot = Block{pages.version(page), pages.version_at(page), ops_.data() + used_, key, uint16_t(n),
                 bus.trapped(start)};
    used_ += n + 1;
    return &slot;
}

}  // namespace vl::arm

namespace vl::arm::detail {

template <class Bus>
Stop run_cached(Cpu<Bus>& cpu, BlockCache<Bus>& cache, uint64_t& count_io, uint64_t limit) {
    Core& c = cpu.c;
    Bus bus = cpu.bus;
    const uint64_t allowed = limit > count_io ? limit - count_io : 0;
    uint64_t left = allowed;
    Stop stop{};
    bool thumb = c.t;
    uint32_t pc = code_address(c.r[15], thumb);
    // The boundaries inside a block need no tests: no trapped address lies there (a trap set moves the
    // page's version), and the interrupt line only opens after a checked instruction, which then ends the
    // run. So the line is tested only at the boundaries after such an instruction and after instructions run
    // one by one; while `settled`, it was found closed and nothing could open it since. The first step of a
    // stretch is neither trap- nor interrupt-tested, as in the step loop.
    bool settled = false;
    const Op<Bus>* jumped_from = nullptr;  // the jump or block end that led here, to be linked
    for (bool first = true;; first = false) {
        if (pc == return_sentinel) [[unlikely]] {
            stop.reason = Reason::Returned;
            break;
        }
        const auto* b = cache.find(bus, pc, thumb);
        if (jumped_from != nullptr) {
            if (b != nullptr) cache.link(jumped_from, b);
            jumped_from = nullptr;
        }
        if (!first) {
            if ((b == nullptr || b->start_trapped) && bus.trapped(pc)) [[unlikely]] {
                stop = Stop{Reason::Trap, pc, {}};
                break;
            }
            if (!settled) {
                if (irq_open(bus, c)) [[unlikely]] {
                    stop.reason = Reason::Irq;
                    break;
                }
                settled = true;
            }
        } else {
            settled = !irq_open(bus, c);
        }
        if (left == 0) [[unlikely]] {
            stop.reason = Reason::SliceEnd;
            break;
        }
        Status status;
        uint32_t here = pc;
        // A block runs whole; the last instructions of a slice, and the one instruction an interrupt
        // already waiting at the first step allows, run one by one.
        if (b != nullptr && b->length <= left && settled) [[likely]] {
            Exit<Bus> exit;
            for (;;) {
                cpu.block_page = b->page_version;
                cpu.block_version = b->version;
                exit = b->ops->run(cpu, b->ops);
                status = exit.status;
                // The instructions of a block lie one after the other from its start.
                const uint32_t ran = (exit.at->pc - (b->key & ~1u)) >> (thumb ? 1 : 2);
                if (status == next) {
                    left -= ran;
                    pc = exit.at->pc;
                } else if (status == jump) {
                    left -= ran + 1;
                    pc = c.r[15];
                    thumb = c.t;
                } else {
                    break;
                }
                // Straight on into the block this exit led to last time, while it is still the one at pc
                // and the boundary needs no test: no trap at its start (a trap set since has moved its
                // page's version), the interrupt line still closed (only a checked instruction, which
                // leaves, can open it), and room for it whole in the slice.
                const auto* to = exit.at->link;
                if (to == nullptr || to->key != (pc | uint32_t(thumb)) || to->start_trapped || to->length > left ||
                    *to->page_version != to->version) [[unlikely]] {
                    jumped_from = exit.at;
                    break;
                }
                b = to;
            }
            if (status == next || status == jump) continue;
            left -= (exit.at->pc - (b->key & ~1u)) / (thumb ? 2 : 4) + 1;
            here = exit.at->pc;
            if (status == leave) {
                // After a checked instruction that found something changed: the next boundary is tested.
                settled = false;
                pc = here + (thumb ? 2 : 4);
                continue;
            }
        } else {
            --left;
            settled = false;
            status = thumb ? thumb_step(cpu, bus, pc) : arm_step(cpu, bus, pc);
            if (status == next) {
                pc += thumb ? 2 : 4;
                continue;
            }
        }
        // An instruction that ended the run at `here`.
        if (status == jump) {
            pc = c.r[15];
            thumb = c.t;
        } else if (status == fault) {
            pc = here;
            stop.reason = Reason::Fault;
            stop.fault = cpu.fault_info;
            break;
        } else {
            pc = here + (thumb ? 2 : 4);
            stop = Stop{Reason::Swi, cpu.swi_number, {}};
            break;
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
    detail::Cpu<Bus> cpu{core, bus};
    const Stop stop = instruments.any() ? detail::run_loop<Bus, true>(cpu, count, limit, instruments)
                                        : detail::run_loop<Bus, false>(cpu, count, limit, instruments);
    core = cpu.c;
    return stop;
}

template <class Bus>
Stop run(Core& core, Bus& bus, BlockCache<Bus>& cache, uint64_t& count, uint64_t limit,
         const Instruments& instruments) {
    if (instruments.any()) return run(core, bus, count, limit, instruments);
    detail::Cpu<Bus> cpu{core, bus};
    const Stop stop = detail::run_cached(cpu, cache, count, limit);
    core = cpu.c;
    return stop;
}

}  // namespace vl::arm
