#pragma once
// Where enhanced background planes and replaced sprites are kept for the 2D composition at the resolution:
// the GPU compositor's plane-slot pool and sprite pool. The plane and sprite passes write through this, so
// they run the same against the GPU renderer and against a recording stand-in.

#include <array>
#include <cstdint>
#include <span>

#include "common/error.hpp"

namespace vl::present {

// Pool slots: 0-3 the captures of banks A-D, 4 this pass's smoothed capture, 5-12 the planes of engine x 4 + BG.
inline constexpr uint32_t slot_count = 13;
inline constexpr uint32_t first_plane_slot = 5;
// The content width in console pixels of each pool slot, as the presenter keeps it.
using SlotWidths = std::array<uint32_t, slot_count>;

class SlotPools {
public:
    virtual ~SlotPools() = default;
    // Makes the pools for scale `s` when they are missing or were made for another scale (their contents
    // are then lost).
    virtual Result<void> compositor(uint32_t s) = 0;
    // Pixels one plane slot holds at scale 1 (0x40000, or 0x10000 on devices with small buffer limits);
    // valid after compositor().
    virtual uint32_t plane_slot_pixels() const = 0;
    // A plane picture (w s x h s words, RGB555 in the low 16 bits) into pool slot 5-12.
    virtual Result<void> put_slot(uint32_t s, uint32_t slot, std::span<const uint32_t> words) = 0;
    // A replaced sprite's picture (w s x h s words, bit 15 where opaque) for OAM index `oam` of `engine`.
    virtual Result<void> put_sprite(uint32_t s, uint32_t engine, uint32_t oam, uint32_t width,
                                    std::span<const uint32_t> words) = 0;
};

}  // namespace vl::present
