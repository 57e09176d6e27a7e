#pragma once
// Execution of ARM instructions. Included by arm.hpp only.
//
// Decoding is by tables built at compile time: ARM instructions by bits 20-27 and 4-7, Thumb instructions
// by bits 6-15. Data-processing handlers are specialised on opcode, S bit and operand shape.
// While an instruction executes, r15 holds its address + 8 (ARM) or + 4 (Thumb); a handler that writes
// r15 answers `jump`, every other one `next` and the loop moves r15 on.

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <utility>

namespace vl::arm::detail {

template <class Bus>
struct Cpu {
    Core c;
    Bus bus;  // a copy: the memory is one indirection away from the handlers
    Fault fault_info{};
    uint8_t swi_number = 0;
    // While a decoded block runs: its page's version now and the version it was decoded at.
    const uint64_t* block_page = nullptr;
    uint64_t block_version = 0;

    // Address of the instruction being executed.
    uint32_t here() const { return c.r[15] - (c.t ? 4u : 8u); }

    Status unhandled(uint32_t insn) {
        fault_info = Fault{Fault::Kind::Unhandled, c.t, 0, insn, here()};
        return fault;
    }
    Status refused(uint32_t address) {
        fault_info = Fault{Fault::Kind::MemoryAccess, c.t, address, 0, c.r[15] - (c.t ? 2u : 4u)};
        return fault;
    }

    uint32_t load32(uint32_t a) { return std::rotr(bus.r32(a & ~3u), int(8 * (a & 3))); }
    uint32_t load16(uint32_t a) { return bus.r16(a & ~1u) & 0xFFFF; }
    uint32_t load8(uint32_t a) { return bus.r8(a) & 0xFF; }
    // Stores answer false when refused (the fault is then recorded).
    bool store32(uint32_t a, uint32_t v) {
        if (bus.w32(a & ~3u, v)) return true;
        refused(a & ~3u);
        return false;
    }
    bool store16(uint32_t a, uint32_t v) {
        a &= ~1u;
        if (a < 0x01000000u) {
            refused(a);
            return false;
        }
        bus.w16(a, v & 0xFFFF);
        return true;
    }
    bool store8(uint32_t a, uint32_t v) {
        if (a < 0x01000000u) {
            refused(a);
            return false;
        }
        bus.w8(a, v & 0xFF);
        return true;
    }

    void set_nz(uint32_t v) {
        c.n = v >> 31;
        c.z = v == 0;
    }
};

// Set bits of a register list (std::popcount is a library call without the host's instruction).
constexpr uint32_t bit_count(uint32_t list) {
    list = list - ((list >> 1) & 0x5555);
    list = (list & 0x3333) + ((list >> 2) & 0x3333);
    list = (list + (list >> 4)) & 0x0F0F;
    return (list + (list >> 8)) & 0x1F;
}

// One 16-bit mask per condition code: bit (N<<3 | Z<<2 | C<<1 | V) tells whether the condition holds.
constexpr std::array<uint16_t, 16> condition_masks = [] {
    std::array<uint16_t, 16> m{};
    for (unsigned cond = 0; cond < 16; ++cond)
        for (unsigned f = 0; f < 16; ++f) {
            const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
            bool ok = false;
            switch (cond) {
                case 0: ok = z; break;
                case 1: ok = !z; break;
                case 2: ok = c; break;
                case 3: ok = !c; break;
                case 4: ok = n; break;
                case 5: ok = !n; break;
                case 6: ok = v; break;
                case 7: ok = !v; break;
                case 8: ok = c && !z; break;
                case 9: ok = !c || z; break;
                case 10: ok = n == v; break;
                case 11: ok = n != v; break;
                case 12: ok = !z && n == v; break;
                case 13: ok = z || n != v; break;
                case 14: ok = true; break;
                default: ok = false; break;
            }
            if (ok) m[cond] |= uint16_t(1u << f);
        }
    return m;
}();

inline bool condition_holds(const Core& c, uint32_t cond) {
    // The four flag bytes lie side by side: one load and one multiply gather them into N<<3|Z<<2|C<<1|V.
    static_assert(offsetof(Core, z) == offsetof(Core, n) + 1 && offsetof(Core, c) == offsetof(Core, n) + 2 &&
                  offsetof(Core, v) == offsetof(Core, n) + 3);
    uint32_t bytes;
    std::memcpy(&bytes, &c.n, 4);
    const uint32_t f = (bytes * 0x08040201u) >> 24;
    return (condition_masks[cond] >> f) & 1;
}

// ---- shifter -------------------------------------------------------------------------------------------

enum ShiftType { lsl = 0, lsr = 1, asr = 2, ror = 3 };

// Shift by an immediate amount (0 means LSR/ASR #32 and RRX for ROR).
template <int Type>
inline uint32_t shift_by_immediate(uint32_t v, uint32_t amount, bool cin, bool& cout) {
    if constexpr (Type == lsl) {
        if (amount == 0) {
            cout = cin;
            return v;
        }
        cout = (v >> (32 - amount)) & 1;
        return v << amount;
    } else if constexpr (Type == lsr) {
        if (amount == 0) {
            cout = v >> 31;
            return 0;
        }
        cout = (v >> (amount - 1)) & 1;
        return v >> amount;
    } else if constexpr (Type == asr) {
        if (amount == 0) {
            cout = v >> 31;
            return uint32_t(int32_t(v) >> 31);
        }
        cout = (uint32_t(int32_t(v) >> (amount - 1))) & 1;
        return uint32_t(int32_t(v) >> amount);
    } else {
        if (amount == 0) {
            cout = v & 1;
            return uint32_t(cin) << 31 | v >> 1;
        }
        cout = (v >> (amount - 1)) & 1;
        return std::rotr(v, int(amount));
    }
}

// Shift by the low byte of a register.
inline uint32_t shift_by_register(int type, uint32_t v, uint32_t amount, bool cin, bool& cout) {
    amount &= 0xFF;
    if (amount == 0) {
        cout = cin;
        return v;
    }
    switch (type) {
        case lsl:
            if (amount < 32) {
                cout = (v >> (32 - amount)) & 1;
                return v << amount;
            }
            cout = amount == 32 ? (v & 1) : false;
            return 0;
        case lsr:
            if (amount < 32) {
                cout = (v >> (amount - 1)) & 1;
                return v >> amount;
            }
            cout = amount == 32 ? (v >> 31) : false;
            return 0;
        case asr:
            if (amount < 32) {
                cout = (uint32_t(int32_t(v) >> (amount - 1))) & 1;
                return uint32_t(int32_t(v) >> amount);
            }
            cout = v >> 31;
            return uint32_t(int32_t(v) >> 31);
        default: {
            const uint32_t a = amount & 31;
            if (a == 0) {
                cout = v >> 31;
                return v;
            }
            cout = (v >> (a - 1)) & 1;
            return std::rotr(v, int(a));
        }
    }
}

// a + b + carry with the flags of an addition.
inline uint32_t add_with_flags(Core& c, uint32_t a, uint32_t b, uint32_t carry) {
    const uint64_t wide = uint64_t(a) + b + carry;
    const uint32_t r = uint32_t(wide);
    c.n = r >> 31;
    c.z = r == 0;
    c.c = wide >> 32;
    c.v = ((~(a ^ b)) & (a ^ r)) >> 31;
    return r;
}

// a - b - (1 - carry), as the architecture defines it: a + NOT b + carry.
inline uint32_t sub_with_flags(Core& c, uint32_t a, uint32_t b, uint32_t carry) {
    return add_with_flags(c, a, ~b, carry);
}

// The same without a carry in (ADD, CMN) and with the carry in set (SUB, CMP): the host's own flags of one
// addition or subtraction.
inline uint32_t add_flags(Core& c, uint32_t a, uint32_t b) {
    uint32_t r;
    int32_t signed_r;
    c.c = __builtin_add_overflow(a, b, &r);
    c.v = __builtin_add_overflow(int32_t(a), int32_t(b), &signed_r);
    c.n = r >> 31;
    c.z = r == 0;
    return r;
}
inline uint32_t sub_flags(Core& c, uint32_t a, uint32_t b) {
    uint32_t r;
    int32_t signed_r;
    c.c = !__builtin_sub_overflow(a, b, &r);
    c.v = __builtin_sub_overflow(int32_t(a), int32_t(b), &signed_r);
    c.n = r >> 31;
    c.z = r == 0;
    return r;
}

// ---- data processing -------------------------------------------------------------------------------

// Shape: 0 immediate; 1-4 register shifted by an immediate (LSL, LSR, ASR, ROR); 5-8 by a register.
template <class Bus, int Op, bool S, int Shape>
Status data_processing(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t rd = (insn >> 12) & 15;
    constexpr bool logical = Op <= 1 || Op == 8 || Op == 9 || Op >= 12;
    constexpr bool compare = Op >= 8 && Op <= 11;
    if constexpr (S) {
        if (rd == 15) return cpu.unhandled(insn);
    }
    uint32_t op2;
    bool sc = c.c;
    uint32_t rn_value;
    if constexpr (Shape == 0) {
        const uint32_t rot = ((insn >> 8) & 15) * 2;
        op2 = std::rotr(insn & 0xFF, int(rot));
        if (rot != 0) sc = op2 >> 31;
        rn_value = c.r[(insn >> 16) & 15];
    } else if constexpr (Shape <= 4) {
        op2 = shift_by_immediate<Shape - 1>(c.r[insn & 15], (insn >> 7) & 31, c.c, sc);
        rn_value = c.r[(insn >> 16) & 15];
    } else {
        // With a register-specified shift r15 reads one instruction further on.
        const uint32_t rm = insn & 15, rn = (insn >> 16) & 15;
        const uint32_t m = c.r[rm] + (rm == 15 ? 4 : 0);
        op2 = shift_by_register(Shape - 5, m, c.r[(insn >> 8) & 15], c.c, sc);
        rn_value = c.r[rn] + (rn == 15 ? 4 : 0);
    }
    uint32_t result = 0;
    const uint32_t a = rn_value;
    if constexpr (Op == 0 || Op == 8) result = a & op2;
    else if constexpr (Op == 1 || Op == 9) result = a ^ op2;
    else if constexpr (Op == 12) result = a | op2;
    else if constexpr (Op == 13) result = op2;
    else if constexpr (Op == 14) result = a & ~op2;
    else if constexpr (Op == 15) result = ~op2;
    else if constexpr (S) {
        if constexpr (Op == 2 || Op == 10) result = sub_flags(c, a, op2);
        else if constexpr (Op == 3) result = sub_flags(c, op2, a);
        else if constexpr (Op == 4 || Op == 11) result = add_flags(c, a, op2);
        else if constexpr (Op == 5) result = add_with_flags(c, a, op2, c.c);
        else if constexpr (Op == 6) result = sub_with_flags(c, a, op2, c.c);
        else if constexpr (Op == 7) result = sub_with_flags(c, op2, a, c.c);
    } else {
        if constexpr (Op == 2) result = a - op2;
        else if constexpr (Op == 3) result = op2 - a;
        else if constexpr (Op == 4) result = a + op2;
        else if constexpr (Op == 5) result = a + op2 + uint32_t(c.c);
        else if constexpr (Op == 6) result = a - op2 - uint32_t(!c.c);
        else if constexpr (Op == 7) result = op2 - a - uint32_t(!c.c);
    }
    if constexpr (S && logical) {
        cpu.set_nz(result);
        c.c = sc;
    }
    if constexpr (!compare) {
        if (rd == 15) {
            c.r[15] = code_address(result, false);
            return jump;
        }
        c.r[rd] = result;
    }
    return next;
}

template <class Bus, size_t... I>
constexpr std::array<Handler<Bus>, sizeof...(I)> data_processing_handlers(std::index_sequence<I...>) {
    return {&data_processing<Bus, int(I / 18), bool((I / 9) % 2), int(I % 9)>...};
}

// ---- multiplies ------------------------------------------------------------------------------------

template <class Bus>
Status multiply(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t op = (insn >> 21) & 15;
    const bool s = insn & (1u << 20);
    const uint32_t rd = (insn >> 16) & 15, rn = (insn >> 12) & 15, rs = (insn >> 8) & 15, rm = insn & 15;
    switch (op) {
        case 0:
        case 1: {
            uint32_t r = c.r[rm] * c.r[rs];
            if (op == 1) r += c.r[rn];
            c.r[rd] = r;
            if (s) cpu.set_nz(r);
            return next;
        }
        case 4:
        case 5:
        case 6:
        case 7: {
            uint64_t product;
            if (op >= 6) product = uint64_t(int64_t(int32_t(c.r[rm])) * int64_t(int32_t(c.r[rs])));
            else product = uint64_t(c.r[rm]) * c.r[rs];
            if (op & 1) product += uint64_t(c.r[rd]) << 32 | c.r[rn];
            c.r[rn] = uint32_t(product);
            c.r[rd] = uint32_t(product >> 32);
            if (s) {
                c.n = product >> 63;
                c.z = product == 0;
            }
            return next;
        }
        default: return cpu.unhandled(insn);
    }
}

template <class Bus>
Status swap(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t rn = (insn >> 16) & 15, rd = (insn >> 12) & 15, rm = insn & 15;
    const uint32_t address = c.r[rn], value = c.r[rm];
    uint32_t old;
    if (insn & (1u << 22)) {
        old = cpu.load8(address);
        if (!cpu.store8(address, value)) return fault;
    } else {
        old = cpu.load32(address);
        if (!cpu.store32(address, value)) return fault;
    }
    c.r[rd] = old;
    return next;
}

// ---- halfword, signed and doubleword transfers ------------------------------------------------------

// The transfer handlers are specialised on bits 20-24 of the instruction (Bits: L, W, B or I, U, P from
// bit 0 up), which the decoding table knows.
template <class Bus, uint32_t Bits, uint32_t Sh>
Status extra_transfer(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    constexpr bool pre = Bits & 16, up = Bits & 8, immediate = Bits & 4, writeback = Bits & 2, load = Bits & 1;
    constexpr uint32_t sh = Sh;
    const uint32_t rn = (insn >> 16) & 15, rd = (insn >> 12) & 15;
    const uint32_t offset = immediate ? ((insn >> 4) & 0xF0) | (insn & 15) : c.r[insn & 15];
    const uint32_t base = c.r[rn];
    const uint32_t moved = up ? base + offset : base - offset;
    const uint32_t address = pre ? moved : base;
    const bool write_base = !pre || writeback;

    if constexpr (!load && sh != 1) {
        // LDRD (sh 2) and STRD (sh 3)
        if ((rd & 1) || rd == 14) return cpu.unhandled(insn);
        const uint32_t a = address & ~3u;
        if constexpr (sh == 2) {
            const uint32_t lo = cpu.bus.r32(a), hi = cpu.bus.r32(a + 4);
            c.r[rd] = lo;
            c.r[rd + 1] = hi;
        } else {
            if (!cpu.store32(a, c.r[rd])) return fault;
            if (!cpu.store32(a + 4, c.r[rd + 1])) return fault;
        }
        if (write_base) c.r[rn] = moved;
        return next;
    } else if constexpr (!load) {  // STRH
        const uint32_t value = c.r[rd] + (rd == 15 ? 4 : 0);
        if (!cpu.store16(address, value)) return fault;
        if (write_base) c.r[rn] = moved;
        return next;
    } else {
        uint32_t value;
        if constexpr (sh == 1) value = cpu.load16(address);
        else if constexpr (sh == 2) value = uint32_t(int32_t(int8_t(cpu.load8(address))));
        else value = uint32_t(int32_t(int16_t(cpu.load16(address))));
        if (write_base) c.r[rn] = moved;
        if (rd == 15) {
            c.interwork(value);
            return jump;
        }
        c.r[rd] = value;
        return next;
    }
}

// ---- single transfers ------------------------------------------------------------------------------

// Offset: 0 an immediate; 1-4 a register shifted by an immediate (LSL, LSR, ASR, ROR).
template <class Bus, uint32_t Offset, uint32_t Bits>
Status single_transfer(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    constexpr bool pre = Bits & 16, up = Bits & 8, byte = Bits & 4, writeback = Bits & 2, load = Bits & 1;
    const uint32_t rn = (insn >> 16) & 15, rd = (insn >> 12) & 15;
    uint32_t offset;
    if constexpr (Offset != 0) {
        bool unused;
        offset = shift_by_immediate<int(Offset) - 1>(c.r[insn & 15], (insn >> 7) & 31, c.c, unused);
    } else {
        offset = insn & 0xFFF;
    }
    const uint32_t base = c.r[rn];
    const uint32_t moved = up ? base + offset : base - offset;
    const uint32_t address = pre ? moved : base;
    constexpr bool write_base = !pre || writeback;
    if constexpr (load) {
        const uint32_t value = byte ? cpu.load8(address) : cpu.load32(address);
        if constexpr (write_base) c.r[rn] = moved;
        if (rd == 15) {
            c.interwork(value);
            return jump;
        }
        c.r[rd] = value;
        return next;
    } else {
        const uint32_t value = c.r[rd] + (rd == 15 ? 4 : 0);
        if (!(byte ? cpu.store8(address, value) : cpu.store32(address, value))) return fault;
        if constexpr (write_base) c.r[rn] = moved;
        return next;
    }
}

// ---- block transfers -------------------------------------------------------------------------------

template <class Bus, uint32_t Bits>
Status block_transfer(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    if constexpr ((Bits & 4) != 0) return cpu.unhandled(insn);
    constexpr bool pre = Bits & 16, up = Bits & 8, writeback = Bits & 2, load = Bits & 1;
    const uint32_t rn = (insn >> 16) & 15, list = insn & 0xFFFF;
    if (list == 0) return next;
    const uint32_t count = bit_count(list);
    const uint32_t base = c.r[rn];
    uint32_t lowest;
    if (up) lowest = pre ? base + 4 : base;
    else lowest = pre ? base - 4 * count : base - 4 * count + 4;
    const uint32_t final_base = up ? base + 4 * count : base - 4 * count;
    uint32_t address = lowest;
    if constexpr (load) {
        if (writeback) c.r[rn] = final_base;
        for (uint32_t r = 0; r < 16; ++r) {
            if (!(list & (1u << r))) continue;
            const uint32_t value = cpu.bus.r32(address & ~3u);
            address += 4;
            if (r == 15) {
                c.interwork(value);
                return jump;
            }
            c.r[r] = value;
        }
        return next;
    }
    for (uint32_t r = 0; r < 16; ++r) {
        if (!(list & (1u << r))) continue;
        const uint32_t value = r == 15 ? c.r[15] + 4 : c.r[r];
        if (!cpu.store32(address, value)) return fault;
        address += 4;
    }
    if (writeback) c.r[rn] = final_base;
    return next;
}

// ---- branches and the miscellaneous space ------------------------------------------------------------

template <class Bus>
Status branch(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    const uint32_t offset = uint32_t(int32_t(insn << 8) >> 6);
    if (insn & (1u << 24)) c.r[14] = c.r[15] - 4;
    c.r[15] = c.r[15] + offset;
    return jump;
}

// Saturates to the signed 32-bit range; a clamped value sets the sticky Q flag.
inline uint32_t saturate(int64_t v, bool& q) {
    if (v > 0x7FFFFFFF) {
        q = true;
        return 0x7FFFFFFFu;
    }
    if (v < -0x80000000LL) {
        q = true;
        return 0x80000000u;
    }
    return uint32_t(v);
}

// A signed 32-bit accumulation that wraps; leaving the signed range sets the sticky Q flag.
inline uint32_t accumulate(int64_t product, uint32_t acc, bool& q) {
    const int64_t sum = product + int32_t(acc);
    if (sum > 0x7FFFFFFF || sum < -0x80000000LL) q = true;
    return uint32_t(uint64_t(sum));
}

inline int32_t half(uint32_t v, bool top) { return top ? int32_t(int16_t(v >> 16)) : int32_t(int16_t(v)); }

template <class Bus, uint32_t Slot>
Status miscellaneous(Cpu<Bus>& cpu, uint32_t insn) {
    Core& c = cpu.c;
    // The form is known from the table slot (bits 20-27 and 4-7).
    constexpr uint32_t op = (Slot >> 5) & 3, low = Slot & 15;
    constexpr bool immediate_form = Slot & (1u << 9);
    const uint32_t rd12 = (insn >> 12) & 15, rn16 = (insn >> 16) & 15, rm = insn & 15;
    if (immediate_form) {
        // Only MSR with an immediate lives here.
        if (!(op & 1) || rd12 != 15) return cpu.unhandled(insn);
    }
    if (immediate_form || (low == 0 && (op & 1))) {
        // MSR
        if (rd12 != 15) return cpu.unhandled(insn);
        uint32_t operand;
        if (immediate_form) {
            operand = std::rotr(insn & 0xFF, int(((insn >> 8) & 15) * 2));
        } else {
            if ((insn >> 4) & 0xFF) return cpu.unhandled(insn);
            operand = c.r[rm];
        }
        if (op == 3) return next;  // the SPSR: nothing to write
        if (insn & (1u << 19)) {
            c.n = operand >> 31;
            c.z = (operand >> 30) & 1;
            c.c = (operand >> 29) & 1;
            c.v = (operand >> 28) & 1;
            c.q = (operand >> 27) & 1;
        }
        if (insn & (1u << 16)) c.control = operand & 0xDF;
        return next;
    }
    if (low == 0 && !(op & 1)) {  // MRS
        c.r[rd12] = op == 2 ? 0 : c.cpsr();
        return next;
    }
    if (op == 1 && (low == 1 || low == 3)) {  // BX, BLX
        const uint32_t target = c.r[rm];
        if (low == 3) c.r[14] = c.r[15] - 4;
        c.interwork(target);
        return jump;
    }
    if (op == 3 && low == 1) {  // CLZ
        c.r[rd12] = uint32_t(std::countl_zero(c.r[rm]));
        return next;
    }
    if (low == 5) {  // QADD, QSUB, QDADD, QDSUB
        const int64_t m = int32_t(c.r[rm]);
        int64_t n = int32_t(c.r[rn16]);
        if (op & 2) n = int32_t(saturate(2 * n, c.q));
        c.r[rd12] = saturate((op & 1) ? m - n : m + n, c.q);
        return next;
    }
    if ((low & 9) == 8) {  // halfword multiplies
        constexpr bool x = low & 2, y = low & 4;
        const uint32_t rs = (insn >> 8) & 15;
        switch (op) {
            case 0:  // SMLAxy
                c.r[rn16] = accumulate(int64_t(half(c.r[rm], x)) * half(c.r[rs], y), c.r[rd12], c.q);
                return next;
            case 1: {  // SMLAWy, SMULWy
                const int64_t product = int64_t(int32_t(c.r[rm])) * half(c.r[rs], y);
                const int64_t high = product >> 16;  // bits 16-47, signed
                c.r[rn16] = x ? uint32_t(uint64_t(high)) : accumulate(high, c.r[rd12], c.q);
                return next;
            }
            case 2: {  // SMLALxy
                const int64_t product = int64_t(half(c.r[rm], x)) * half(c.r[rs], y);
                const uint64_t sum = (uint64_t(c.r[rn16]) << 32 | c.r[rd12]) + uint64_t(product);
                c.r[rd12] = uint32_t(sum);
                c.r[rn16] = uint32_t(sum >> 32);
                return next;
            }
            default:  // SMULxy
                c.r[rn16] = uint32_t(half(c.r[rm], x) * half(c.r[rs], y));
                return next;
        }
    }
    return cpu.unhandled(insn);
}

template <class Bus>
Status coprocessor_register(Cpu<Bus>& cpu, uint32_t insn) {
    // MRC reads 0; MCR and CDP (cache, TCM set-up, wait for interrupt) do nothing.
    if ((insn & (1u << 4)) && (insn & (1u << 20))) {
        const uint32_t rd = (insn >> 12) & 15;
        if (rd != 15) cpu.c.r[rd] = 0;
    }
    return next;
}

template <class Bus>
Status software_interrupt(Cpu<Bus>& cpu, uint32_t insn) {
    cpu.swi_number = uint8_t(insn >> 16);
    return swi;
}

template <class Bus>
Status undefined(Cpu<Bus>& cpu, uint32_t insn) {
    return cpu.unhandled(insn);
}

// An instruction whose only effect, its flags, no later instruction can see.
template <class Bus>
Status nothing(Cpu<Bus>&, uint32_t) {
    return next;
}

// Condition field 0xF: BLX with an immediate, and PLD, a cache preload hint that does nothing here. The
// coprocessor forms (CDP2, LDC2, STC2, MCR2, MRC2) name no coprocessor of this core and stay unhandled.
template <class Bus>
Status unconditional(Cpu<Bus>& cpu, uint32_t insn) {
    // PLD [Rn, #+/-imm12] and PLD [Rn, +/-Rm, shift]; the register form has bit 4 clear.
    if ((insn & 0x0D70F000u) == 0x0550F000u && (!(insn & (1u << 25)) || !(insn & (1u << 4)))) return next;
    if ((insn & 0x0E000000u) != 0x0A000000u) return cpu.unhandled(insn);
    Core& c = cpu.c;
    const uint32_t offset = uint32_t(int32_t(insn << 8) >> 6) + ((insn >> 23) & 2);
    c.r[14] = c.r[15] - 4;
    c.t = true;
    c.r[15] = c.r[15] + offset;
    return jump;
}

template <class Bus, size_t... I>
constexpr std::array<Handler<Bus>, sizeof...(I)> extra_transfer_handlers(std::index_sequence<I...>) {
    return {&extra_transfer<Bus, uint32_t(I / 4), uint32_t(I % 4)>...};
}
template <class Bus, size_t... I>
constexpr std::array<Handler<Bus>, sizeof...(I)> single_transfer_handlers(std::index_sequence<I...>) {
    return {&single_transfer<Bus, uint32_t(I / 32), uint32_t(I % 32)>...};
}
// The miscellaneous space: bits 23-24 = 10 and bit 20 clear, in both data-processing groups.
constexpr uint32_t miscellaneous_slot(uint32_t i) {
    const uint32_t high = 0x10 | ((i >> 4) & 3) << 1 | ((i >> 6) & 1) << 5;
    return high << 4 | (i & 15);
}
template <class Bus, size_t... I>
constexpr std::array<Handler<Bus>, sizeof...(I)> miscellaneous_handlers(std::index_sequence<I...>) {
    return {&miscellaneous<Bus, miscellaneous_slot(I)>...};
}
template <class Bus, size_t... I>
constexpr std::array<Handler<Bus>, sizeof...(I)> block_transfer_handlers(std::index_sequence<I...>) {
    return {&block_transfer<Bus, uint32_t(I)>...};
}

// Handler for the ARM table slot of bits 20-27 (high) and 4-7 (low).
template <class Bus>
constexpr Handler<Bus> arm_handler_for(uint32_t index) {
    const uint32_t high = index >> 4, low = index & 15;
    constexpr auto dp = data_processing_handlers<Bus>(std::make_index_sequence<16 * 2 * 9>{});
    constexpr auto extra = extra_transfer_handlers<Bus>(std::make_index_sequence<32 * 4>{});
    constexpr auto single = single_transfer_handlers<Bus>(std::make_index_sequence<5 * 32>{});
    constexpr auto block = block_transfer_handlers<Bus>(std::make_index_sequence<32>{});
    constexpr auto misc = miscellaneous_handlers<Bus>(std::make_index_sequence<128>{});
    const uint32_t group = high >> 5;  // bits 25-27
    const bool s = high & 1;
    const uint32_t opcode = (high >> 1) & 15;
    const bool misc_space = (high & 0x19) == 0x10;  // bits 23-24 = 10, bit 20 clear
    switch (group) {
        case 0:
            if ((low & 9) == 9) {
                if (low == 9) {
                    if ((high & 0xF0) == 0x00) return &multiply<Bus>;
                    if ((high & 0xFB) == 0x10) return &swap<Bus>;
                    return &undefined<Bus>;
                }
                return extra[(high & 31) * 4 + ((low >> 1) & 3)];
            }
            if (misc_space) return misc[(high >> 5 & 1) << 6 | (high >> 1 & 3) << 4 | low];
            if (low & 1) return dp[opcode * 18 + s * 9 + 5 + ((low >> 1) & 3)];
            return dp[opcode * 18 + s * 9 + 1 + ((low >> 1) & 3)];
        case 1:
            if (misc_space) return misc[(high >> 5 & 1) << 6 | (high >> 1 & 3) << 4 | low];
            return dp[opcode * 18 + s * 9];
        case 2: return single[high & 31];
        case 3:
            if (low & 1) return &undefined<Bus>;
            return single[(1 + ((low >> 1) & 3)) * 32 + (high & 31)];
        case 4: return block[high & 31];
        case 5: return &branch<Bus>;
        case 6: return &undefined<Bus>;
        default:
            if (high & 0x10) return &software_interrupt<Bus>;
            return &coprocessor_register<Bus>;
    }
}

template <class Bus>
constexpr std::array<Handler<Bus>, 4096> make_arm_table() {
    std::array<Handler<Bus>, 4096> t{};
    for (uint32_t i = 0; i < 4096; ++i) t[i] = arm_handler_for<Bus>(i);
    return t;
}

template <class Bus>
inline constexpr std::array<Handler<Bus>, 4096> arm_table = make_arm_table<Bus>();

}  // namespace vl::arm::detail

#include "machine/arm_thumb.hpp"
