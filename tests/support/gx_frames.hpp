#pragma once
// Builders of geometry-engine frames and polygons in clip space, for the polygon setup and rasteriser tests,
// and of the command lists a game sends to the geometry engine.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "gfx/gx.hpp"

namespace vl::test {

// Polygon attribute word: both faces drawn, the given alpha (0..31), mode and id.
constexpr uint32_t poly_attr(uint32_t alpha, uint32_t mode = 0, uint32_t id = 0, uint32_t extra = 0) {
    return 0xC0 | (mode & 3) << 4 | (alpha & 31) << 16 | (id & 63) << 24 | extra;
}

// Texture parameter word of a texture at image offset `image` (bytes, multiple of 8).
constexpr uint32_t tex_param(uint32_t format, uint32_t width_log = 0, uint32_t height_log = 0, uint32_t image = 0,
                             uint32_t flags = 0) {
    return (image / 8) | (width_log & 7) << 20 | (height_log & 7) << 23 | (format & 7) << 26 | flags;
}

// A vertex at clip x, y, z with w = 1, white, texture coordinates s, t.
constexpr Vertex clip_vertex(double x, double y, double z = 0, double s = 0, double t = 0, double w = 1) {
    return Vertex{x, y, z, w, s, t, 31, 31, 31};
}

Poly make_poly(const std::vector<Vertex>& vertices, uint32_t attr = poly_attr(31), uint32_t tex = 0,
               uint32_t pltt = 0);

// A frame with the initial viewport (0, 0, 255, 191).
Frame make_frame(std::initializer_list<Poly> polys, uint32_t swap_param = 0);

// A rectangle of the screen (pixels of 256 x 192, y down) as a quad at depth z (clip), facing the viewer,
// with texture coordinates (s0, t0) at its top left and (s1, t1) at its bottom right.
Poly screen_rect(double x0, double y0, double x1, double y1, double z, uint32_t attr = poly_attr(31),
                 uint32_t tex = 0, double s0 = 0, double t0 = 0, double s1 = 0, double t1 = 0, uint32_t pltt = 0);

// The benchmarks' busy scene: `count` rectangles of 5 to 11 pixels a side with a repeating 32 x 32
// sixteen-colour texture (image 0, palette 0), scattered over the screen at random depths, one in six
// translucent, drawn from `rng` (whose state moves on), with the initial viewport.
Frame scattered_rects(std::mt19937& rng, int count = 2048);

// A command list as the game hands it to the command FIFO: the ids of up to four commands packed into one
// word, low byte first, followed by those commands' parameter words in order.
class GxList {
public:
    GxList& add(uint8_t id, std::initializer_list<uint32_t> params = {});
    // The packed words, with zero words after them up to a multiple of `align` words (the FIFO skips a zero
    // word between commands).
    std::vector<uint32_t> words(size_t align = 1) const;

private:
    std::vector<std::pair<uint8_t, std::vector<uint32_t>>> commands_;
};

// Parameter words in the engine's fixed-point formats, rounded to nearest: a 20.12 number; two 4.12 halves (x
// low); three 10-bit 1.9 fractions (normals and light directions, x lowest, 1 taken as the largest fraction);
// texture coordinates in sixteenths of a texel (s low).
constexpr int32_t fixed_point(double v, double one) { return int32_t(v * one + (v < 0 ? -0.5 : 0.5)); }
constexpr uint32_t fx12(double v) { return uint32_t(fixed_point(v, 4096)); }
constexpr uint32_t xy16(double x, double y) { return (fx12(x) & 0xFFFF) | fx12(y) << 16; }
constexpr uint32_t dir10(double x, double y, double z) {
    auto f = [](double v) { return uint32_t(std::min(fixed_point(v, 512), 511)) & 0x3FF; };
    return f(x) | f(y) << 10 | f(z) << 20;
}
constexpr uint32_t texcoord(double s, double t) {
    return (uint32_t(fixed_point(s, 16)) & 0xFFFF) | uint32_t(fixed_point(t, 16)) << 16;
}

}  // namespace vl::test
