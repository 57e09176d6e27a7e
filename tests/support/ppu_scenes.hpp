#pragma once
// Whole synthetic 2D scenes for both engines, deterministic: a menu of four text BGs and 32 objects, a 3D
// scene with semi-transparent and bitmap objects and blending, 128 double-size affine objects, and the
// screens of a 3D game before its code draws them. Used by the benchmarks and by tests that compare whole
// pictures.

#include <cstdint>
#include <vector>

namespace vl {
class Ram;
}

namespace vl::test {

// Each fills a blank memory map; scene_3d_blend also gives the 3D layer for engine A.
void menu_scene(Ram& ram);
void scene_3d_blend(Ram& ram, std::vector<uint16_t>& layer3d);
void affine_objects_128(Ram& ram);
// Engine A (the top screen) shows the 3D layer as BG0 blended over three text BGs, engine B four text BGs;
// each has 64 objects' tiles and palettes and its OAM as the scene left it. Bank B is texture image slot 0,
// holding a 32 x 32 sixteen-colour texture at offset 0, and bank F texture palette slot 0 with its 16
// colours; the 3D engine textures and blends, and clears to transparent.
void game_scene(Ram& ram);

}  // namespace vl::test
