#include "gfx/gx.hpp"

namespace vl {

void Gx::fifo(uint32_t) {}
void Gx::port(uint32_t, uint32_t) {}

}  // namespace vl
