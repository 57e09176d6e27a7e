// The IO registers whose reads are computed or whose writes act: the math unit, the geometry engine's
// status, result and matrix registers and its command registers, DMA, the start of timer 0 and the
// cartridge bus. Everything completes during the access; no register ever shows a busy state.

#include <array>
#include <cmath>

#include "common/guest_math.hpp"
#include "machine/io_math.hpp"
#include "machine/ram.hpp"

namespace vl {
namespace {

// The ends are exclusive. The DMA range holds four channels of 12 bytes: source at +0, destination
// at +4, control at +8.
constexpr uint32_t math_base = 0x04000280, math_end = 0x040002C0;
constexpr uint32_t gxstat = 0x04000600;
constexpr uint32_t gx_fifo_base = 0x04000400, gx_ports_base = 0x04000440, gx_ports_end = 0x04000600;
constexpr uint32_t dma_base = 0x040000B0, dma_end = 0x040000E0;
constexpr uint32_t timer0 = 0x04000100;
constexpr uint32_t romctrl = 0x040001A4;
constexpr uint32_t card_command = 0x040001A8;

// A geometry matrix element as the register shows it: x 4096, halves away from zero, saturated to 64 bits.
uint32_t matrix_word(double v) { return uint32_t(uint64_t(saturate_cast<int64_t>(std::round(v * 4096.0)))); }

}  // namespace

// An empty result means the address has no computed value. Apart from the math block, a register
// is built as a whole word first and cut down to the requested bytes at the end.
std::optional<uint32_t> Ram::computed_read(uint32_t addr, uint32_t size) const {
    if (addr >= math_base && addr < math_end) {
        std::array<uint8_t, 64> stored;
        for (uint32_t i = 0; i < 64; ++i) stored[i] = io.get(math_base + i);
        const auto block = io::math_block(stored);
        uint32_t v = 0;
        // The mask keeps a read that starts near the block's end inside the 64 bytes: it wraps to
        // the block's start instead of running past the array.
        for (uint32_t i = 0; i < size; ++i) v |= uint32_t(block[(addr - math_base + i) & 0x3F]) << (8 * i);
        return v;
    }

    const uint32_t word = addr & ~3u;
    std::optional<uint32_t> w;
    if (word == gxstat) {
        // Only the top two bits come from what the game stored; bits 25 and 26 always read as set,
        // and the overflow and box-test flags are live engine state.
        w = (uint32_t(io.get(0x04000603)) & 0xC0) << 24 | 0x06000000u | uint32_t(gx.overflow) << 15 |
            uint32_t(gx.box_result) << 1;
    } else if (word >= 0x04000620 && word < 0x04000630) {
        w = uint32_t(gx.pos_result[(word - 0x04000620) >> 2]);
    } else if (word == 0x04000630) {
        // The 16-bit casts matter for negative components, whose sign bits would otherwise fill
        // the neighbouring half.
        w = uint32_t(uint16_t(gx.vec_result[0])) | uint32_t(uint16_t(gx.vec_result[1])) << 16;
    } else if (word == 0x04000634) {
        w = uint32_t(uint16_t(gx.vec_result[2]));
    } else if (word >= 0x04000640 && word < 0x04000680) {
        const uint32_t k = word - 0x04000640;
        // The product is worked out anew on each read. Bits 4-5 of the offset pick the row and
        // bits 2-3 the column: 0x04000658 gives k = 0x18, so row 1, column 2.
        w = matrix_word(gx::mul(gx.pos, gx.proj)[k >> 4][(k >> 2) & 3]);
    } else if (word >= 0x04000680 && word < 0x040006A4) {
        const uint32_t k = (word - 0x04000680) >> 2;
        // Nine words, three to a row: 0x04000694 gives k = 5, so row 1, column 2.
        w = matrix_word(gx.vec[k / 3][k % 3]);
    } else if (word == romctrl && addr != romctrl + 1) {
        // Read from the middle byte the plain bytes show: only the whole word carries the status.
        w = uint32_t(io.get(romctrl)) | uint32_t(io.get(romctrl + 1)) << 8 | (uint32_t(io.get(romctrl + 2)) & 0x7F) << 16 |
            (uint32_t(io.get(romctrl + 3)) & 0x7F) << 24;
        // Bits 23 and 31 were masked out of the stored bytes above, so they reflect the card's
        // state and not what the game wrote.
        if (card.busy()) *w |= 0x80800000u;
    }
    if (!w) return std::nullopt;
    const uint32_t v = *w >> (8 * (addr & 3));
    // The full-word case is split off because shifting a 32-bit one by 32 is undefined.
    return size >= 4 ? v : v & ((1u << (8 * size)) - 1);
}

// Returns true when the geometry engine has taken the word. Narrower writes are refused and report
// false, like any address outside the two ranges.
bool Ram::routed_write(uint32_t addr, uint32_t value, uint32_t size) {
    if (size != 4) return false;
    if (addr >= gx_fifo_base && addr < gx_ports_base) {
        gx.fifo(value);
        return true;
    }
    if (addr >= gx_ports_base && addr < gx_ports_end) {
        gx.port(addr >> 2, value);
        return true;
    }
    return false;
}

// Works from the stored bytes, so the write must already be in memory. The register is chosen by
// the first address, and the effect fires only if the write reaches the byte that matters; the
// 64-bit end cannot wrap.
void Ram::write_effects(uint32_t addr, uint32_t size) {
    const uint64_t end = uint64_t(addr) + size;
    if (addr >= dma_base && addr < dma_end) {
        const uint32_t n = (addr - dma_base) / 12;
        // True once the write touches the channel's control word. A halfword at 0x040000C4 gives n
        // = 1 and end 0x040000C6, past 0x040000C4, so channel 1 is tried; run_dma itself checks
        // the enable bit.
        if (end > dma_base + 8 + 12 * n) run_dma(n);
    } else if (addr >= gxstat && addr < gxstat + 4) {
        if (end > 0x04000603) gx_fifo_irq = io.get(0x04000603) >= 0x40;
    } else if (addr >= timer0 && addr < timer0 + 4) {
        if (end > timer0 + 2 && (io.get(timer0 + 2) & 0x80)) timer0_started = true;
    } else if (addr >= romctrl && addr < romctrl + 4) {
        if (end > romctrl + 3 && (io.get(romctrl + 3) & 0x80)) {
            std::array<uint8_t, 8> c;
            for (uint32_t i = 0; i < 8; ++i) c[i] = io.get(card_command + i);
            card.command(c, io.get(romctrl + 3), virtual_rom);
        }
    }
}

void Ram::run_dma(uint32_t n) {
    const uint32_t regs = dma_base + 12 * n;
    const uint32_t control = read(regs + 8, 4);
    if (!(control & 0x80000000u)) return;
    uint32_t src = read(regs, 4);
    uint32_t dst = read(regs + 4, 4);
    const uint32_t unit = (control & (1u << 26)) ? 4 : 2;
    // A count of zero means the maximum, 0x200000 units, not an empty transfer.
    const uint32_t count = (control & 0x1FFFFF) ? (control & 0x1FFFFF) : 0x200000;
    const uint32_t dst_step = (control >> 21) & 3;
    const uint32_t src_step = (control >> 23) & 3;
    const bool to_gx_fifo = ((control >> 27) & 7) == 7;

    // Every start timing copies everything now: nothing here waits for a display or card event.
    auto step = [unit](uint32_t& a, uint32_t mode, bool src_side) {
        // Mode 2 leaves the address fixed, and so does mode 3 on the source side; mode 3 on the
        // destination side counts up. Only local copies move, so the address registers keep the
        // values the game wrote.
        if (mode == 0 || (!src_side && mode == 3)) a += unit;
        else if (mode == 1) a -= unit;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = read(src, unit);
        if (to_gx_fifo) {
            gx.fifo(v);
        } else if (unit == 4 && dst >= gx_fifo_base && dst < gx_ports_end) {
            // Must be one whole-word write, because routed_write passes nothing smaller to the
            // geometry engine.
            write(dst, v, 4);
        } else {
            for (uint32_t k = 0; k < unit; ++k) set_u8(dst + k, uint8_t(v >> (8 * k)));
        }
        step(src, src_step, true);
        step(dst, dst_step, false);
    }

    // Control is read again because the copy may have overwritten it. Clearing bit 31 shows the
    // transfer as finished and keeps a later write to the low half from starting it again.
    const uint32_t after = read(regs + 8, 4) & 0x7FFFFFFFu;
    for (uint32_t k = 0; k < 4; ++k) set_u8(regs + 8 + k, uint8_t(after >> (8 * k)));
    // Uses the control value from the start of the transfer; channels 0 to 3 request interrupts 8
    // to 11.
    if (control & (1u << 30)) irq_request |= 1u << (8 + n);
}

}  // namespace vl
