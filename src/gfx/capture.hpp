#pragma once
// Display capture: engine A's picture, the 3D layer, a VRAM bank or a blend of two of them copied into a
// VRAM bank, as the capture control register (0x04000064) asks.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vl {
class Ram;
}

namespace vl::ppu {

inline constexpr uint32_t capture_control = 0x04000064;

struct CaptureWrite {
    uint32_t offset = 0;  // byte offset in the bank, even, below 0x20000
    uint16_t value = 0;
    bool operator==(const CaptureWrite&) const = default;
};

struct CaptureImage {
    uint32_t bank = 0;  // 0-3 for banks A-D
    std::vector<CaptureWrite> writes;
};

// Width and height in pixels of a capture with control value `control` (bits 20-21).
std::pair<uint32_t, uint32_t> capture_size(uint32_t control);

// One pixel of a blended capture: each channel min((a x ka + b x kb) >> 4, 31), where ka is EVA when a has
// bit 15 set (else 0) and kb likewise EVB; bit 15 set when either source has it.
uint16_t capture_blend(uint16_t a, uint32_t eva, uint16_t b, uint32_t evb);

// What a capture with control value `control` writes, without writing it. `layer3d` is the 256 x 192 3D
// layer (bit 15 = drawn), or empty when there is none.
CaptureImage capture_image(const Ram& ram, uint32_t control, std::span<const uint16_t> layer3d);

// Performs a pending capture (control bit 31 set) into its bank and clears bit 31; otherwise does nothing.
void capture(Ram& ram, std::span<const uint16_t> layer3d);

}  // namespace vl::ppu
