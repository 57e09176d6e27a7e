/*
 * Turns a swapped frame into screen-space polygons ready to draw. prepare_into first fixes the
 * drawing order, opaque before translucent, then takes each polygon through clipping, projection
 * to scaled pixels and culling by facing. Survivors share one vertex array, and each Prepared
 * entry holds its range there and a pointer to its source polygon. The frame's polygon list must
 * therefore stay alive and unmoved while the result is used.
 */
#include "gfx/poly_setup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vl::raster3d {

namespace {

// Lower bound for w before dividing, so a zero or negative w cannot cause a division by zero or
// flip signs.
constexpr double min_w = 1e-9;

// Signed distance of v inside clip plane `plane` (0..5: w+x, w-x, w+y, w-y, w+z, w-z).
double distance(const Vertex& v, int plane) {
    switch (plane) {
    case 0: return v.w + v.x;
    case 1: return v.w - v.x;
    case 2: return v.w + v.y;
    case 3: return v.w - v.y;
    case 4: return v.w + v.z;
    default: return v.w - v.z;
    }
}

Vertex lerp(const Vertex& a, const Vertex& b, double t) {
    // Interpolation happens in clip space, before the division by w, so texture coordinates and
    // colours at a cut stay correct in perspective.
    auto l = [t](double p, double q) { return p + (q - p) * t; };
    return {l(a.x, b.x), l(a.y, b.y), l(a.z, b.z), l(a.w, b.w), l(a.s, b.s),
            l(a.t, b.t), l(a.r, b.r), l(a.g, b.g), l(a.b, b.b)};
}

// Clips `in` against the six planes; the result is left in `in`.
void clip(std::vector<Vertex>& in, std::vector<Vertex>& out) {
    // A polygon inside every plane comes out of the walk unchanged.
    const bool inside = std::all_of(in.begin(), in.end(), [](const Vertex& v) {
        for (int plane = 0; plane < 6; ++plane)
            if (!(distance(v, plane) >= 0)) return false;
        return true;
    });
    if (inside) return;
    for (int plane = 0; plane < 6; ++plane) {
        out.clear();
        const size_t n = in.size();
        for (size_t i = 0; i < n; ++i) {
            const Vertex& a = in[i];
            const Vertex& b = in[(i + 1) % n];
            const double da = distance(a, plane), db = distance(b, plane);
            if (da >= 0) {
                out.push_back(a);
                // The edge leaves the plane here. With da = 3 and db = -1 the cut lies at 3 / 4 of
                // the way from a to b; the signs differ, so the divisor is not zero.
                if (db < 0) out.push_back(lerp(a, b, da / (da - db)));
            } else if (db >= 0) {
                out.push_back(lerp(a, b, da / (da - db)));
            }
        }
        // The output becomes the next plane's input, which is also why the final result ends up in
        // `in`.
        in.swap(out);
        if (in.empty()) return;
    }
}

// Highest point of the polygon on screen, as y / w over its unclipped vertices.
double sort_key(const Poly& p) {
    double key = std::numeric_limits<double>::lowest();
    for (const Vertex& v : p.vertices()) {
        const double q = v.y / std::max(v.w, min_w);
        // Skipping NaN keeps the keys comparable, which the sort needs for a consistent order.
        if (std::isnan(q)) continue;
        key = std::max(key, q);
    }
    return key;
}

}  // namespace

bool is_translucent(const Poly& poly) {
    const uint32_t alpha = (poly.polygon_attr >> 16) & 31;
    const uint32_t format = (poly.teximage_param >> 26) & 7;
    // Alpha 0 counts as opaque here, like 31; texture formats 1 and 6 make the polygon translucent
    // whatever its alpha.
    return !(alpha == 0 || alpha == 31) || format == 1 || format == 6;
}

void prepare_into(const Frame& frame, float scale, PreparedFrame& out) {
    // Clearing keeps the vectors' storage, so a caller that passes the same object each frame
    // avoids most allocations.
    out.polys.clear();
    out.vertices.clear();
    out.order.clear();

    // Opaque polygons first in submission order, then the translucent ones.
    const bool keep_order = frame.swap_param & 1;
    const bool w_depth = frame.swap_param & 2;
    const size_t n = frame.polys.size();
    for (size_t i = 0; i < n; ++i)
        if (!is_translucent(frame.polys[i])) out.order.emplace_back(0.0, uint32_t(i));
    const size_t opaque = out.order.size();
    for (size_t i = 0; i < n; ++i)
        if (is_translucent(frame.polys[i]))
            out.order.emplace_back(keep_order ? 0.0 : sort_key(frame.polys[i]), uint32_t(i));
    if (!keep_order)
        // Descending key; equal keys keep submission order.
        std::sort(out.order.begin() + ptrdiff_t(opaque), out.order.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });

    const double x1 = frame.viewport[0], y1 = frame.viewport[1];
    const double x2 = frame.viewport[2], y2 = frame.viewport[3];
    for (const auto& [key, index] : out.order) {
        const Poly& poly = frame.polys[index];
        out.clip_a.assign(poly.vertices().begin(), poly.vertices().end());
        clip(out.clip_a, out.clip_b);
        if (out.clip_a.size() < 3) continue;

        const uint32_t first = uint32_t(out.vertices.size());
        for (const Vertex& v : out.clip_a) {
            const double w = std::max(v.w, min_w);
            // Without w depth, z / w from -1..1 is mapped to 0..1.
            const double depth = w_depth ? w : (v.z / w + 1) / 2;
            const double px = x1 + (x2 - x1 + 1) * (v.x / w + 1) / 2;
            // Clip space points up and the screen down, so y is flipped. With a viewport of
            // 0..191, y / w = 1 gives row 0 and y / w = 0 gives row 96.
            const double py = 192 - (y1 + (y2 - y1 + 1) * (v.y / w + 1) / 2);
            out.vertices.push_back(ScreenVertex{float(v.s), float(v.t), float(px) * scale, float(py) * scale,
                                                float(depth), float(w), float(v.r) / 31, float(v.g) / 31,
                                                float(v.b) / 31});
        }
        const uint32_t count = uint32_t(out.vertices.size()) - first;

        float area = -0.0f;
        for (uint32_t i = 0; i < count; ++i) {
            const ScreenVertex& a = out.vertices[first + i];
            const ScreenVertex& b = out.vertices[first + (i + 1) % count];
            // Shoelace sum, twice the signed area. With y pointing down, a negative sum means the
            // corners run counter-clockwise as seen on screen.
            area += a.x * b.y - a.y * b.x;
        }
        // Attribute bit 7 keeps the negative facing and bit 6 the other, which includes polygons
        // of zero area.
        const bool keep = area < 0 ? (poly.polygon_attr & 0x80) != 0 : (poly.polygon_attr & 0x40) != 0;
        if (!keep) {
            // A culled polygon's vertices are removed again, so the array holds only ranges that
            // some entry uses.
            out.vertices.resize(first);
            continue;
        }
        out.polys.push_back(Prepared{&poly, first, count});
    }
}

PreparedFrame prepare(const Frame& frame, float scale) {
    PreparedFrame out;
    prepare_into(frame, scale, out);
    return out;
}

}  // namespace vl::raster3d
