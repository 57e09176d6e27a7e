#pragma once
// Whole pictures of one engine's current state for the presenter: a text BG's whole plane, the content keys
// the asset index names that plane by, a BG described in words, and the images of the plain tiled objects.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gfx/ppu_scan.hpp"

namespace vl {
class Ram;
}

namespace vl::ppu {

// A text BG's whole plane: 256 or 512 pixels each way, RGB555 with bit 15 set where opaque, 0 elsewhere.
struct Plane {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> colours;  // row-major
};

// One object's image, unflipped: RGB555 with bit 15 set where opaque, 0 elsewhere.
struct SpriteImage {
    uint32_t width = 0, height = 0;
    uint32_t oam = 0;  // OAM index 0-127
    std::vector<uint16_t> colours;  // row-major
};

// BG n's plane, when it is an enabled text BG that is not engine A's 3D layer.
std::optional<Plane> plane(const Ram& ram, Engine engine, int n);

// FNV-1a 64 of the first 512 bytes of BG n's screen data and of the first 256 bytes of its character data,
// when it is an enabled text BG.
std::optional<std::pair<uint64_t, uint64_t>> plane_refs(const Ram& ram, Engine engine, int n);

// BG n in words: "off", "3D", "text 512x256, 16 colours", "direct-colour bitmap 256x256", "affine tiles, scaled", ...
std::string bg_kind(const Ram& ram, Engine engine, int n);

// The images of the engine's normal and semi-transparent tiled objects that are neither affine nor hidden,
// in OAM order, on screen or not; none while objects are off.
std::vector<SpriteImage> obj_images(const Ram& ram, Engine engine);

}  // namespace vl::ppu
