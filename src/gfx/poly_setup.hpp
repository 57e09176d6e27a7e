#pragma once
// Polygon setup shared by the CPU rasteriser and the GPU renderer: drawing order, clipping against the
// clip volume, projection into the target's pixel grid, depth choice and facing.

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/gx.hpp"

namespace vl::raster3d {

// One prepared vertex.
struct ScreenVertex {
    float s = 0, t = 0;  // texels
    float x = 0, y = 0;  // pixels of the target, y growing downwards
    float depth = 0;     // compared by the depth test; smaller is nearer
    float w = 0;         // at least 1e-9
    float r = 0, g = 0, b = 0;  // 0..1
};

// One polygon ready to draw: its source polygon and `count` vertices from `first` on, drawn as a fan.
struct Prepared {
    const Poly* poly = nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
};

// The polygons of one frame in drawing order. Borrows the frame's polygons. Its buffers are reused when
// the same value is prepared again.
struct PreparedFrame {
    std::vector<Prepared> polys;
    std::vector<ScreenVertex> vertices;

    std::span<const ScreenVertex> vertices_of(const Prepared& p) const {
        return {vertices.data() + p.first, p.count};
    }

    // Scratch of the sort and the clipper, kept to spare allocations from frame to frame.
    std::vector<std::pair<double, uint32_t>> order;
    std::vector<Vertex> clip_a, clip_b;
};

// `scale` is the target's size relative to 256 x 192.
PreparedFrame prepare(const Frame& frame, float scale);
void prepare_into(const Frame& frame, float scale, PreparedFrame& out);

// True when a triangle's three corners have one colour, which both renderers then use as it is: an
// interpolated colour may land a rounding step away from it, and the toon entry is taken by truncation.
inline bool same_colour(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
    return a.r == b.r && a.r == c.r && a.g == b.g && a.g == c.g && a.b == b.b && a.b == c.b;
}

// True when the polygon belongs to the translucent pass.
bool is_translucent(const Poly& poly);

}  // namespace vl::raster3d
