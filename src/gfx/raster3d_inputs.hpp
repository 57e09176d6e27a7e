#pragma once
// What the rasteriser reads from a memory map: the 3D registers and flat copies of the texture spaces.

#include <cstdint>
#include <vector>

#include "gfx/raster3d.hpp"

namespace vl {
class Ram;
class Vram;
}  // namespace vl

namespace vl::raster3d {

// Copies the banks mapped as texture image and texture palette into `mem`, giving byte for byte what
// `Vram::slot` reads (overlapping banks OR together; uncovered bytes are 0).
void fill_texel_memory(TexelMemory& mem, const Vram& vram);

// The 3D registers as the rasteriser reads them at a draw.
Regs3d read_regs(const Ram& ram);

// The registers and texel memory of `ram`, into `in` (its buffers are reused).
void read_inputs(DrawInputs& in, const Ram& ram);

// The current 3D frame of `ram` drawn at 256 x 192 with outline 1 and every option off, as the layer of
// 256 x 192 colour words (bit 15 marks drawn pixels). The body of `Machine::layer3d`.
std::vector<uint16_t> layer3d(const Ram& ram);

}  // namespace vl::raster3d
