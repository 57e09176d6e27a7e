#pragma once
// The second half of the 2D renderer: each pixel's candidates put in front-to-back order and the front one
// blended with the one behind it; whole engines turned into 15-bit pictures and into the RGBA screens.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gfx/ppu_scan.hpp"

namespace vl {
class Ram;
}

namespace vl::ppu {

// Most candidates a pixel gathers (OBJ, BG0-BG3, and a 3D candidate at a higher resolution).
inline constexpr int max_cands = 6;

// Sort key within a pixel: priority first, then OBJs (key 0) before BG n (key n + 1).
constexpr uint32_t sort_key(const Px& p) { return uint32_t(p.priority) * 8 + (p.layer == layer_obj ? 0 : p.layer + 1u); }

// Sorts a candidate list front to back, stably: lower priority first, then OBJs before BG0 before BG3.
void order(Px* list, int count);

// The colour (bit 15 clear) of a pixel with these candidates in gathering order and this window byte.
uint16_t compose(const Px* list, int count, uint8_t window, const Blend& blend);

// One engine's composed picture, 256 x 192, row-major, bit 15 clear. `layer3d` (256 x 192, bit 15 = drawn,
// or empty) feeds engine A's BG0 when its 3D flag is set. Lines are composed on the caller's pool.
std::vector<uint16_t> graphics_at(const Ram& ram, Engine engine, std::span<const uint16_t> layer3d);

// The screen as shown: 256 x 192 x RGBA, with display mode, forced blank and master brightness applied.
std::vector<uint8_t> render(const Ram& ram, Engine engine, std::span<const uint16_t> layer3d);

// Master brightness (register base + 0x6C) applied to RGBA bytes in place.
void brightness(const Ram& ram, uint32_t reg_base, std::span<uint8_t> rgba);

// Each 5-bit channel min((a x wa + b x wb) >> 4, 31), for weights that add up to at most 32. The three channels
// are worked side by side in 10-bit fields, whose sums then stay below 1024.
constexpr uint16_t weigh(uint16_t a, uint32_t wa, uint16_t b, uint32_t wb) {
    constexpr uint32_t low6 = 0x3F | 0x3F << 10 | 0x3F << 20, bit5 = 0x20 | 0x20 << 10 | 0x20 << 20;
    constexpr uint32_t low5 = 31 | 31 << 10 | 31 << 20;
    const auto spread = [](uint16_t c) { return uint32_t(c & 31) | uint32_t((c >> 5) & 31) << 10 | uint32_t((c >> 10) & 31) << 20; };
    const uint32_t t = ((spread(a) * wa + spread(b) * wb) >> 4) & low6;
    // A field of 32 or more becomes 31.
    const uint32_t m = (t | ((t & bit5) >> 5) * 31) & low5;
    return uint16_t((m & 31) | ((m >> 10) & 31) << 5 | ((m >> 20) & 31) << 10);
}

// A 15-bit picture as RGBA bytes (red, green, blue, alpha 255), four bytes a pixel.
void to_rgba(std::span<const uint16_t> pic, std::span<uint8_t> rgba);

// A 5-bit channel as 8 bits: floor(c x 255 / 31).
constexpr uint8_t expand5(uint32_t c) { return uint8_t((c & 31) * 255 / 31); }

// Register base of an engine's 2D registers.
constexpr uint32_t reg_base_of(Engine e) { return e == Engine::A ? 0x04000000 : 0x04001000; }

}  // namespace vl::ppu
