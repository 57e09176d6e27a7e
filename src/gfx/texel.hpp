#pragma once
// Texture sampling: one texel of a console texture, read from the texture image and texture palette
// spaces, with the wrap rules, palette lookup and transparency of every format.

#include <algorithm>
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
inline uint16_t pal_color(const TexelMemory& mem, uint32_t offset) {
    if (offset < TexelMemory::palette_size - 1)
        return uint16_t(mem.palette[offset] | mem.palette[offset + 1] << 8);
    return uint16_t(mem.palette_byte(offset) | mem.palette_byte(offset + 1) << 8);
}

// The decoded fields of one texture parameter word and palette base, computed once per polygon.
struct Texture {
    uint32_t format = 0;
    uint32_t image = 0;     // byte offset in the image space
    uint32_t palette = 0;   // palette base x 16
    uint32_t palette4 = 0;  // palette base x 8, for the four-colour format
    int32_t width = 8, height = 8;
    bool repeat_s = false, repeat_t = false, flip_s = false, flip_t = false;
    bool transparent0 = false;
    // The same wrap rules as masks: a coordinate is ANDed with `mask`, mirrored when it has a `mirror`
    // bit, then clamped (a no-op for repeating axes).
    uint32_t mask_s = ~0u, mask_t = ~0u;
    uint32_t mirror_s = 0, mirror_t = 0;
};

Texture texture(uint32_t teximage_param, uint32_t pltt_base);

namespace texel_detail {

// Channel value v / 31 for v = 0..31.
constexpr std::array<float, 32> unit5 = [] {
    std::array<float, 32> a{};
    for (int i = 0; i < 32; ++i) a[size_t(i)] = float(i) / 31.0f;
    return a;
}();

[[gnu::always_inline]] inline Texel rgb15(uint16_t c, float alpha = 1.0f) {
    return {true, {unit5[c & 31], unit5[(c >> 5) & 31], unit5[(c >> 10) & 31], alpha}};
}

// Sizes are powers of two, so the non-negative remainder is a mask of the two's-complement value, and a
// mirrored repeat turns the upper half of each period of 2 x size around.
[[gnu::always_inline]] inline int32_t wrap(int32_t c, int32_t size, uint32_t mask, uint32_t mirror) {
    uint32_t m = uint32_t(c) & mask;
    if (m & mirror) m = uint32_t(2 * size - 1) - m;
    return std::clamp(int32_t(m), 0, size - 1);
}

inline Texel mix(const Texel& a, const Texel& b, float wa, float wb, float div) {
    Texel r{true, {0, 0, 0, 1}};
    for (int k = 0; k < 3; ++k) r.rgba[size_t(k)] = (wa * a.rgba[size_t(k)] + wb * b.rgba[size_t(k)]) / div;
    return r;
}

inline Texel compressed(const TexelMemory& mem, const Texture& tx, uint32_t s, uint32_t t) {
    const uint32_t block = tx.image + 4 * ((t / 4) * (uint32_t(tx.width) / 4) + s / 4);
    const uint32_t code = (mem.image_byte(block + (t % 4)) >> (2 * (s % 4))) & 3;
    const uint32_t at = compressed_index_offset(block);
    const uint32_t pw = uint32_t(mem.image_byte(at)) | uint32_t(mem.image_byte(at + 1)) << 8;
    const uint32_t base = tx.palette + (pw & 0x3FFF) * 4;
    const uint32_t mode = pw >> 14;
    auto c = [&](uint32_t i) { return rgb15(pal_color(mem, base + 2 * i)); };
    switch (code) {
    case 0: return c(0);
    case 1: return c(1);
    case 2:
        if (mode == 1) return mix(c(0), c(1), 1, 1, 2);
        if (mode == 3) return mix(c(0), c(1), 5, 3, 8);
        return c(2);
    default:
        if (mode == 2) return c(3);
        if (mode == 3) return mix(c(0), c(1), 3, 5, 8);
        return {};
    }
}

}  // namespace texel_detail

// One texel of a texture of format `Format` (1..7); the rasteriser picks the format once per polygon so
// the per-pixel path has no format switch.
template <uint32_t Format>
[[gnu::always_inline]] inline Texel sample_as(const TexelMemory& mem, const Texture& tx, int32_t s_in, int32_t t_in) {
    static_assert(Format >= 1 && Format <= 7);
    const uint32_t s = uint32_t(texel_detail::wrap(s_in, tx.width, tx.mask_s, tx.mirror_s));
    const uint32_t t = uint32_t(texel_detail::wrap(t_in, tx.height, tx.mask_t, tx.mirror_t));
    const uint32_t n = s + t * uint32_t(tx.width);
    if constexpr (Format == 1) {
        const uint8_t b = mem.image_byte(tx.image + n);
        const uint32_t a3 = b >> 5;
        const uint32_t a5 = a3 * 4 + a3 / 2;
        if (a5 == 0) return {};
        return texel_detail::rgb15(pal_color(mem, tx.palette + 2 * (b & 31)), texel_detail::unit5[a5]);
    } else if constexpr (Format == 2) {
        const uint32_t i = (mem.image_byte(tx.image + n / 4) >> (2 * (n % 4))) & 3;
        if (i == 0 && tx.transparent0) return {};
        return texel_detail::rgb15(pal_color(mem, tx.palette4 + 2 * i));
    } else if constexpr (Format == 3) {
        const uint32_t i = (mem.image_byte(tx.image + n / 2) >> (4 * (s % 2))) & 15;
        if (i == 0 && tx.transparent0) return {};
        return texel_detail::rgb15(pal_color(mem, tx.palette + 2 * i));
    } else if constexpr (Format == 4) {
        const uint32_t i = mem.image_byte(tx.image + n);
        if (i == 0 && tx.transparent0) return {};
        return texel_detail::rgb15(pal_color(mem, tx.palette + 2 * i));
    } else if constexpr (Format == 5) {
        return texel_detail::compressed(mem, tx, s, t);
    } else if constexpr (Format == 6) {
        const uint8_t b = mem.image_byte(tx.image + n);
        const uint32_t a5 = b >> 3;
        if (a5 == 0) return {};
        return texel_detail::rgb15(pal_color(mem, tx.palette + 2 * (b & 7)), texel_detail::unit5[a5]);
    } else {
        const uint32_t at = tx.image + 2 * n;
        const uint16_t c = uint16_t(mem.image_byte(at) | mem.image_byte(at + 1) << 8);
        if (!(c & 0x8000)) return {};
        return texel_detail::rgb15(c);
    }
}

// Inline: the rasteriser calls it for every textured pixel.
[[gnu::always_inline]] inline Texel sample(const TexelMemory& mem, const Texture& tx, int32_t s_in, int32_t t_in) {
    switch (tx.format) {
    case 1: return sample_as<1>(mem, tx, s_in, t_in);
    case 2: return sample_as<2>(mem, tx, s_in, t_in);
    case 3: return sample_as<3>(mem, tx, s_in, t_in);
    case 4: return sample_as<4>(mem, tx, s_in, t_in);
    case 5: return sample_as<5>(mem, tx, s_in, t_in);
    case 6: return sample_as<6>(mem, tx, s_in, t_in);
    case 7: return sample_as<7>(mem, tx, s_in, t_in);
    default: return {};
    }
}

// One texel at whole texel coordinates (any value); absent for format 0 and for transparent texels.
Texel texel(const TexelMemory& mem, uint32_t teximage_param, uint32_t pltt_base, int32_t s, int32_t t);

}  // namespace vl::raster3d
