/*
 * Carries out sprite and display routines directly on guest memory and charges instruction counts
 * for most of them. Objects are staged in shadow buffers: the entry routines append objects and
 * affine groups at a manager's next indices, the apply routine copies the manager's whole ranges
 * to OAM, and the reset routine hides the objects and rewinds both indices. For sprite records,
 * the draw routine first has the linked priority lists rebuilt, then walks them and calls the
 * guest's drawing code. Managers, lists and bit-reader state live in guest memory, so nothing is
 * kept here between calls.
 */
#include "natives/oam.hpp"

#include <algorithm>

#include "common/guest_math.hpp"
#include "machine/ram_bus.hpp"
#include "natives/bit_reader.hpp"
#include "natives/guest.hpp"
#include "natives/ports.hpp"

namespace vl::natives {
namespace {

constexpr uint32_t shadow_size = 0x540;  // one manager type's shadow buffer
constexpr uint32_t oam_main = 0x07000000, oam_sub = 0x07000400;
constexpr uint32_t dispcnt = 0x04000000;
constexpr uint16_t hidden_attr0 = 0xC0;  // attribute 0 with Y = 192: below the screen

uint32_t word(const Machine& m, uint32_t addr) { return m.ram.read(addr, 4); }
uint32_t half(const Machine& m, uint32_t addr) { return m.ram.read(addr, 2); }

// The fields of an OAM manager record.
struct Manager {
    // Both ranges are inclusive, and next is the first free index: next == last + 1 means full.
    // The guest stores the indices as halfwords; holding them in 32 bits lets last + 1 reach
    // 0x10000 instead of wrapping to 0 in the comparisons below.
    uint32_t type, first, last, next, first_affine, last_affine, next_affine, mode;

    static Manager read(const Machine& m, uint32_t at) {
        return Manager{word(m, at),      half(m, at + 4),  half(m, at + 6),  half(m, at + 8),
                       half(m, at + 10), half(m, at + 12), half(m, at + 14), word(m, at + 20)};
    }
};

// Copies one manager entry's bytes to OAM the way the type's copy routine does; the main and sub routines
// are the library's own, inlined with their charges.
void copy_out(Machine& m, Subsystems& hook, uint32_t routine, uint32_t src, uint32_t offset, uint32_t size) {
    // The two known routines get an absolute OAM address; a routine at another address receives
    // the bare offset and has to place it itself.
    if (routine == oam_call::load_oam_main) {
        call(m, hook, oam_call::cpu_copy16, {src, oam_main | offset, size});
        charge(m, 3);
    } else if (routine == oam_call::load_oam_sub) {
        call(m, hook, oam_call::cpu_copy16, {src, oam_sub + offset, size});
        charge(m, 4);
    } else {
        call(m, hook, routine, {src, offset, size});
    }
}

// A count of 3 moves attributes 0 to 2 of an object and leaves the fourth halfword of its 8-byte
// slot alone, because OAM keeps the affine parameters there.
void copy_halves(Ram& ram, uint32_t from, uint32_t to, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) ram.write(to + 2 * i, ram.read(from + 2 * i, 2), 2);
}

}  // namespace

uint32_t g2d_cpu_load_oam_sub(Machine& m, Subsystems& hook, Args a) {
    call(m, hook, oam_call::cpu_copy16, {arg(a, 0), oam_sub + arg(a, 1), arg(a, 2)});
    charge(m, 4);
    return 0;
}

uint32_t g2d_cpu_load_oam_main(Machine& m, Subsystems& hook, Args a) {
    call(m, hook, oam_call::cpu_copy16, {arg(a, 0), oam_main + arg(a, 1), arg(a, 2)});
    charge(m, 3);
    return 0;
}

// Appends count objects or none: when they do not all fit, it returns 0 with the buffer and the
// manager unchanged. A count of 0 succeeds.
uint32_t g2d_entry_oam_manager_oam(Machine& m, Subsystems&, Args a) {
    const uint32_t at = arg(a, 0), src = arg(a, 1), count = arg(a, 2) & 0xFFFF;
    const Manager g = Manager::read(m, at);
    // An empty range or a next index beyond last + 1 leaves no room. With first 0, last 127 and
    // next 120 there are 8 free entries; with next 128 there are 0.
    const uint32_t free = (g.last < g.first || g.last + 1 < g.next) ? 0 : (g.last - g.next + 1) & 0xFFFF;
    if (free < count) {
        charge(m, 23);
        return 0;
    }
    // Objects start 0x100 into the type's buffer: type 1 with next 2 gives 0x540 + 0x100 + 0x10 =
    // 0x650 past the base.
    const uint32_t dst = word(m, oam_lit::entry_oam_base) + shadow_size * g.type + 0x100 + 8 * g.next;
    for (uint32_t i = 0; i < count; ++i) copy_halves(m.ram, src + 8 * i, dst + 8 * i, 3);
    m.ram.write(at + 8, g.next + count, 2);
    charge(m, 15 * uint64_t(count) + 33);
    return 1;
}

// Stores one 2x2 matrix in the next free affine group and returns that group's index, or the low
// half of a guest literal when the range is empty or full.
uint32_t g2d_entry_oam_manager_affine(Machine& m, Subsystems&, Args a) {
    const uint32_t at = arg(a, 0), matrix = arg(a, 1);
    const Manager g = Manager::read(m, at);
    if (g.first_affine <= g.last_affine && g.next_affine <= g.last_affine + 1 &&
        ((g.last_affine + 1) & 0xFFFF) != g.next_affine) {
        // A group spans four 8-byte object slots and uses the last halfword of each, hence the
        // start at 0x100 + 6 and the stride of 8 between parameters. The shift need not keep the
        // sign, as just the low 16 bits are stored: -1.0 is 0xFFFFF000, which becomes 0xFF00.
        const uint32_t dst =
            word(m, oam_lit::entry_affine_base) + shadow_size * g.type + 32 * g.next_affine + 0x106;
        // 12 fraction bits to the 8 of the OAM parameters
        for (uint32_t p = 0; p < 4; ++p) m.ram.write(dst + 8 * p, word(m, matrix + 4 * p) >> 4, 2);
        m.ram.write(at + 14, g.next_affine + 1, 2);
        charge(m, 45);
        return g.next_affine;
    }
    charge(m, g.last_affine + 1 == g.first_affine ? 22 : 19);
    return word(m, oam_lit::no_affine_index) & 0xFFFF;
}

// Makes the manager empty again. Whichever way the objects are hidden, next and next_affine return
// to the start of their ranges at the end.
uint32_t g2d_reset_oam_manager(Machine& m, Subsystems& hook, Args a) {
    const uint32_t at = arg(a, 0);
    const Manager g = Manager::read(m, at);
    const uint32_t shadow = word(m, oam_lit::reset_base) + shadow_size * g.type;
    const uint32_t start = shadow + 0x100 + 8 * g.first;
    if (g.mode == 0) {
        // The count wraps to 16 bits, so last = first - 1 gives 0 and the loop does nothing. Just
        // attribute 0 changes here; the other halfwords keep their old contents.
        const uint32_t c = (g.last - g.first + 1) & 0xFFFF;
        for (uint32_t j = 0; j < c; ++j) m.ram.write(start + 8 * j, hidden_attr0, 2);
        charge(m, 26 + 6 * uint64_t(c) + (c != 0 ? 1 : 0));
    } else {
        uint32_t size = 0;
        if (g.first <= g.last && g.next <= g.last + 1) {
            // The size is in bytes, 8 per object: first 0 and last 127 give 1024. When the range
            // test fails the size stays 0, yet the calls below are still made.
            size = ((g.last - g.first) * 8 + 8) & 0x7FFF8;
            charge(m, 52);
        } else {
            charge(m, 44 + (g.last + 1 >= g.next ? 3 : 0));
        }
        call(m, hook, oam_call::dc_invalidate, {start, size});
        // The literal holds the address of a variable, so two reads are needed to get the channel.
        // The hardware's DMA channels are 0 to 3; a larger number selects the CPU fill.
        const uint32_t channel = word(m, word(m, oam_lit::dma_channel));
        if (channel > 3) call(m, hook, oam_call::fill_cpu, {hidden_attr0, start, size});
        else call(m, hook, oam_call::fill_dma, {channel, start, hidden_attr0, size, 1});
    }
    m.ram.write(at + 8, g.first, 2);
    m.ram.write(at + 14, g.first_affine, 2);
    return 0;
}

// Copies the whole managed range, not just the entries added since the reset, so that hidden
// objects also replace what OAM held from before.
uint32_t g2d_apply_oam_manager(Machine& m, Subsystems& hook, Args a) {
    const Manager g = Manager::read(m, arg(a, 0));
    const uint32_t base = word(m, oam_lit::apply_base) + shadow_size * g.type;
    const uint32_t entries = base + 0x100;
    if (g.mode != 0) {
        const uint32_t size = ((g.last - g.first) * 8 + 8) & 0xFFFF;
        const uint32_t src = entries + 8 * g.first;
        charge(m, g.type == 0 ? 29 : 31);
        // The flush has to precede the DMA, which reads memory and does not see data still waiting
        // in the cache.
        call(m, hook, oam_call::dc_flush, {src, size});
        const uint32_t offset = (g.first & 0x1FFF) << 3;
        if (g.type == 0) call(m, hook, oam_call::dma_load_main, {src, offset, size});
        else if (g.type == 1) call(m, hook, oam_call::dma_load_sub, {src, offset, size});
        return 0;
    }
    const uint32_t table = word(m, oam_lit::copy_routines);
    const uint32_t n = (g.last - g.first + 1) & 0xFFFF;
    uint32_t routine = word(m, table + 4 * g.type);
    // Six bytes per object leave the affine halfwords in OAM untouched; the loop further down
    // copies those separately from the manager's own affine range.
    for (uint32_t j = 0; j < n; ++j)
        copy_out(m, hook, routine, entries + 8 * g.first + 8 * j, (8 * g.first + 8 * j) & 0xFFFF, 6);

    uint32_t groups = 0;
    const bool affine_ok = g.first_affine <= g.last_affine && g.next_affine <= g.last_affine + 1;
    if (affine_ok) {
        groups = (g.last_affine - g.first_affine + 1) & 0xFFFF;
        routine = word(m, table + 4 * g.type);
        for (uint32_t k = 0; k < groups; ++k) {
            // Group 1 begins at byte 32, so its parameters go to OAM offsets 0x26, 0x2E, 0x36 and
            // 0x3E, read from the same offsets plus 0x100 in the shadow buffer.
            const uint32_t group = 32 * g.first_affine + 32 * k;
            for (uint32_t p = 0; p < 4; ++p)
                copy_out(m, hook, routine, base + group + 0x106 + 8 * p, (group & 0xFFFF) + 6 + 8 * p, 2);
        }
    }
    int64_t cost = 32 + 13 * int64_t(n);
    if (groups > 0) cost += 25 * int64_t(groups) + 23;
    if (g.last_affine + 1 == g.first_affine && g.next_affine <= g.last_affine + 1) cost += 3;
    if (n == 0) cost -= 1;  // last = first - 1: the loop is left before its first test
    charge(m, uint64_t(cost));
    return 0;
}

uint32_t g2d_bit_reader_read(Machine& m, Subsystems&, Args a) {
    const uint32_t record = arg(a, 0);
    // The reader's position lives in the guest record, so it must be stored back after the read
    // for the next call to continue from there. The cost is collected by the reader itself.
    BitReader r = BitReader::load(m.ram, record);
    const uint32_t v = r.read(m.ram, arg(a, 1));
    r.store(m.ram, record);
    charge(m, r.cost);
    return v;
}

uint32_t gx_disp_on(Machine& m, Subsystems&, Args) {
    const uint32_t mode = half(m, m.lit(oam_lit::disp_saved_mode));
    m.ram.write(m.lit(oam_lit::disp_on_flag), 1, 2);
    const uint32_t d = word(m, dispcnt);
    // A nonzero saved mode replaces display mode bits 16 and 17; with a saved mode of 0, bit 16 is
    // set and the rest stays. A saved mode of 2 therefore gives 0x20000 in that field.
    m.ram.write(dispcnt, mode != 0 ? (d & ~0x30000u) | (mode << 16) : d | 0x10000u, 4);
    return 0;
}

uint32_t g2x_set_blend_alpha(Machine& m, Subsystems&, Args a) {
    // One 32-bit write fills two adjacent 16-bit registers: planes and the alpha effect bit 0x40
    // below, the two coefficients above. Planes 1 and 2 with coefficients 8 and 8 give 0x08080241.
    const uint32_t coefficients = (arg(a, 3) | arg(a, 4) << 8) & 0xFFFF;
    m.ram.write(arg(a, 0), (arg(a, 1) | 0x40) | arg(a, 2) << 8 | coefficients << 16, 4);
    return 0;
}

uint32_t display_set_lcd_swap(Machine& m, Subsystems&, Args a) {
    const uint32_t reg = m.lit(oam_lit::lcd_swap_register);
    const uint32_t v = half(m, reg);
    // Bit 15 is set for exactly 1 and cleared for other values; the remaining bits are kept.
    m.ram.write(reg, arg(a, 0) == 1 ? v | 0x8000 : v & 0x7FFF, 2);
    return 0;
}

uint32_t gfx_set_bg_visible_flag(Machine& m, Subsystems&, Args a) {
    const uint32_t engine = arg(a, 1), bg = arg(a, 2);
    // Engines other than 0 and 1 and backgrounds above 3 are ignored, which keeps the write inside
    // the four flags that follow the table's first word.
    if (engine > 1 || bg > 3) return 0;
    const uint32_t table = m.lit(engine == 0 ? oam_lit::bg_visible_main : oam_lit::bg_visible_sub);
    m.ram.write(table + 4 + 4 * bg, arg(a, 0), 4);
    return 0;
}

// Empties 64 list heads per list, then pushes each record in use onto the front of its priority's
// list. Records of equal priority end up in reverse order: if 3 and 9 share one, the list runs 9,
// 3.
uint32_t sprite_build_priority_lists(Machine& m, Subsystems&, Args) {
    const uint32_t heads[2] = {word(m, oam_lit::list0_heads), word(m, oam_lit::list1_heads)};
    for (uint32_t h : heads)
        for (uint32_t p = 0; p < 64; ++p) m.ram.write(h + 4 * p, 0, 4);
    const uint32_t first = word(m, word(m, oam_lit::first_record));
    uint64_t linked = 0, skipped = 0;
    for (uint32_t i = 0; i < sprite_records; ++i) {
        const uint32_t rec = first + sprite_record_size * i;
        // Byte 27 is zero for a record not in use. In byte 36, bit 1 keeps a record out of both
        // lists and bit 0 picks the list.
        if (m.ram.u8(rec + 27) == 0) continue;
        const uint32_t flags = m.ram.u8(rec + 36);
        if (flags & 2) {
            ++skipped;
            continue;
        }
        // Clamping the priority to 63 keeps the head's address within the 64 words cleared above.
        const uint32_t head = heads[flags & 1] + 4 * std::min<uint32_t>(m.ram.u8(rec + 25), 63);
        m.ram.write(rec + 40, word(m, head), 4);
        m.ram.write(head, rec, 4);
        ++linked;
    }
    charge(m, 2124 + 14 * linked + 3 * skipped);
    return 0;
}

uint32_t sprite_draw_all(Machine& m, Subsystems& hook, Args) {
    uint32_t lit[5];
    // The literals are fetched once, before guest routines run, and the lists must be built before
    // the passes walk them.
    for (uint32_t i = 0; i < 5; ++i) lit[i] = word(m, oam_lit::draw_all + 4 * i);
    call(m, hook, oam_call::build_lists, {});

    uint64_t counted = 0;
    const auto pass = [&](uint32_t heads, uint32_t draw) {
        // Priorities run from 63 down to 0, so priority 0 is drawn last.
        for (uint32_t p = 64; p-- > 0;) {
            for (uint32_t rec = word(m, heads + 4 * p); rec != 0; rec = word(m, rec + 40)) {
                ++counted;
                // The in-use byte is tested again because drawing an earlier record may have
                // changed it. The link at offset 40 is likewise read after the draw calls. A drawn
                // record counts twice and a skipped one once, which makes 10 or 5 instructions in
                // the final charge.
                if (m.ram.u8(rec + 27) == 0) continue;
                ++counted;
                call(m, hook, oam_call::draw_prepare, {rec});
                call(m, hook, draw, {rec});
            }
        }
    };
    pass(lit[0], oam_call::draw_list0);
    call(m, hook, oam_call::between_passes, {});
    RamBus(m.ram).w32(lit[1], 0);
    pass(lit[2], oam_call::draw_list1);
    RamBus(m.ram).w32(lit[3], 1);

    const uint32_t first = word(m, lit[4]);
    uint64_t last_pass = 0;
    // This pass goes by record order and tests just the in-use byte, so it also reaches records
    // that bit 1 of byte 36 kept out of the lists.
    for (uint32_t i = 0; i < sprite_records; ++i) {
        const uint32_t rec = first + sprite_record_size * i;
        if (m.ram.u8(rec + 27) == 0) continue;
        ++last_pass;
        call(m, hook, oam_call::draw_last, {rec});
    }
    charge(m, 2449 + 5 * counted + 2 * last_pass);
    return 0;
}

// Copies a cell's 6-byte entries into 8-byte OAM slots, writes their 20.12 fixed-point positions
// to pos and returns how many were kept, at most max_count.
uint32_t sprite_copy_cell_oams(Machine& m, Subsystems&, Args a) {
    const uint32_t dst = arg(a, 0), pos = arg(a, 1), max_count = arg(a, 2), cell = arg(a, 3);
    const uint32_t matrix = arg(a, 4), offset = arg(a, 5), affine_index = arg(a, 6), flips = arg(a, 7);
    Ram& ram = m.ram;
    const uint32_t n = std::min(max_count, half(m, cell));
    const uint32_t entries = word(m, cell + 4);
    uint64_t cost = 34 * uint64_t(n) + 28 + (n > 0 ? 4 : 0);
    if (n == 0) {
        charge(m, cost);
        return 0;
    }
    // Without matrix and offset the entries are copied as they are: flips are not applied, nothing
    // is culled and pos is not written.
    if (matrix == 0 && offset == 0) {
        for (uint32_t i = 0; i < n; ++i) copy_halves(ram, entries + 6 * i, dst + 8 * i, 3);
        charge(m, cost);
        return n;
    }

    const uint32_t k1 = word(m, oam_lit::cell_bits), widths = word(m, oam_lit::cell_bits + 4);
    const uint32_t heights = word(m, oam_lit::cell_bits + 8), k2 = word(m, oam_lit::cell_bits + 12);
    const uint32_t k3 = word(m, oam_lit::cell_bits + 16), k4 = word(m, oam_lit::cell_bits + 20);
    const auto size_index = [&](uint32_t attrs) {
        const uint32_t bits = attrs & k1;
        // Gives a byte offset into tables of halfwords, four sizes per shape: 8 * shape + 2 *
        // size. Shape 1 with size 2 yields 12.
        return ((bits >> 11) & 0x18) + 2 * (bits >> 30);
    };
    const uint32_t affine_bits = affine_index << 25 | 0x100;
    const bool flipped = (flips & 3) != 0;
    int32_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    if (matrix != 0) {
        m0 = ram.i32(matrix), m1 = ram.i32(matrix + 4), m2 = ram.i32(matrix + 8), m3 = ram.i32(matrix + 12);
    }
    // k counts kept entries and advances only when one passes the culling, so a culled entry's
    // slot and position are overwritten by the next. It never passes i, which keeps writes within
    // n slots.
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t slot = dst + 8 * k;
        copy_halves(ram, entries + 6 * i, slot, 3);
        const uint32_t attrs = word(m, slot);
        const uint32_t s = size_index(attrs);
        const uint32_t w = half(m, widths + s), h = half(m, heights + s);
        const int64_t wide = 4096 * int64_t(w), high = 4096 * int64_t(h);
        const int64_t x = 4096 * int64_t(sign_extend((attrs & k2) >> 16, 9));
        const int64_t y = 4096 * int64_t(sign_extend(attrs & 0xFF, 8));
        // Mirroring about the cell's origin turns the far edge into the near one: x = 8 with width
        // 16 spans 8 to 24, mirrored -24 to -8, so the new x is -(16 + 8).
        uint32_t xf = uint32_t((flips & 1) ? -(wide + x) : x);
        uint32_t yf = uint32_t((flips & 2) ? -(high + y) : y);
        uint32_t px = xf, py = yf;
        if (matrix != 0) {
            const uint32_t a2 = word(m, slot);
            const bool dbl = (a2 & 0x300) == 0x300;
            cost += dbl ? 136 : 117;
            if (flipped) cost += 10;
            // A double-size object's position is the corner of a box twice as large, so half the
            // width and height, 2048 per pixel in 20.12, lead to the corner of the picture itself.
            const int64_t xs = int32_t(dbl ? xf + 2048 * w : xf), ys = int32_t(dbl ? yf + 2048 * h : yf);
            uint32_t a3 = (a2 & k3) | affine_bits;
            if (flipped) a3 = (a3 & ~0x30000000u) | (a2 & 0x30000000u);
            ram.write(slot, a3, 4);
            const uint32_t s3 = size_index(a3);
            const uint32_t hw = (half(m, widths + s3) >> 1) & 0x7FFF, hh = (half(m, heights + s3) >> 1) & 0x7FFF;
            const uint32_t cx = uint32_t((m0 * xs + m2 * ys + 4096) >> 12);
            const uint32_t cy = uint32_t((m1 * xs + m3 * ys + 4096) >> 12);
            // Adds the transformed half size to the transformed corner to find the centre, then
            // steps back by the plain half size, because the hardware rotates an object about its
            // centre. With an identity matrix, x = 8 and width 32, this gives 32769 - 65536 +
            // 65536 = 32769, one 4096th above 8.
            px = cx - 4096 * hw + uint32_t(m2) * hh + uint32_t(m0) * hw;
            py = cy - 4096 * hh + uint32_t(m3) * hh + uint32_t(m1) * hw;
        }
        if (offset != 0) {
            const uint32_t ox = word(m, offset), oy = word(m, offset + 4);
            px += ox, py += oy, xf += ox, yf += oy;
            cost += 14;
        }
        ram.write(pos + 8 * k, px, 4);
        ram.write(pos + 8 * k + 4, py, 4);
        // Culling uses the flipped and offset position before the matrix, not px and py. Limits
        // are 256 and 192 pixels in 20.12, and an object exactly on a limit is kept. The tests are
        // signed, and their order decides which cost is charged.
        if (int32_t(uint32_t(wide) + xf) < 0) {
            cost += 48;
        } else if (int32_t(xf) > 0x100000) {
            cost += 50;
        } else if (int32_t(uint32_t(high) + yf) < 0) {
            cost += 53;
        } else if (int32_t(yf) > 0xC0000) {
            cost += 55;
        } else {
            // Rounds to whole pixels and wraps to OAM's 9-bit X and 8-bit Y: 8.5 becomes 9, and -8
            // becomes 504. K4 selects the attribute bits that survive from the slot.
            const uint32_t placed = ((16 * px + 0x8000) & 0x1FF0000) | (((py + 0x800) >> 12) & 0xFF);
            ram.write(slot, placed | (word(m, slot) & k4), 4);
            ++k;
            cost += 73;
        }
    }
    charge(m, cost);
    return k;
}

namespace {
const Port ports[] = {
    {"g2d_cpu_load_oam_sub", g2d_cpu_load_oam_sub},
    {"g2d_cpu_load_oam_main", g2d_cpu_load_oam_main},
    {"g2d_entry_oam_manager_oam", g2d_entry_oam_manager_oam},
    {"g2d_entry_oam_manager_affine", g2d_entry_oam_manager_affine},
    {"g2d_apply_oam_manager", g2d_apply_oam_manager},
    {"g2d_reset_oam_manager", g2d_reset_oam_manager},
    {"g2d_bit_reader_read", g2d_bit_reader_read},
    {"gx_disp_on", gx_disp_on},
    {"g2x_set_blend_alpha", g2x_set_blend_alpha},
    {"display_set_lcd_swap", display_set_lcd_swap},
    {"gfx_set_bg_visible_flag", gfx_set_bg_visible_flag},
    {"sprite_build_priority_lists", sprite_build_priority_lists},
    {"sprite_draw_all", sprite_draw_all},
    {"sprite_copy_cell_oams", sprite_copy_cell_oams},
};
}  // namespace

const std::span<const Port> oam_ports{ports};

}  // namespace vl::natives
