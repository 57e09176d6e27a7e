#pragma once
// The 2D engines at a resolution factor s. Display captures made again at s times the resolution (shadows)
// stand in for the VRAM pixels they wrote, and a 3D layer drawn at the factor, with how much of each pixel it
// covers, feeds engine A's BG0. Everything else is the native picture with each pixel grown into a block.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gfx/capture.hpp"
#include "gfx/ppu_scan.hpp"

namespace vl {
class Ram;
class Vram;
}  // namespace vl

namespace vl::ppu {

// One display capture as it was made, and the same capture at the factor.
struct Shadow {
    std::vector<CaptureWrite> writes{};  // as capture_image gives them, in order
    // (width x s) x (height x s) colours, row-major; empty when the picture lives in the GPU compositor's pool.
    std::vector<uint16_t> hi{};
    uint32_t bank = 0;   // 0-3 for banks A-D
    uint32_t width = 0;  // capture width in pixels
    uint32_t slot = 0;   // the compositor pool slot of the picture: the bank, or 4 for a pass's own capture

    // The capture pixel index that byte `offset` of the bank holds, when the capture wrote it. The index wraps
    // every 0x10000 pixels as the capture's offsets wrap around the bank.
    std::optional<uint32_t> index_of(uint32_t offset) const;
    // Whether every write still stands in the bank (each value little-endian at its offset).
    bool current(const Vram& vram) const;
    // Whether `hi` holds whole rows at scale s for every written pixel, so hi_at() may read it.
    bool has_picture(uint32_t scale) const;
    // Sub-pixel (sx, sy) of capture pixel (x, y) at scale s; only after has_picture(s).
    uint16_t hi_at(uint32_t scale, uint32_t x, uint32_t y, uint32_t sx, uint32_t sy) const {
        return hi[(size_t(y) * scale + sy) * size_t(width) * scale + size_t(x) * scale + sx];
    }
};

// A capture pixel found for a VRAM address or bank offset.
struct ShadowHit {
    const Shadow* shadow = nullptr;
    uint32_t x = 0, y = 0;
};

// The first shadow of `shadows` that holds byte `offset` of bank `bank`.
std::optional<ShadowHit> find_in_bank(std::span<const Shadow* const> shadows, uint32_t bank, uint32_t offset);

// The capture pixel behind CPU address `address`: the banks mapped to the CPU that hold it, in order A to I,
// each asking its shadows in order.
std::optional<ShadowHit> find_shadow(const Vram& vram, std::span<const Shadow* const> shadows, uint32_t address);

// The high-resolution sources of one picture. The shadows, layer and coverage are borrowed from the caller.
struct Hi {
    std::vector<const Shadow*> shadows{};  // searched in order
    uint32_t scale = 1;
    std::span<const uint16_t> layer{};    // (256 s) x (192 s), bit 15 = drawn; empty when there is no 3D layer
    std::span<const uint8_t> coverage{};  // same size, sixteenths of each pixel the layer covers; may be empty

    std::optional<ShadowHit> find(const Ram& ram, uint32_t address) const;
};

// One engine's composed picture at the factor, (256 s) x (192 s), bit 15 clear. The 3D layer comes from the
// Hi alone. Shadows whose picture is missing or of another scale are passed over.
std::vector<uint16_t> graphics_at(const Ram& ram, Engine engine, const Hi& hi);

// The screen as shown at the factor: (256 s) x (192 s) x RGBA, as render gives it at 256 x 192.
std::vector<uint8_t> render_hi(const Ram& ram, Engine engine, const Hi& hi);

// The capture that `control` asks for, at the factor: (width x s) x (height x s) colours, row-major, without
// the destination offset.
std::vector<uint16_t> capture_image_hi(const Ram& ram, uint32_t control, const Hi& hi);

}  // namespace vl::ppu
