#include "gfx/texel.hpp"

#include <algorithm>

namespace vl::raster3d {

namespace {

// Channel value v / 31 for v = 0..31.
constexpr std::array<float, 32> unit5 = [] {
    std::array<float, 32> a{};
    for (int i = 0; i < 32; ++i) a[size_t(i)] = float(i) / 31.0f;
    return a;
}();

Texel rgb15(uint16_t c, float alpha = 1.0f) {
    return {true, {unit5[c & 31], unit5[(c >> 5) & 31], unit5[(c >> 10) & 31], alpha}};
}

// Sizes are powers of two, so the non-negative remainder is a mask of the two's-complement value.
int32_t wrap(int32_t c, int32_t size, bool repeat, bool flip) {
    if (repeat && flip) {
        int32_t m = int32_t(uint32_t(c) & uint32_t(2 * size - 1));
        return m >= size ? 2 * size - 1 - m : m;
    }
    if (repeat) return int32_t(uint32_t(c) & uint32_t(size - 1));
    return std::clamp(c, 0, size - 1);
}

Texel mix(const Texel& a, const Texel& b, float wa, float wb, float div) {
    Texel r{true, {0, 0, 0, 1}};
    for (int k = 0; k < 3; ++k) r.rgba[size_t(k)] = (wa * a.rgba[size_t(k)] + wb * b.rgba[size_t(k)]) / div;
    return r;
}

Texel compressed(const TexelMemory& mem, const Texture& tx, uint32_t s, uint32_t t) {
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

}  // namespace

uint16_t pal_color(const TexelMemory& mem, uint32_t offset) {
    return uint16_t(mem.palette_byte(offset) | mem.palette_byte(offset + 1) << 8);
}

Texture texture(uint32_t tp, uint32_t pb) {
    Texture tx;
    tx.format = (tp >> 26) & 7;
    tx.image = (tp & 0xFFFF) * 8;
    tx.palette = pb * 16;
    tx.palette4 = pb * 8;
    tx.width = 8 << ((tp >> 20) & 7);
    tx.height = 8 << ((tp >> 23) & 7);
    tx.repeat_s = tp & (1u << 16);
    tx.repeat_t = tp & (1u << 17);
    tx.flip_s = tp & (1u << 18);
    tx.flip_t = tp & (1u << 19);
    tx.transparent0 = tp & (1u << 29);
    return tx;
}

Texel sample(const TexelMemory& mem, const Texture& tx, int32_t s_in, int32_t t_in) {
    if (tx.format == 0) return {};
    const uint32_t s = uint32_t(wrap(s_in, tx.width, tx.repeat_s, tx.flip_s));
    const uint32_t t = uint32_t(wrap(t_in, tx.height, tx.repeat_t, tx.flip_t));
    const uint32_t n = s + t * uint32_t(tx.width);
    switch (tx.format) {
    case 1: {
        const uint8_t b = mem.image_byte(tx.image + n);
        const uint32_t a3 = b >> 5;
        const uint32_t a5 = a3 * 4 + a3 / 2;
        if (a5 == 0) return {};
        return rgb15(pal_color(mem, tx.palette + 2 * (b & 31)), unit5[a5]);
    }
    case 2: {
        const uint32_t i = (mem.image_byte(tx.image + n / 4) >> (2 * (n % 4))) & 3;
        if (i == 0 && tx.transparent0) return {};
        return rgb15(pal_color(mem, tx.palette4 + 2 * i));
    }
    case 3: {
        const uint32_t i = (mem.image_byte(tx.image + n / 2) >> (4 * (s % 2))) & 15;
        if (i == 0 && tx.transparent0) return {};
        return rgb15(pal_color(mem, tx.palette + 2 * i));
    }
    case 4: {
        const uint32_t i = mem.image_byte(tx.image + n);
        if (i == 0 && tx.transparent0) return {};
        return rgb15(pal_color(mem, tx.palette + 2 * i));
    }
    case 5: return compressed(mem, tx, s, t);
    case 6: {
        const uint8_t b = mem.image_byte(tx.image + n);
        const uint32_t a5 = b >> 3;
        if (a5 == 0) return {};
        return rgb15(pal_color(mem, tx.palette + 2 * (b & 7)), unit5[a5]);
    }
    default: {
        const uint32_t at = tx.image + 2 * n;
        const uint16_t c = uint16_t(mem.image_byte(at) | mem.image_byte(at + 1) << 8);
        if (!(c & 0x8000)) return {};
        return rgb15(c);
    }
    }
}

Texel texel(const TexelMemory& mem, uint32_t teximage_param, uint32_t pltt_base, int32_t s, int32_t t) {
    return sample(mem, texture(teximage_param, pltt_base), s, t);
}

}  // namespace vl::raster3d
