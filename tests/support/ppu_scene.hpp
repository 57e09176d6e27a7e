#pragma once
// Builders of 2D scenes in a blank memory map: bank control, registers, palettes, tiles and screen entries
// in 4 and 8 bits per pixel, extended palettes, OAM entries of every kind, windows, blending, master
// brightness, and synthetic 3D layers. Shared by the 2D engine tests, the presenter and the benchmarks.

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/ppu_scan.hpp"

namespace vl {
class Ram;
}

namespace vl::test {

using ppu::Engine;

// Bank control bytes: enabled, MST and OFS.
constexpr uint8_t bank_control(uint32_t mst, uint32_t ofs = 0) { return uint8_t(0x80 | (mst & 7) | (ofs & 3) << 3); }

// One OAM entry in words.
struct Obj {
    int x = 0, y = 0;
    uint32_t shape = 0, size = 0;  // size table index: shape 0 8x8 16x16 32x32 64x64, ...
    uint32_t mode = 0;             // 0 normal, 1 semi-transparent, 2 OBJ window, 3 bitmap
    bool affine = false, double_size = false, hidden = false, colours256 = false;
    bool flip_x = false, flip_y = false;
    uint32_t group = 0;  // affine parameter group
    uint32_t tile = 0;   // attribute 2 bits 0-9
    uint32_t priority = 0;
    uint32_t palette = 0;  // 16-colour palette, ext palette, or bitmap alpha

    uint16_t attr0() const;
    uint16_t attr1() const;
    uint16_t attr2() const;
};

class PpuScene {
public:
    explicit PpuScene(Ram& ram) : ram_(ram) {}

    static uint32_t reg_base(Engine e) { return e == Engine::A ? 0x04000000 : 0x04001000; }
    static uint32_t bg_vram(Engine e) { return e == Engine::A ? 0x06000000 : 0x06200000; }
    static uint32_t obj_vram(Engine e) { return e == Engine::A ? 0x06400000 : 0x06600000; }

    // Writes a bank control byte for bank 0-8 (A-I).
    PpuScene& bank(int bank, uint8_t control);
    // A at engine A BG, B at engine A OBJ, C at engine B BG, D at engine B OBJ.
    PpuScene& standard_banks();

    PpuScene& write16(uint32_t addr, uint16_t v);
    PpuScene& write32(uint32_t addr, uint32_t v);
    PpuScene& bytes(uint32_t addr, const std::vector<uint8_t>& data);
    // A halfword straight into a bank's buffer (extended palettes, capture sources).
    PpuScene& bank16(int bank, uint32_t offset, uint16_t v);

    PpuScene& dispcnt(Engine e, uint32_t v) { return write32(reg_base(e), v); }
    PpuScene& bg_control(Engine e, int n, uint16_t v) { return write16(reg_base(e) + 0x08 + 2 * n, v); }
    PpuScene& scroll(Engine e, int n, uint16_t x, uint16_t y);
    PpuScene& affine(Engine e, int n, int16_t pa, int16_t pb, int16_t pc, int16_t pd, int32_t x, int32_t y);
    PpuScene& bg_palette(Engine e, int index, uint16_t colour);
    PpuScene& obj_palette(Engine e, int index, uint16_t colour);

    // A solid tile of colour index `index` at CPU address `addr`.
    PpuScene& solid_tile4(uint32_t addr, uint8_t index);
    PpuScene& solid_tile8(uint32_t addr, uint8_t index);
    // A tile whose pixel (x, y) has index f(x, y) (4 bpp: low 4 bits used).
    template <class F>
    PpuScene& tile4(uint32_t addr, F f) {
        std::vector<uint8_t> t(32);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) t[size_t(y * 4 + x / 2)] |= uint8_t((f(x, y) & 15) << ((x & 1) * 4));
        return bytes(addr, t);
    }
    template <class F>
    PpuScene& tile8(uint32_t addr, F f) {
        std::vector<uint8_t> t(64);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) t[size_t(y * 8 + x)] = uint8_t(f(x, y));
        return bytes(addr, t);
    }
    // Screen entry (tile, flips, palette) at tile position (tx, ty) of a text map at `screen` (CPU address)
    // `width_tiles` wide: positions past 32 go to the following 2 KiB screen blocks.
    PpuScene& text_entry(uint32_t screen, uint32_t width_tiles, uint32_t tx, uint32_t ty, uint16_t entry);
    // Every entry of a text map of `w` x `h` tiles set to `entry`.
    PpuScene& text_fill(uint32_t screen, uint32_t w, uint32_t h, uint16_t entry);

    PpuScene& object(Engine e, int index, const Obj& o);
    PpuScene& obj_affine(Engine e, int group, int16_t pa, int16_t pb, int16_t pc, int16_t pd);

    // Window w (0 or 1): columns x1..x2 and lines y1..y2 (end exclusive, registers as written).
    PpuScene& window(Engine e, int w, uint8_t x1, uint8_t x2, uint8_t y1, uint8_t y2);
    PpuScene& window_inside(Engine e, uint16_t v) { return write16(reg_base(e) + 0x48, v); }
    PpuScene& window_outside(Engine e, uint16_t v) { return write16(reg_base(e) + 0x4A, v); }
    PpuScene& blend(Engine e, uint16_t control, uint16_t alpha = 0, uint16_t evy = 0);
    PpuScene& master_brightness(Engine e, uint16_t v) { return write16(reg_base(e) + 0x6C, v); }

private:
    Ram& ram_;
};

// A 256 x 192 3D layer: nothing drawn, or `colour` (bit 15 added) inside the rectangle.
std::vector<uint16_t> layer3d_rect(int x0, int y0, int x1, int y1, uint16_t colour);

// Colour helper: RGB555 from 5-bit channels.
constexpr uint16_t rgb5(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

}  // namespace vl::test
