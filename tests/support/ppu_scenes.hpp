#pragma once
// Whole synthetic 2D scenes for both engines, deterministic: a menu of four text BGs and 32 objects, a 3D
// scene with semi-transparent and bitmap objects and blending, and 128 double-size affine objects. Used by
// the benchmarks and by tests that compare whole pictures.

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

}  // namespace vl::test
