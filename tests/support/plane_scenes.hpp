#pragma once
// Text BG planes of a chosen number of distinct colours, for the tests of the enhanced-plane pass.

#include <cstdint>

#include "support/ppu_scene.hpp"

namespace vl::test {

// The colour of BG palette entry i (1-255) that colour_plane writes: all distinct.
constexpr uint16_t plane_colour(uint32_t i) { return uint16_t((i * 129) & 0x7FFF); }

// Makes BG `bg` (0-3) of `engine` a 256-colour text BG of size `size` (0-3) whose plane shows exactly
// `colours` (1-255) distinct opaque colours: tile t is solid in palette entry t + 1 and the map entry at
// tile (tx, ty) uses tile (tx + ty x width + shift) % colours, so another `shift` gives another picture
// of the same colours. Fills the engine's whole BG palette; maps and tiles of BG n lie in their own
// blocks of the engine's first 128 KiB. Leaves the display control register alone.
void colour_plane(PpuScene& scene, Engine engine, int bg, uint32_t colours, uint32_t shift = 0, uint32_t size = 0);

}  // namespace vl::test
