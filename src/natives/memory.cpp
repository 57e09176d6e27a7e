/*
 * Carries out the game's low-level memory, DMA, interrupt, decompression and division routines on
 * emulated memory, charging each routine's cost to the machine. Bulk operations check whether
 * their ranges lie wholly in main RAM and then work on host pointers; otherwise they go element by
 * element through the bus, where many of them skip stores to low addresses. Overlapping copies
 * keep the result of an ascending or descending loop, because the decompressors and some copies
 * rely on output feeding back as input. The DMA routines share helpers that program a channel and
 * record its callback.
 */
#include "natives/memory.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "machine/machine.hpp"
#include "machine/ram_bus.hpp"
#include "natives/contract.hpp"
#include "natives/main_ram.hpp"
#include "natives/ports.hpp"

namespace vl::natives {

using Args = std::span<ext::Arg>;

namespace {

constexpr uint32_t reg_ie = 0x04000210, reg_if = 0x04000214;
constexpr uint32_t dma_base = 0x040000B0, dma_fill_base = 0x040000E0;
constexpr uint32_t fifo_chunk = 472;             // bytes per geometry-FIFO DMA chunk
constexpr uint32_t lowest_written = 0x01000000;  // the copies and clears skip stores below this

uint32_t word(const Machine& m, uint32_t addr) { return m.ram.read(addr, 4); }

// Programs one DMA channel's source, destination and control; an enabled control word runs the transfer.
void program_dma(Machine& m, uint32_t channel, uint32_t src, uint32_t dst, uint32_t control) {
    // Each channel has three words of registers, so channel 3 starts at 0x040000D4.
    const uint32_t regs = dma_base + 12 * channel;
    m.ram.write(regs, src, 4);
    m.ram.write(regs + 4, dst, 4);
    // Control goes last, since writing it can start the transfer and the source and destination
    // must already be in place.
    m.ram.write(regs + 8, control, 4);
}

// Records a DMA-end callback and its argument for a channel and enables the channel's interrupt.
void enter_dma_callback(Machine& m, uint32_t channel, uint32_t callback, uint32_t argument) {
    Ram& ram = m.ram;
    const uint32_t slot = 12 * channel;
    ram.write(word(m, memory_lit::dma_callbacks) + slot, callback, 4);
    ram.write(word(m, memory_lit::dma_arguments) + slot, argument, 4);
    const uint32_t ie = ram.read(reg_ie, 4);
    // DMA channels 0 to 3 use interrupt bits 8 to 11.
    const uint32_t bit = 1u << ((channel + 8) & 31);
    ram.write(reg_ie, ie | bit, 4);
    // This keeps the bit as it was before the enable above, so a zero here tells that the
    // interrupt was off.
    ram.write(word(m, memory_lit::dma_saved_enable) + slot, ie & bit, 4);
}

// Where an interrupt source keeps its handler: a word of the handler table, or the first word of a
// three-word callback record (timers and DMA channels).
struct IrqSlot {
    uint32_t address;
    bool record;
};
// Sources 8 to 11 are the four DMA records and 3 to 6 the timer records that follow them, 48 bytes
// on. Source 4 is therefore at records + 60, while source 7 is word 7 of the plain table.
IrqSlot irq_slot(uint32_t table, uint32_t records, uint32_t source) {
    if (source >= 3 && source <= 6) return {records + 48 + 12 * (source - 3), true};
    if (source >= 8 && source <= 11) return {records + 12 * (source - 8), true};
    return {table + 4 * source, false};
}

// Copies `len` bytes down from `dist` bytes behind `dst` in ascending order, so that a copy shorter than
// its distance repeats its own output. Directly when both ranges lie in main RAM.
void copy_back(const MainRam& mr, uint32_t dst, uint32_t dist, uint32_t len) {
    const uint32_t src = dst - dist;
    if (mr.inside(src, len) && mr.inside(dst, len)) {
        uint8_t* d = mr.write_at(dst, len);
        const uint8_t* s = mr.at(src);
        // A block copy is right only when the ranges do not overlap. With a distance of 1 and a
        // length of 4, the loop must read back each byte it has just written, which repeats one
        // byte four times.
        if (dist >= len) std::memcpy(d, s, len);
        else for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
        return;
    }
    for (uint32_t i = 0; i < len; ++i) mr.set_u8(dst + i, mr.u8(src + i));
}

}  // namespace

uint32_t mi_dma_set_parameters(Machine& m, Subsystems&, Args a) {
    const uint32_t c = arg(a, 0), w = arg(a, 3), mode = arg(a, 4) & 0xFF;
    uint32_t s = arg(a, 1);
    const uint32_t fill = dma_fill_base + 4 * c;
    // For a fill, the value is parked in the channel's own fill word and that word becomes the
    // source; channel 2 uses 0x040000E8. Bit 0x10 fills with a full word and takes precedence over
    // 0x20, which keeps only 16 bits.
    if (mode & 0x10) {
        m.ram.write(fill, s, 4);
        s = fill;
    } else if (mode & 0x20) {
        m.ram.write(fill, s & 0xFFFF, 2);
        s = fill;
    }
    program_dma(m, c, s, arg(a, 2), w);
    if (mode & 0x02) {
        // Channel 0 is programmed a second time with zero addresses, unless bit 0x04 of the mode
        // forbids it.
        if (c == 0 && !(mode & 0x04)) program_dma(m, 0, 0, 0, word(m, memory_lit::dma_extra_control));
        charge(m, (mode & 1) ? 42 : 55);
        return word(m, word(m, memory_lit::dma_result_pointer));
    }
    charge(m, (mode & 1) ? 32 : 45);
    return (mode & 1) ? c : 0x80;
}

// Sends the next piece of a long geometry transfer each time it is called. With 1000 bytes left it
// sends 472, 472 and 56 over three calls, and a further call finds 0 and does nothing.
uint32_t mi_fifo_callback(Machine& m, Subsystems&, Args) {
    const uint32_t rec = word(m, memory_lit::fifo_record);
    const uint32_t left = word(m, rec + 12);
    if (left == 0) {
        charge(m, 5);
        return 0;
    }
    const uint32_t chunk = std::min(left, fifo_chunk);
    const uint32_t src = word(m, rec + 8);
    // The record is moved on before the channel is programmed, so the remaining length and source
    // are already up to date when the transfer starts.
    m.ram.write(rec + 12, left - chunk, 4);
    m.ram.write(rec + 8, src + chunk, 4);
    const uint32_t channel = word(m, rec + 4);
    const uint32_t dst = word(m, memory_lit::fifo_destination);
    // Exactly 472 bytes left counts as the last chunk, so no empty transfer follows.
    const bool more = left > fifo_chunk;
    uint32_t control;
    if (more) {
        control = word(m, memory_lit::fifo_control) | (chunk / 4);
    } else {
        // The last chunk swaps in a different end callback before its transfer is started. In both
        // cases the low bits of the control word carry the length in words, 118 for a full chunk.
        enter_dma_callback(m, channel, word(m, memory_lit::fifo_last_callback), 0);
        control = 0xC4400000u | (chunk / 4);
    }
    program_dma(m, channel, src, dst, control);
    charge(m, 45);
    m.ram.read(reg_if, 4);
    // Writing a one to a bit of the request register acknowledges that interrupt; bit 21 is the
    // geometry FIFO's.
    m.ram.write(reg_if, 0x200000, 4);
    charge(m, more ? 36 : 66);
    return 0;
}

uint32_t mi_cpu_clear16(Machine& m, Subsystems&, Args a) {
    const uint16_t value = uint16_t(arg(a, 0));
    const uint32_t dst = arg(a, 1) & ~1u;
    // An odd size rounds up to a whole halfword, so 3 bytes clear 4. The sum is made in 64 bits so
    // that a size of 0xFFFFFFFF does not wrap to zero.
    const uint64_t count = (uint64_t(arg(a, 2)) + 1) / 2;
    const MainRam mr(m.ram);
    if (mr.inside(dst, 2 * count)) {
        uint8_t* d = mr.write_at(dst, 2 * count);
        for (uint64_t k = 0; k < count; ++k) std::memcpy(d + 2 * k, &value, 2);
    } else {
        for (uint64_t k = 0; k < count; ++k) {
            const uint32_t at = dst + uint32_t(2 * k);
            if (at >= lowest_written) m.ram.write(at, value, 2);
        }
    }
    charge(m, 4 * count + 3);
    return 0;
}

uint32_t mi_cpu_copy16(Machine& m, Subsystems&, Args a) {
    const uint32_t src = arg(a, 0) & ~1u, dst = arg(a, 1) & ~1u;
    const uint64_t count = (uint64_t(arg(a, 2)) + 1) / 2;
    const MainRam mr(m.ram);
    if (mr.inside(src, 2 * count) && mr.inside(dst, 2 * count)) {
        uint8_t* d = mr.write_at(dst, 2 * count);
        const uint8_t* s = mr.at(src);
        // When the destination starts inside the source, an ascending loop reads halfwords it has
        // already written. One halfword ahead, A B C becomes A A A at the destination, and memmove
        // would lose that. In the other cases memmove gives the same result as the loop.
        if (dst <= src || dst >= src + 2 * count) std::memmove(d, s, 2 * count);
        else for (uint64_t k = 0; k < count; ++k) std::memcpy(d + 2 * k, s + 2 * k, 2);
    } else {
        for (uint64_t k = 0; k < count; ++k) {
            // The source is read even when the store is skipped, so a read with an effect on the
            // bus still happens.
            const uint32_t v = m.ram.read(src + uint32_t(2 * k), 2);
            const uint32_t at = dst + uint32_t(2 * k);
            if (at >= lowest_written) m.ram.write(at, v, 2);
        }
    }
    charge(m, 5 * count + 3);
    return 0;
}

// The destination does not advance: each word goes to the same address, as a hardware port
// expects. A size of 5 rounds up to two words.
uint32_t mi_cpu_send32(Machine& m, Subsystems&, Args a) {
    const uint32_t src = arg(a, 0) & ~3u, dst = arg(a, 1) & ~3u;
    const uint64_t count = (uint64_t(arg(a, 2)) + 3) / 4;
    RamBus bus(m.ram);
    for (uint64_t k = 0; k < count; ++k) bus.w32(dst, bus.r32(src + uint32_t(4 * k)));
    charge(m, 4 * count + 3);
    return 0;
}

uint32_t mi_cpu_clear_fast(Machine& m, Subsystems&, Args a) {
    const uint32_t value = arg(a, 0), dst = arg(a, 1), size = arg(a, 2);
    // The end may wrap past zero, and then nothing is cleared. Otherwise a partial last word
    // counts as a whole one, so a size of 5 clears two words.
    const uint32_t end = dst + size;
    // The addresses dst, dst + 4, ... below the (wrapped) end; they never wrap past 0xFFFFFFFF themselves.
    const uint64_t count = end > dst ? (uint64_t(end - dst) + 3) / 4 : 0;
    // Only the store address is aligned; the count above comes from the address as it was given.
    const uint32_t base = dst & ~3u;
    const MainRam mr(m.ram);
    if (mr.inside(base, 4 * count)) {
        uint8_t* d = mr.write_at(base, 4 * count);
        for (uint64_t k = 0; k < count; ++k) std::memcpy(d + 4 * k, &value, 4);
    } else {
        RamBus bus(m.ram);
        for (uint64_t k = 0; k < count; ++k) bus.w32(base + uint32_t(4 * k), value);
    }
    // The cost counts blocks of 32 bytes, then single words, then a partial word. For 70 bytes
    // that is 2 + 1 + 1 = 4, giving 27.
    charge(m, 3 * (size / 32 + (size / 4) % 8 + (size % 4 != 0 ? 1 : 0)) + 15);
    return 0;
}

// The header's upper 24 bits give the output size, and its low four bits choose between the plain
// token format and the extended one with longer matches. Flag bytes are read from the top bit
// down: a clear bit copies one literal byte, a set bit a match from earlier output.
uint32_t mi_uncompress_lz8(Machine& m, Subsystems&, Args a) {
    uint32_t p = arg(a, 0), q = arg(a, 1);
    const MainRam mr(m.ram);
    const uint32_t header = word(m, p);
    int64_t left = int32_t(header >> 8);
    if (left == 0) {
        charge(m, 10);
        return 0;
    }
    const bool plain = (header & 0xF) == 0;
    p += 4;
    uint64_t cost = 6, flag_bytes = 0, tokens = 0;
    for (bool done = false; !done;) {
        const uint8_t flags = mr.u8(p++);
        cost += flag_bytes++ == 0 ? 4 : 6;
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t b = mr.u8(p);
            ++tokens;
            if (!((flags >> bit) & 1)) {
                mr.set_u8(q++, b);
                ++p;
                left -= 1;
                cost += 9;
            } else {
                uint32_t len, dist;
                // Two bytes hold 4 bits of length and 12 of distance. 0x21 then 0x05 is a length
                // of 5 and a stored distance of 0x105, copied from 262 bytes back.
                if (plain) {
                    len = (b >> 4) + 3u;
                    dist = uint32_t(b & 0xF) << 8 | mr.u8(p + 1);
                    p += 2;
                    cost += 8;
                } else if (b >= 0x20) {
                    len = (b >> 4) + 1u;
                    dist = uint32_t(b & 0xF) << 8 | mr.u8(p + 1);
                    p += 2;
                    cost += 11;
                } else if (b >= 0x10) {
                    const uint32_t b1 = mr.u8(p + 1), b2 = mr.u8(p + 2), b3 = mr.u8(p + 3);
                    len = ((uint32_t(b & 0xF) << 12) | b1 << 4 | b2 >> 4) + 0x111;
                    dist = (b2 & 0xF) << 8 | b3;
                    p += 4;
                    cost += 22;
                } else {
                    const uint32_t b1 = mr.u8(p + 1), b2 = mr.u8(p + 2);
                    len = ((uint32_t(b) << 4) | b1 >> 4) + 0x11;
                    dist = (b1 & 0xF) << 8 | b2;
                    p += 3;
                    cost += 18;
                }
                // The stored distance is one less than the real one, so 0 means the byte just
                // written and repeats it.
                copy_back(mr, q, dist + 1, len);
                q += len;
                left -= len;
                cost += 5 * uint64_t(len) + 8;
            }
            // The size is tested after each token, so decoding can end inside a flag byte and
            // leave its remaining bits unused.
            if (left <= 0) {
                done = true;
                break;
            }
        }
    }
    // A nonzero size guarantees at least one token, so the subtraction cannot go below zero.
    cost += 3 * (tokens - 1) + 8;
    charge(m, cost);
    return 0;
}

// Gives the cost of a loop over 32-byte lines in closed form, at 6 per turn. With data_end
// 0x02000010 and out_end 0x02000050, k starts at 0x02000020 and the loop runs 3 times, for 18.
uint64_t backward_line_charge(uint32_t data_end, uint32_t out_end) {
    // do { k += 32; } while (int32(k) < int32(out_end)), with k wrapping in 32 bits.
    const int64_t top = int32_t(out_end);
    int64_t k = int64_t(int32_t(data_end & ~0x1Fu)) + 32;
    if (k > std::numeric_limits<int32_t>::max()) k -= int64_t(1) << 32;
    // The loop tests at its end, so one turn is charged even when the first line already reaches
    // the end.
    if (k >= top) return 6;
    // The highest signed line address is 0x7FFFFFE0: an end above it is never reached, and the routine
    // would spin for ever; one full turn of the address space is charged instead.
    constexpr int64_t highest_line = 0x7FFFFFE0;
    if (top > highest_line) return 6 * (uint64_t(1) << 27);
    return 6 * (1 + uint64_t((top - k + 31) / 32));
}

// Expands data in place from its end towards its start, so the output can grow into the space
// above it. An address of zero does nothing.
uint32_t mi_uncompress_backward(Machine& m, Subsystems&, Args a) {
    const uint32_t e = arg(a, 0);
    if (e == 0) {
        charge(m, 3);
        return 0;
    }
    const MainRam mr(m.ram);
    // The last 8 bytes before e describe the data. With sizes 0x08000100 and grow 0x200, reading
    // starts at e - 8 and stops at e - 0x100, and output runs down from e + 0x200.
    const uint32_t sizes = word(m, e - 8), grow = word(m, e - 4);
    const uint32_t out_end = e + grow;
    uint32_t p = e - (sizes >> 24);
    const uint32_t data_end = e - (sizes & 0xFFFFFF);
    uint32_t o = out_end;
    const auto more = [&] { return int32_t(p) > int32_t(data_end); };
    uint64_t cost = more() ? 9 : 11;
    uint64_t flag_bytes = 0;
    while (more()) {
        const uint8_t flags = mr.u8(--p);
        cost += flag_bytes++ == 0 ? 4 : 6;
        for (int bit = 7; bit >= 0; --bit) {
            if (!((flags >> bit) & 1)) {
                --p;
                --o;
                mr.set_u8(o, mr.u8(p));
                cost += 10;
            } else {
                // The byte at the higher address comes first and holds the length, since input is
                // read downwards. Lengths run from 3 to 18 and distances from 3 to 4098.
                const uint32_t x = mr.u8(p - 1), y = mr.u8(p - 2);
                p -= 2;
                const uint32_t n = (x >> 4) + 3;
                const uint32_t dist = (((x & 0xF) << 8) | y) + 3;  // the byte at o + d lands at o - 1
                const uint32_t to = o - n;
                if (mr.inside(to, n) && mr.inside(to + dist, n)) {
                    uint8_t* d = mr.write_at(to, n);
                    // The source lies above the target. When they overlap, the copy must go from
                    // the top down so that bytes just written are used again.
                    if (dist >= n) std::memmove(d, d + dist, n);
                    else for (uint32_t i = n; i-- > 0;) d[i] = d[i + dist];
                } else {
                    for (uint32_t i = n; i-- > 0;) mr.set_u8(to + i, mr.u8(to + i + dist));
                }
                o = to;
                cost += 4 * uint64_t(n) + 13;
            }
            // Input can run out in the middle of a flag byte, so the end is tested after each
            // token and not only before the next flag byte.
            if (!more()) {
                if (bit == 0) cost += 4;
                break;
            }
        }
    }
    cost += 4 + backward_line_charge(data_end, out_end);
    charge(m, cost);
    return 0;
}

// Installs one handler for each source whose bit is set in the mask, for sources 0 to 21; higher
// bits are ignored.
uint32_t os_set_irq_function(Machine& m, Subsystems&, Args a) {
    const uint32_t mask = arg(a, 0), handler = arg(a, 1);
    const uint32_t table = word(m, memory_lit::set_irq_table), records = word(m, memory_lit::set_irq_records);
    uint64_t cost = 16 + ((mask & 1) ? 8 : 0);
    for (uint32_t i = 0; i <= 21; ++i) {
        const bool set = (mask >> i) & 1;
        // Source 0 has its cost in the starting value, so only the later sources add theirs here.
        if (i > 0) {
            if (!set) cost += 6;
            else if (i <= 2) cost += 14;
            else if (i <= 6) cost += 17;
            else if (i == 7) cost += 18;
            else if (i <= 11) cost += 15;
            else cost += 22;
        }
        if (!set) continue;
        const IrqSlot slot = irq_slot(table, records, i);
        m.ram.write(slot.address, handler, 4);
        if (slot.record) {
            // Timer and DMA sources keep two more words beside the handler, and these are reset to
            // 1 and 0 along with it.
            m.ram.write(slot.address + 4, 1, 4);
            m.ram.write(slot.address + 8, 0, 4);
        }
    }
    charge(m, cost);
    return 0;
}

// Looks up only the lowest set bit: a mask of 0x18 returns the handler of source 3. An empty mask,
// or one whose lowest bit is 22 or above, returns 0.
uint32_t os_get_irq_function(Machine& m, Subsystems&, Args a) {
    const uint32_t mask = arg(a, 0);
    const uint32_t i = uint32_t(std::countr_zero(mask));
    if (mask == 0 || i >= 22) {
        charge(m, 158);
        return 0;
    }
    const IrqSlot slot = irq_slot(word(m, memory_lit::get_irq_table), word(m, memory_lit::get_irq_records), i);
    const uint32_t k = i <= 2 ? 8 : i <= 6 ? 14 : i == 7 ? 10 : 12;
    charge(m, 7 * i + 2 + k);
    return word(m, slot.address);
}

uint32_t osi_enter_dma_callback(Machine& m, Subsystems&, Args a) {
    enter_dma_callback(m, arg(a, 0), arg(a, 1), arg(a, 2));
    charge(m, 26);
    return 0;
}

// Adds bits without clearing others and returns the earlier mask, which lets a caller put it back.
uint32_t os_enable_irq_mask(Machine& m, Subsystems&, Args a) {
    const uint32_t old = m.ram.read(reg_ie, 4);
    m.ram.write(reg_ie, old | arg(a, 0), 4);
    charge(m, 11);
    return old;
}

uint32_t os_reset_request_irq_mask(Machine& m, Subsystems&, Args a) {
    const uint32_t old = m.ram.read(reg_if, 4);
    // The mask is written as it is, not merged with the old value: each one bit acknowledges a
    // request, so merging would acknowledge every pending one.
    m.ram.write(reg_if, arg(a, 0), 4);
    charge(m, 10);
    return old;
}

namespace {
// Counts the 32-byte lines a range touches, including the part of the first line before it. An
// address ending in 0x1C with a size of 8 crosses a boundary and gives 2.
uint64_t cache_lines(Args a) { return ((arg(a, 0) & 0x1F) + uint64_t(arg(a, 1)) + 31) / 32; }
}  // namespace

// No data moves here or in the flush below; both only charge for the lines covered.
uint32_t dc_invalidate_range(Machine& m, Subsystems&, Args a) {
    charge(m, 4 * cache_lines(a) + 3);
    return 0;
}

uint32_t dc_flush_range(Machine& m, Subsystems&, Args a) {
    charge(m, 5 * cache_lines(a) + 4);
    return 0;
}

uint32_t mem_copy_bytes(Machine& m, Subsystems&, Args a) {
    const uint32_t dst = arg(a, 0), src = arg(a, 1), count = arg(a, 2);
    const MainRam mr(m.ram);
    if (mr.inside(src, count) && mr.inside(dst, count)) {
        // As in the halfword copy, a destination inside the source range needs an ascending byte
        // loop; copy_back does it with the gap as its distance.
        if (dst <= src || uint64_t(dst) >= uint64_t(src) + count)
            std::memmove(mr.write_at(dst, count), mr.at(src), count);
        else
            copy_back(mr, dst, dst - src, count);
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t v = mr.u8(src + i);
            if (dst + i >= lowest_written) mr.set_u8(dst + i, v);
        }
    }
    charge(m, 4 * uint64_t(count) + 3);
    return dst;
}

// Only the low byte of the value is used, so 0x1234 fills with 0x34, and the destination is
// returned as in C.
uint32_t native_memset(Machine& m, Subsystems&, Args a) {
    const uint32_t dst = arg(a, 0), count = arg(a, 2);
    const uint8_t v = uint8_t(arg(a, 1));
    const MainRam mr(m.ram);
    if (mr.inside(dst, count)) std::memset(mr.write_at(dst, count), v, count);
    else for (uint32_t i = 0; i < count; ++i) m.ram.set_u8(dst + i, v);
    return dst;
}

uint32_t libc_bzero(Machine& m, Subsystems&, Args a) {
    const uint32_t dst = arg(a, 0), count = arg(a, 1);
    // A null destination or an empty range writes nothing and still returns the destination.
    if (dst == 0 || count == 0) {
        charge(m, 4);
        return dst;
    }
    const MainRam mr(m.ram);
    if (mr.inside(dst, count)) {
        std::memset(mr.write_at(dst, count), 0, count);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            if (dst + i >= lowest_written) mr.set_u8(dst + i, 0);
    }
    charge(m, 3 * uint64_t(count) + 6);
    return dst;
}

// Bytes compare as unsigned and the result is their difference, so "a" against "b" gives
// 0xFFFFFFFF, which is -1 when read as signed. It stops at the first difference, a shared
// terminator or n bytes.
uint32_t native_strncmp(Machine& m, Subsystems&, Args a) {
    const uint32_t s1 = arg(a, 0), s2 = arg(a, 1), n = arg(a, 2);
    if (n == 0) {
        charge(m, 4);
        return 0;
    }
    const MainRam mr(m.ram);
    for (uint32_t i = 0;; ++i) {
        const uint32_t x = mr.u8(s1 + i), y = mr.u8(s2 + i);
        if (x != y) {
            charge(m, 7 + 9 * uint64_t(i));
            return x - y;
        }
        if (x == 0) {
            charge(m, 7 + 9 * uint64_t(i) + 4);
            return 0;
        }
        // n - 1 cannot wrap, because n of zero has returned already.
        if (i == n - 1) {
            charge(m, 9 * uint64_t(n - 1) + 13);
            return 0;
        }
    }
}

uint32_t ll_sdiv(Machine& m, Subsystems&, Args a) {
    // Each 64-bit operand arrives as two words, low half first. The quotient leaves the same way,
    // low half as the return value and high half through r1_override.
    const int64_t n = int64_t(uint64_t(arg(a, 1)) << 32 | arg(a, 0));
    const int64_t d = int64_t(uint64_t(arg(a, 3)) << 32 | arg(a, 2));
    int64_t q = n;  // a zero divisor, and the one quotient that does not fit, give the dividend
    if (d != 0 && !(n == std::numeric_limits<int64_t>::min() && d == -1)) q = n / d;
    m.r1_override = uint32_t(uint64_t(q) >> 32);
    charge(m, 320);
    return uint32_t(q);
}

// Returns the quotient and passes the remainder through r1_override: -7 by 2 gives -3 and -1,
// rounding towards zero. A zero divisor, or the lowest value divided by -1, gives the dividend and
// remainder 0, since C++ leaves both divisions undefined.
uint32_t s32_div_f(Machine& m, Subsystems&, Args a) {
    const int32_t n = int32_t(arg(a, 0)), d = int32_t(arg(a, 1));
    int32_t q = n, r = 0;
    if (d != 0 && !(n == std::numeric_limits<int32_t>::min() && d == -1)) {
        q = n / d;
        r = n % d;
    }
    m.r1_override = uint32_t(r);
    charge(m, 40);
    return uint32_t(q);
}

namespace {
// The names are the keys and need not match the functions: memset and strncmp map to functions
// with a native_ prefix, which sets them apart from the C library's own.
const Port ports[] = {
    {"mi_dma_set_parameters", mi_dma_set_parameters},
    {"mi_uncompress_backward", mi_uncompress_backward},
    {"mi_fifo_callback", mi_fifo_callback},
    {"mi_cpu_clear16", mi_cpu_clear16},
    {"mi_cpu_copy16", mi_cpu_copy16},
    {"mi_cpu_send32", mi_cpu_send32},
    {"mi_cpu_clear_fast", mi_cpu_clear_fast},
    {"mi_uncompress_lz8", mi_uncompress_lz8},
    {"os_set_irq_function", os_set_irq_function},
    {"os_get_irq_function", os_get_irq_function},
    {"osi_enter_dma_callback", osi_enter_dma_callback},
    {"os_enable_irq_mask", os_enable_irq_mask},
    {"os_reset_request_irq_mask", os_reset_request_irq_mask},
    {"dc_invalidate_range", dc_invalidate_range},
    {"dc_flush_range", dc_flush_range},
    {"mem_copy_bytes", mem_copy_bytes},
    {"memset", native_memset},
    {"strncmp", native_strncmp},
    {"libc_bzero", libc_bzero},
    {"ll_sdiv", ll_sdiv},
    {"s32_div_f", s32_div_f},
};
}  // namespace

const std::span<const Port> memory_ports{ports};

}  // namespace vl::natives
