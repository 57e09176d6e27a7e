#pragma once
// Texture sampling: one texel of a console texture, read from the texture image and texture palette
// spaces, with the wrap rules, palette lookup and transparency of every format.

#include <array>
#include <cstdint>
#include <vector>

namespace vl {
class Vram;
}

namespace vl::raster3d {

// A flat copy of the texture image space (four 128 KiB slots) and of the texture palette space, taken
// once per draw. A byte outside the copied range, or that no bank covers, reads 0.
struct TexelMemory {
    static constexpr uint32_t image_size = 0x80000;
    static constexpr uint32_t palette_size = 0x18000;  // palette units 0..5 of 16 KiB

    std::vector<uint8_t> image = std::vector<uint8_t>(image_size);
    std::vector<uint8_t> palette = std::vector<uint8_t>(palette_size);

    uint8_t image_byte(uint32_t offset) const { return offset < image_size ? image[offset] : 0; }
    uint8_t palette_byte(uint32_t offset) const { return offset < palette_size ? palette[offset] : 0; }
};

struct Texel {
    bool present = false;
    std::array<float, 4> rgba{0, 0, 0, 0};
};

// Where a 4x4-compressed block at `block` (byte offset in the texture image space) keeps its palette
// word. Blocks in slots 2 and 3 add 0x1000, and the GPU renderer reads the very same address.
constexpr uint32_t compressed_index_offset(uint32_t block) {
    return 0x20000 + ((block >> 1) & 0xFFFE) + (block >= 0x40000 ? 0x1000u : 0u);
}

// The u16 at a byte offset of the texture palette space.
uint16_t pal_color(const TexelMemory& mem, uint32_t offset);

// The decoded fields of one texture parameter word and palette base, computed once per polygon.
struct Texture {
    uint32_t format = 0;
    uint32_t image = 0;     // byte offset in the image space
    uint32_t palette = 0;   // palette base x 16
    uint32_t palette4 = 0;  // palette base x 8, for the four-colour format
    int32_t width = 8, height = 8;
    bool repeat_s = false, repeat_t = false, flip_s = false, flip_t = false;
    bool transparent0 = false;
};

Texture texture(uint32_t teximage_param, uint32_t pltt_base);
Texel sample(const TexelMemory& mem, const Texture& tx, int32_t s, int32_t t);

// One texel at whole texel coordinates (any value); absent for format 0 and for transparent texels.
Texel texel(const TexelMemory& mem, uint32_t teximage_param, uint32_t pltt_base, int32_t s, int32_t t);

}  // namespace vl::raster3d
