/*
 * Turns screen rectangles and vertex lists into clip-space polygons, gathers polygons into frames,
 * and packs command lists into words. screen_rect() converts pixels and hands four corners to
 * make_poly(); scattered_rects() calls it in a loop with values drawn from the caller's generator.
 * GxList stands apart: add() queues commands in order, and words() packs them without changing the
 * list.
 */
#include "support/gx_frames.hpp"

#include <algorithm>

namespace vl::test {

Poly make_poly(const std::vector<Vertex>& vertices, uint32_t attr, uint32_t tex, uint32_t pltt) {
    Poly p;
    for (const Vertex& v : vertices) p.corner[p.count++] = v;
    p.polygon_attr = attr;
    p.teximage_param = tex;
    p.pltt_base = pltt;
    return p;
}

Frame make_frame(std::initializer_list<Poly> polys, uint32_t swap_param) {
    Frame f;
    f.polys = polys;
    f.viewport = {0, 0, 255, 191};
    f.swap_param = swap_param;
    return f;
}

Poly screen_rect(double x0, double y0, double x1, double y1, double z, uint32_t attr, uint32_t tex, double s0,
                 double t0, double s1, double t1, uint32_t pltt) {
    // Pixel 0 maps to clip -1 and 256 to 1, so x = 64 gives -0.5; y is turned over, so y = 48
    // gives 0.5.
    auto cx = [](double x) { return x / 128.0 - 1; };
    auto cy = [](double y) { return 1 - y / 96.0; };
    // Top left, bottom left, bottom right, top right: this winding is what makes the quad face the
    // viewer.
    return make_poly({clip_vertex(cx(x0), cy(y0), z, s0, t0), clip_vertex(cx(x0), cy(y1), z, s0, t1),
                      clip_vertex(cx(x1), cy(y1), z, s1, t1), clip_vertex(cx(x1), cy(y0), z, s1, t0)},
                     attr, tex, pltt);
}

Frame scattered_rects(std::mt19937& rng, int count) {
    Frame frame;
    std::uniform_real_distribution<double> u(0, 1);
    const uint32_t tex = tex_param(3, 2, 2, 0, 3u << 16);
    for (int i = 0; i < count; ++i) {
        // The order of the draws fixes the scene a seed gives; one more draw here would change the
        // rest of it.
        const double w = 5 + 6 * u(rng), h = 5 + 6 * u(rng);
        const double x = u(rng) * (256 - w), y = u(rng) * (192 - h);
        const uint32_t alpha = i % 6 == 0 ? 20 : 31;
        frame.polys.push_back(screen_rect(x, y, x + w, y + h, u(rng) * 1.8 - 0.9,
                                          poly_attr(alpha, 0, uint32_t(i) & 63), tex, 0, 0, 32, 32));
    }
    frame.viewport = {0, 0, 255, 191};
    return frame;
}

GxList& GxList::add(uint8_t id, std::initializer_list<uint32_t> params) {
    commands_.emplace_back(id, params);
    return *this;
}

std::vector<uint32_t> GxList::words(size_t align) const {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < commands_.size(); i += 4) {
        // The last group may be short: a fifth command gets an id word of its own, with zeros
        // above the low byte.
        const size_t n = std::min<size_t>(4, commands_.size() - i);
        uint32_t ids = 0;
        for (size_t k = 0; k < n; ++k) ids |= uint32_t(commands_[i + k].first) << (8 * k);
        out.push_back(ids);
        for (size_t k = 0; k < n; ++k) {
            const std::vector<uint32_t>& params = commands_[i + k].second;
            out.insert(out.end(), params.begin(), params.end());
        }
    }
    while (align > 1 && out.size() % align) out.push_back(0);
    return out;
}

}  // namespace vl::test
