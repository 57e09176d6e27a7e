/*
 * Runs Thumb instructions one at a time, each through a small handler that pulls its operands from
 * the instruction word and works on the core's registers. A table indexed by the top ten bits of
 * the instruction picks the handler, so choices those bits settle are template arguments and the
 * rest is decoded at run time. The returned status tells the caller how to go on: next for the
 * following instruction, jump once r15 holds a new target, fault when a store fails, swi for a
 * system call. Handlers rely on r15 holding the instruction's own address plus 4 on entry, and
 * PC-relative operands and return addresses are derived from that.
 */
#pragma once
// Execution of Thumb instructions. Included by arm_exec.hpp only.

namespace vl::arm::detail {

// ---- shifts, add/subtract, immediates ---------------------------------------------------------------

// The handlers that set flags also come without them (Flags false): a decoded block runs those where no
// later instruction can see the flags they would set.

template <class Bus, int Type, bool Flags = true>
Status thumb_shift(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    // The carry starts out as the current flag, so a shift that leaves it alone writes the old
    // value back below. For 0x0088 the fields give r0 = r1 shifted by 2.
    bool carry = c.c;
    const uint32_t r = shift_by_immediate<Type>(c.r[(insn >> 3) & 7], (insn >> 6) & 31, c.c, carry);
    c.r[insn & 7] = r;
    if constexpr (Flags) {
        cpu.set_nz(r);
        c.c = carry;
    }
    return next;
}

// Bit 10 makes the three-bit field a constant 0-7 instead of a register number, and bit 9 selects
// subtraction. For 0x1E48 both are set and the field is 1, giving r0 = r1 - 1. Both operands are
// read before the write, so the destination may also be a source.
template <class Bus, bool Flags = true>
Status thumb_add_sub(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t field = (insn >> 6) & 7;
    const uint32_t operand = (insn & (1u << 10)) ? field : c.r[field];
    const uint32_t a = c.r[(insn >> 3) & 7];
    if constexpr (Flags) c.r[insn & 7] = (insn & (1u << 9)) ? sub_flags(c, a, operand) : add_flags(c, a, operand);
    else c.r[insn & 7] = (insn & (1u << 9)) ? a - operand : a + operand;
    return next;
}

// Op 0 is MOV, 1 CMP, 2 ADD and 3 SUB, with an unsigned constant 0-255. MOV goes through set_nz
// alone and leaves the carry as it was; CMP without flags does nothing.
template <class Bus, int Op, bool Flags = true>
Status thumb_immediate(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t rd = (insn >> 8) & 7, imm = insn & 0xFF;
    if constexpr (Op == 0) {
        c.r[rd] = imm;
        if constexpr (Flags) cpu.set_nz(imm);
    } else if constexpr (Op == 1) {
        if constexpr (Flags) sub_flags(c, c.r[rd], imm);
    } else if constexpr (Op == 2) {
        c.r[rd] = Flags ? add_flags(c, c.r[rd], imm) : c.r[rd] + imm;
    } else {
        c.r[rd] = Flags ? sub_flags(c, c.r[rd], imm) : c.r[rd] - imm;
    }
    return next;
}

// ---- the sixteen ALU operations ---------------------------------------------------------------------

template <class Bus, int Op, bool Flags = true>
Status thumb_alu(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t rd = insn & 7;
    // Both operands are copied first because rd is also the first source and may equal the second.
    const uint32_t d = c.r[rd], m = c.r[(insn >> 3) & 7];
    // The quiet path writes no flag but still reads the carry for ADC, SBC and register shifts. An
    // earlier instruction whose carry reaches one of these must therefore run in its flag-setting
    // form. SBC takes one more away when the carry is clear: 5 - 3 gives 2 with carry set and 1
    // without.
    if constexpr (!Flags) {
        bool unused = false;
        if constexpr (Op == 0x0) c.r[rd] = d & m;
        else if constexpr (Op == 0x1) c.r[rd] = d ^ m;
        else if constexpr ((Op >= 0x2 && Op <= 0x4) || Op == 0x7)
            c.r[rd] = shift_by_register(Op == 0x7 ? ror : Op - 0x2, d, m, c.c, unused);
        else if constexpr (Op == 0x5) c.r[rd] = d + m + uint32_t(c.c);
        else if constexpr (Op == 0x6) c.r[rd] = d - m - uint32_t(!c.c);
        else if constexpr (Op == 0x9) c.r[rd] = 0 - m;
        else if constexpr (Op == 0xC) c.r[rd] = d | m;
        else if constexpr (Op == 0xD) c.r[rd] = d * m;
        else if constexpr (Op == 0xE) c.r[rd] = d & ~m;
        else if constexpr (Op == 0xF) c.r[rd] = ~m;
        return next;  // TST, CMP and CMN leave nothing else
    }
    // The logical operations, shifts and multiply leave their result in r for the shared N and Z
    // update at the end. The arithmetic ones return early, because their helpers have already set
    // the flags and a second update would be redundant.
    uint32_t r = 0;
    if constexpr (Op == 0x0) r = c.r[rd] = d & m;
    else if constexpr (Op == 0x1) r = c.r[rd] = d ^ m;
    else if constexpr (Op >= 0x2 && Op <= 0x4) {
        bool carry = c.c;
        // Op 2, 3 and 4 become shift types 0, 1 and 2, so this relies on LSL, LSR and ASR being
        // numbered in that order; ROR has its own branch because its opcode does not follow on.
        r = c.r[rd] = shift_by_register(Op - 0x2, d, m, c.c, carry);
        c.c = carry;
    } else if constexpr (Op == 0x5) {
        c.r[rd] = add_with_flags(c, d, m, c.c);
        return next;
    } else if constexpr (Op == 0x6) {
        c.r[rd] = sub_with_flags(c, d, m, c.c);
        return next;
    } else if constexpr (Op == 0x7) {
        bool carry = c.c;
        r = c.r[rd] = shift_by_register(ror, d, m, c.c, carry);
        c.c = carry;
    } else if constexpr (Op == 0x8) r = d & m;
    else if constexpr (Op == 0x9) {
        // NEG is a subtraction from zero, so the carry, which means no borrow, ends up set only
        // when m is 0.
        c.r[rd] = sub_flags(c, 0, m);
        return next;
    } else if constexpr (Op == 0xA) {
        sub_flags(c, d, m);
        return next;
    } else if constexpr (Op == 0xB) {
        add_flags(c, d, m);
        return next;
    } else if constexpr (Op == 0xC) r = c.r[rd] = d | m;
    else if constexpr (Op == 0xD) r = c.r[rd] = d * m;
    else if constexpr (Op == 0xE) r = c.r[rd] = d & ~m;
    else r = c.r[rd] = ~m;
    // Of the operations that arrive here only the shifts have touched the carry; AND, EOR, TST,
    // ORR, MUL, BIC and MVN keep the old one.
    cpu.set_nz(r);
    return next;
}

// ---- high registers and BX --------------------------------------------------------------------------

template <class Bus, int Op, bool Flags = true>
Status thumb_high(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    // The fourth bit of rd sits apart in bit 7 and is moved down to bit 3; rm is contiguous. In
    // 0x4687 the low bits give 7 and bit 7 adds 8, so rd is 15 and rm is 0: a MOV to the program
    // counter.
    const uint32_t rd = (insn & 7) | ((insn >> 4) & 8), rm = (insn >> 3) & 15;
    const uint32_t m = c.r[rm];
    if constexpr (Op == 0 || Op == 2) {
        const uint32_t r = Op == 0 ? c.r[rd] + m : m;
        // A result for r15 is a branch that stays in Thumb, unlike BX. It must return jump, or the
        // caller would carry on as if the instruction were an ordinary one.
        if (rd == 15) {
            c.r[15] = code_address(r, true);
            return jump;
        }
        c.r[rd] = r;
        return next;
    } else if constexpr (Op == 1) {
        if constexpr (Flags) sub_flags(c, c.r[rd], m);
        return next;
    } else {
        // Bit 7 turns BX into BLX, which links to the next instruction with bit 0 set to mark
        // Thumb: at 0x02000100, r15 is 0x02000104 and r14 becomes 0x02000103. The target was
        // already read into m, so BLX through r14 still goes to the old value.
        if (insn & 0x80) c.r[14] = (c.r[15] - 2) | 1;
        c.interwork(m);
        return jump;
    }
}

// ---- loads and stores -------------------------------------------------------------------------------

template <class Bus>
Status thumb_pc_load(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    // The base is rounded down to a word, since r15 may be only halfword aligned. An instruction
    // at 0x02000102 sees r15 as 0x02000106 and counts its offset from 0x02000104.
    c.r[(insn >> 8) & 7] = cpu.load32((c.r[15] & ~3u) + (insn & 0xFF) * 4);
    return next;
}

// Op: bits 9-11 of the register-offset form, or the same numbering for the immediate forms.
template <class Bus, int Op>
Status thumb_transfer_at(Cpu<Bus>& cpu, uint32_t rd, uint32_t address) {
    Core& c = cpu.c;
    // Op is a compile-time constant, so a single case remains in each instance. Only stores can
    // report a fault here; loads always go on. The signed loads widen through the narrow signed
    // type, so a byte 0x80 becomes 0xFFFFFF80.
    switch (Op) {
        case 0: return cpu.store32(address, c.r[rd]) ? next : fault;
        case 1: return cpu.store16(address, c.r[rd]) ? next : fault;
        case 2: return cpu.store8(address, c.r[rd]) ? next : fault;
        case 3: c.r[rd] = uint32_t(int32_t(int8_t(cpu.load8(address)))); return next;
        case 4: c.r[rd] = cpu.load32(address); return next;
        case 5: c.r[rd] = cpu.load16(address); return next;
        case 6: c.r[rd] = cpu.load8(address); return next;
        default: c.r[rd] = uint32_t(int32_t(int16_t(cpu.load16(address)))); return next;
    }
}

// The sum of the two registers wraps at 32 bits, which lets an index register hold a negative
// offset.
template <class Bus, int Op>
Status thumb_register_offset(Cpu<Bus>& cpu, uint32_t insn) {
    const Core& c = cpu.c;
    return thumb_transfer_at<Bus, Op>(cpu, insn & 7, c.r[(insn >> 3) & 7] + c.r[(insn >> 6) & 7]);
}

// Kind: 0 STR, 1 LDR, 2 STRB, 3 LDRB, 4 STRH, 5 LDRH (immediate offsets).
template <class Bus, int Kind>
Status thumb_immediate_offset(Cpu<Bus>& cpu, uint32_t insn) {
    const uint32_t imm = (insn >> 6) & 31;
    const uint32_t base = cpu.c.r[(insn >> 3) & 7];
    // Translates Kind to the numbering of thumb_transfer_at: LDRB is Kind 3 here and 6 there. The
    // offset counts in units of the access size, so the largest field value, 31, reaches 124 bytes
    // for words, 62 for halfwords and 31 for bytes.
    constexpr int ops[6] = {0, 4, 2, 6, 1, 5};
    constexpr uint32_t scale = Kind <= 1 ? 4 : (Kind <= 3 ? 1 : 2);
    return thumb_transfer_at<Bus, ops[Kind]>(cpu, insn & 7, base + imm * scale);
}

template <class Bus, bool Load>
Status thumb_sp_relative(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    // The offset is unsigned and counts words, so it reaches from r13 up to 1020 bytes above it.
    const uint32_t address = c.r[13] + (insn & 0xFF) * 4;
    const uint32_t rd = (insn >> 8) & 7;
    if constexpr (Load) {
        c.r[rd] = cpu.load32(address);
        return next;
    } else {
        return cpu.store32(address, c.r[rd]) ? next : fault;
    }
}

// Computes an address without touching memory or flags. Only the r15 base is rounded down to a
// word; r13 is used as it stands.
template <class Bus, bool Sp>
Status thumb_address(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t base = Sp ? c.r[13] : (c.r[15] & ~3u);
    c.r[(insn >> 8) & 7] = base + (insn & 0xFF) * 4;
    return next;
}

// Specialised on the top byte, which the decoding table knows.
template <class Bus, uint32_t Top>
Status thumb_misc(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    constexpr uint32_t top = Top;
    if constexpr (top == 0xB0) {
        // Seven bits of word count with the direction in bit 7: 0xB082 lowers r13 by 8. The range
        // is 0 to 508 bytes either way.
        const uint32_t imm = (insn & 0x7F) * 4;
        c.r[13] = (insn & 0x80) ? c.r[13] - imm : c.r[13] + imm;
        return next;
    } else if constexpr (top == 0xB4 || top == 0xB5) {  // PUSH
        const uint32_t list = insn & 0xFF;
        const bool lr = top & 1;
        const uint32_t count = bit_count(list) + lr;
        // The stack grows down, but registers are stored upwards from the lowest address, the
        // lowest register first and r14 last. Pushing r0, r4 and r14 with r13 at 0x1000 gives a
        // count of 3 and stores at 0xFF4, 0xFF8 and 0xFFC.
        uint32_t address = c.r[13] - 4 * count;
        const uint32_t new_sp = address;
        for (uint32_t r = 0; r < 8; ++r) {
            if (!(list & (1u << r))) continue;
            if (!cpu.store32(address, c.r[r])) return fault;
            address += 4;
        }
        if (lr && !cpu.store32(address, c.r[14])) return fault;
        // r13 moves only after all the stores have succeeded, so a fault leaves the registers
        // unchanged, though some words may already be written.
        c.r[13] = new_sp;
        return next;
    } else if constexpr (top == 0xBC || top == 0xBD) {  // POP
        const uint32_t list = insn & 0xFF;
        uint32_t address = c.r[13];
        for (uint32_t r = 0; r < 8; ++r) {
            if (!(list & (1u << r))) continue;
            c.r[r] = cpu.bus.r32(address & ~3u);
            address += 4;
        }
        // With r15 in the list its word lies above the others. r13 is moved past it before the
        // jump, and the target goes through interwork as in BX, so a return may change the
        // instruction set.
        if (top & 1) {
            const uint32_t target = cpu.bus.r32(address & ~3u);
            c.r[13] = address + 4;
            c.interwork(target);
            return jump;
        }
        c.r[13] = address;
        return next;
    } else {
        // The remaining top bytes of this group have no handler; the status of unhandled is passed
        // on.
        return cpu.unhandled(insn);
    }
}

template <class Bus, bool Load>
Status thumb_block(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t rb = (insn >> 8) & 7, list = insn & 0xFF;
    uint32_t address = c.r[rb];
    // With an empty list nothing is transferred and the base keeps its value.
    if (list == 0) return next;
    if constexpr (Load) {
        for (uint32_t r = 0; r < 8; ++r) {
            if (!(list & (1u << r))) continue;
            c.r[r] = cpu.bus.r32(address & ~3u);
            address += 4;
        }
        // A base register that is itself in the list keeps the loaded word; writing the address
        // back would destroy it.
        if (!(list & (1u << rb))) c.r[rb] = address;
    } else {
        for (uint32_t r = 0; r < 8; ++r) {
            if (!(list & (1u << r))) continue;
            if (!cpu.store32(address, c.r[r])) return fault;
            address += 4;
        }
        // The base is written back only after the last store. A base in the list is therefore
        // stored with its original value, and a fault on the way leaves it unchanged.
        c.r[rb] = address;
    }
    return next;
}

// ---- branches ---------------------------------------------------------------------------------------

template <class Bus>
Status thumb_conditional(Cpu<Bus>& cpu, uint32_t insn) {
    const uint32_t cond = (insn >> 8) & 15;
    // Condition 15 encodes SWI: the number in the low byte is left in cpu.swi_number for whoever
    // handles the returned status. Condition 14 is no valid branch here.
    if (cond == 0xF) {
        cpu.swi_number = uint8_t(insn);
        return swi;
    }
    if (cond == 0xE) return cpu.unhandled(insn);
    if (!condition_holds(cpu.c, cond)) return next;
    // The low byte is a signed halfword count from r15. In 0xD0FE it is -2, so r15 moves back 4
    // and the branch goes to itself.
    cpu.c.r[15] += uint32_t(int32_t(int8_t(insn))) * 2;
    return jump;
}

template <class Bus>
Status thumb_branch(Cpu<Bus>& cpu, uint32_t insn) {
    // Shifting left by 21 puts the sign of the 11-bit offset in bit 31; shifting back by only 20
    // extends it and doubles it in one go. 0xE7FE gives -4, a branch to itself.
    cpu.c.r[15] += uint32_t(int32_t(insn << 21) >> 20);
    return jump;
}

// First half of a long call: the signed upper part of the offset, in steps of 4 KiB, is parked in
// r14 for the suffix. Nothing may change r14 between the two halves.
template <class Bus>
Status thumb_bl_prefix(Cpu<Bus>& cpu, uint32_t insn) {
    cpu.c.r[14] = cpu.c.r[15] + (uint32_t(int32_t(insn << 21) >> 21) << 12);
    return next;
}

template <class Bus, bool Exchange>
Status thumb_bl_suffix(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t here = c.r[15] - 4;
    // The target must be formed before r14 is overwritten with the return address. For 0xF000
    // 0xF802 at 0x02000000 the prefix leaves 0x02000004, the target is 0x02000008 and r14 ends as
    // 0x02000005.
    const uint32_t target = c.r[14] + (insn & 0x7FF) * 2;
    if constexpr (Exchange) {
        // An odd offset is turned away before r14, the state or r15 changes.
        if (insn & 1) return cpu.unhandled(insn);
        c.r[14] = (here + 2) | 1;
        // This form calls ARM code, so the Thumb state is cleared along with the jump; the return
        // address keeps bit 0 set so that an interworking return restores it.
        c.t = false;
        c.r[15] = code_address(target, false);
    } else {
        // r14 may be odd here: a lone suffix after MOV lr, rX is a call through a Thumb function pointer.
        c.r[14] = (here + 2) | 1;
        c.r[15] = code_address(target, true);
    }
    return jump;
}

// Expands to one handler per value of I, so the array position is the operation number in bits
// 6-9.
template <class Bus, bool Flags, size_t... I>
constexpr std::array<Handler<Bus>, 16> thumb_alu_handlers(std::index_sequence<I...>) {
    return {&thumb_alu<Bus, int(I), Flags>...};
}
template <class Bus, size_t... I>
constexpr std::array<Handler<Bus>, 16> thumb_misc_handlers(std::index_sequence<I...>) {
    return {&thumb_misc<Bus, uint32_t(0xB0 + I)>...};
}

// Handler for the Thumb table slot of bits 6-15, with or without the flags it would set.
template <class Bus, bool Flags>
constexpr Handler<Bus> thumb_handler_for(uint32_t index) {
    // The low six bits are zero here, so the choice may rest only on bits 6-15; whatever depends
    // on lower bits is left to the handlers.
    const uint32_t insn = index << 6;
    constexpr auto alu = thumb_alu_handlers<Bus, Flags>(std::make_index_sequence<16>{});
    constexpr auto misc = thumb_misc_handlers<Bus>(std::make_index_sequence<16>{});
    switch (insn >> 13) {
        case 0:
            switch ((insn >> 11) & 3) {
                case 0: return &thumb_shift<Bus, lsl, Flags>;
                case 1: return &thumb_shift<Bus, lsr, Flags>;
                case 2: return &thumb_shift<Bus, asr, Flags>;
                default: return &thumb_add_sub<Bus, Flags>;
            }
        case 1:
            switch ((insn >> 11) & 3) {
                case 0: return &thumb_immediate<Bus, 0, Flags>;
                case 1: return &thumb_immediate<Bus, 1, Flags>;
                case 2: return &thumb_immediate<Bus, 2, Flags>;
                default: return &thumb_immediate<Bus, 3, Flags>;
            }
        case 2:
            if ((insn >> 10) == 0x10) return alu[(insn >> 6) & 15];
            if ((insn >> 10) == 0x11) {
                switch ((insn >> 8) & 3) {
                    // Of the high-register forms only the compare sets flags, so the others are
                    // the same in both tables.
                    case 0: return &thumb_high<Bus, 0>;
                    case 1: return &thumb_high<Bus, 1, Flags>;
                    case 2: return &thumb_high<Bus, 2>;
                    default: return &thumb_high<Bus, 3>;
                }
            }
            // By now the ALU and high-register groups are gone. Once this literal load is taken
            // out too, only the register-offset transfers remain, told apart by bits 9-11.
            if ((insn >> 11) == 0x09) return &thumb_pc_load<Bus>;
            switch ((insn >> 9) & 7) {
                case 0: return &thumb_register_offset<Bus, 0>;
                case 1: return &thumb_register_offset<Bus, 1>;
                case 2: return &thumb_register_offset<Bus, 2>;
                case 3: return &thumb_register_offset<Bus, 3>;
                case 4: return &thumb_register_offset<Bus, 4>;
                case 5: return &thumb_register_offset<Bus, 5>;
                case 6: return &thumb_register_offset<Bus, 6>;
                default: return &thumb_register_offset<Bus, 7>;
            }
        case 3:
            switch ((insn >> 11) & 3) {
                case 0: return &thumb_immediate_offset<Bus, 0>;
                case 1: return &thumb_immediate_offset<Bus, 1>;
                case 2: return &thumb_immediate_offset<Bus, 2>;
                default: return &thumb_immediate_offset<Bus, 3>;
            }
        case 4:
            // Bit 12 separates r13-relative transfers from halfword ones, and bit 11 means load in
            // both.
            if (insn & (1u << 12)) return (insn & (1u << 11)) ? &thumb_sp_relative<Bus, true> : &thumb_sp_relative<Bus, false>;
            return (insn & (1u << 11)) ? &thumb_immediate_offset<Bus, 5> : &thumb_immediate_offset<Bus, 4>;
        case 5:
            if (insn & (1u << 12)) return misc[(insn >> 8) & 15];
            return (insn & (1u << 11)) ? &thumb_address<Bus, true> : &thumb_address<Bus, false>;
        case 6:
            if (insn & (1u << 12)) return &thumb_conditional<Bus>;
            return (insn & (1u << 11)) ? &thumb_block<Bus, true> : &thumb_block<Bus, false>;
        default:
            // The two halves of a long call are separate instructions with separate handlers: the
            // prefix is 2, and the suffix is 3 when it stays in Thumb and 1 when it switches to
            // ARM.
            switch ((insn >> 11) & 3) {
                case 0: return &thumb_branch<Bus>;
                case 1: return &thumb_bl_suffix<Bus, true>;
                case 2: return &thumb_bl_prefix<Bus>;
                default: return &thumb_bl_suffix<Bus, false>;
            }
    }
}

// Has one slot for each value of bits 6-15, filled at compile time. BX r14, 0x4770, falls in slot
// 0x11D, which is rebuilt as 0x4740 and picks thumb_high with Op 3.
template <class Bus, bool Flags>
constexpr std::array<Handler<Bus>, 1024> make_thumb_table() {
    std::array<Handler<Bus>, 1024> t{};
    for (uint32_t i = 0; i < 1024; ++i) t[i] = thumb_handler_for<Bus, Flags>(i);
    return t;
}

// Look up with the instruction shifted right by 6. Both tables are complete, since handlers that
// set no flags appear in each.
template <class Bus>
inline constexpr std::array<Handler<Bus>, 1024> thumb_table = make_thumb_table<Bus, true>();
// The same without the flags (for the instructions that set them).
template <class Bus>
inline constexpr std::array<Handler<Bus>, 1024> thumb_quiet_table = make_thumb_table<Bus, false>();

}  // namespace vl::arm::detail

#include "machine/arm_run.hpp"
