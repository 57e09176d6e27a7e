#pragma once
// The working image of the texture cache and the upscaling filters: RGBA in 32-bit floats, with the wrap
// rules that tell a filter where texels outside the image come from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vl::texcache {

using Rgba = std::array<float, 4>;

// Leaves new elements uninitialised, so that a filter's output is first touched by the rows that fill it.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// How each axis continues past its edges: S is horizontal, T vertical.
struct Wrap {
    bool repeat_s = false;
    bool mirror_s = false;
    bool repeat_t = false;
    bool mirror_t = false;

    // The repeat and flip bits of a texture parameter word (16 repeat S, 17 repeat T, 18 flip S, 19 flip T).
    static Wrap of_param(uint32_t param);
    // Background planes repeat both ways without mirroring.
    static constexpr Wrap plane() { return {true, false, true, false}; }
};

// Coordinate i brought inside 0..n-1 (n > 0): mirrored repeat, plain repeat, or clamped when the axis does
// not repeat (mirror alone is ignored).
int32_t wrap(int32_t i, int32_t n, bool repeat, bool mirror);

struct Image {
    std::vector<Rgba, DefaultInitAllocator<Rgba>> pixels;  // row-major, top row first
    uint32_t width = 0;
    uint32_t height = 0;

    Image() = default;
    // A fully transparent black image.
    Image(uint32_t w, uint32_t h) : pixels(size_t(w) * h, Rgba{0, 0, 0, 0}), width(w), height(h) {}
    // An image whose pixels are all about to be written.
    static Image unfilled(uint32_t w, uint32_t h) {
        Image img;
        img.pixels.resize(size_t(w) * h);
        img.width = w;
        img.height = h;
        return img;
    }

    Rgba& at(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }
    const Rgba& at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }

    // Bleeds the colour of opaque texels into fully transparent ones (alpha stays 0), at most 8 texels
    // deep, so that filters do not pull dark fringes out of transparent areas.
    void fill_transparent(const Wrap& wrap);
};

// Each channel as the nearest of 0..255 of clamp(v, 0, 1) x 255, R, G, B, A per pixel.
std::vector<uint8_t> to_rgba8(const Image& image);

// A channel in 0..1 as the nearest integer of 0..max (halves away from zero). Inline: it runs for every
// pixel of a 3D layer at the resolution.
inline uint32_t quantise(float v, float max) {
    // NaN counts as 0, like any value below the range.
    const float c = (v > 0 ? (v < 1 ? v : 1.0f) : 0.0f) * max;
    // Nearest integer, halves up: c is small and not negative, so the whole part and the fraction are exact.
    const uint32_t whole = uint32_t(c);
    return whole + (c - float(whole) >= 0.5f ? 1 : 0);
}

}  // namespace vl::texcache
