#pragma once
// The flows' constants in a synthetic static image: every word Flow::open reads, and the screen module's two
// switches (Screen_LoadOverlay, Screen_UnloadOverlay) in the game's jump-table idiom, with ARM encoders for
// building such idioms.

#include <cstdint>

#include "support/image_builder.hpp"

namespace vl::test {

namespace arm {
inline uint32_t cmp_imm(uint32_t rn, uint32_t operand) { return 0xE3500000 | rn << 16 | operand; }
inline uint32_t addls_pc(uint32_t rm) { return 0x908FF100 | rm; }  // ADDLS PC, PC, Rm, LSL #2
inline uint32_t branch(uint32_t at, uint32_t target) { return 0xEA000000 | (((target - at - 8) >> 2) & 0xFFFFFF); }
inline uint32_t ldr_pc(uint32_t rd, int32_t offset) {
    return offset >= 0 ? 0xE59F0000 | rd << 12 | uint32_t(offset) : 0xE51F0000 | rd << 12 | uint32_t(-offset);
}
constexpr uint32_t nop = 0xE1A00000;
}  // namespace arm

namespace flow_image {
constexpr uint32_t screen_struct = 0x021D0000;  // R
constexpr uint32_t boot_counter = 0x021E0000;   // T13
constexpr uint32_t scene_area = 0x021F0000;     // C0
constexpr uint32_t scene_mirror = 0x021F1000;   // C3
}  // namespace flow_image

// Places the constants: R, K1 = 0xFFFF00FF, K2 = 0x0400104A, K3 = 7, K4 = 8; T0-T12 = 100-112,
// T13 = flow_image::boot_counter, T14 = 42; C0, C1 = 0, C2 = 0, C3, C4 = 0x1234; S0-S16 = 200-216. The load
// switch has four cases: overlay 11, not a branch, no literal load, overlay 13; the unload switch one case,
// overlay 21. The image must reach 0x020A0000.
void place_flow_constants(ImageBuilder& image);

}  // namespace vl::test
