#pragma once
// The 3D path's matrix routines: the 4 x 4 fixed-point product, the structure bytecode's node-mixing
// command that blends skeleton node matrices by weight through the geometry engine, and the projection
// object's setter.

#include <cstdint>
#include <span>

#include "machine/ext.hpp"

namespace vl::natives {

namespace matrix_const {
constexpr uint32_t node_cache = 0x0212D3A8;  // 100 bytes per node: position matrix, then direction matrix
constexpr uint32_t node_cache_stride = 100;
constexpr uint32_t nodemix_prepare = 0x02005D6C;  // game routine called before the mixing
constexpr uint32_t projection_object = 0x0205274C;  // static image literal
}  // namespace matrix_const

uint32_t mtx_concat44(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t g3d_sbc_nodemix(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t projection_set_callback(Machine& m, Subsystems& hook, std::span<ext::Arg> a);

}  // namespace vl::natives
