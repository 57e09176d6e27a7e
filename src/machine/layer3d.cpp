/*
 * Draws the 3D layer from the state held in guest memory.
 */
#include "gfx/raster3d_inputs.hpp"
#include "machine/machine.hpp"

namespace vl {

std::vector<uint16_t> Machine::layer3d() const { return raster3d::layer3d(ram); }

}  // namespace vl
