// Polygon setup: drawing order, clipping, projection and facing.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gfx/poly_setup.hpp"
#include "support/gx_frames.hpp"

namespace {

using namespace vl;
using namespace vl::raster3d;
using test::clip_vertex;
using test::make_frame;
using test::make_poly;
using test::poly_attr;
using test::tex_param;

// A small front-facing triangle whose top reaches clip y = top; `tag` goes into its palette base.
Poly tagged(double top, uint32_t attr, uint32_t tex, uint32_t tag) {
    return make_poly({clip_vertex(-0.1, top - 0.2), clip_vertex(0.1, top - 0.2), clip_vertex(0, top)}, attr, tex, tag);
}

std::vector<uint32_t> order_of(const PreparedFrame& p) {
    std::vector<uint32_t> out;
    for (const Prepared& q : p.polys) out.push_back(q.poly->pltt_base);
    return out;
}

TEST(PolySetup, OpaqueFirstThenTranslucentSortedByHeight) {
    struct Class {
        uint32_t alpha, format;
        bool translucent;
    };
    for (const Class c : {Class{31, 6, true}, Class{0, 2, false}, Class{31, 0, false}, Class{31, 1, true},
                          Class{30, 0, true}, Class{1, 7, true}, Class{0, 5, false}}) {
        EXPECT_EQ(is_translucent(make_poly({}, poly_attr(c.alpha), tex_param(c.format))), c.translucent)
            << c.alpha << " " << c.format;
    }

    const Frame f = make_frame({
        tagged(0.0, poly_attr(16), 0, 1),           // translucent, low
        tagged(0.5, poly_attr(31), 0, 2),           // opaque
        tagged(0.9, poly_attr(16), 0, 3),           // translucent, highest
        tagged(0.5, poly_attr(31), tex_param(1), 4), // translucent by format, middle
        tagged(0.5, poly_attr(10), 0, 5),           // same height as 4: keeps submission order
        tagged(-0.5, poly_attr(0), 0, 6),           // alpha 0 counts as opaque
    });
    EXPECT_EQ(order_of(prepare(f, 1)), (std::vector<uint32_t>{2, 6, 3, 4, 5, 1}));

    Frame kept = f;
    kept.swap_param = 1;
    EXPECT_EQ(order_of(prepare(kept, 1)), (std::vector<uint32_t>{2, 6, 1, 3, 4, 5}));
}

TEST(PolySetup, ClippingAgainstEachPlaneInterpolatesEveryAttribute) {
    // One vertex pokes through plane k by 1 (distance -1), the other two sit inside at distance 1:
    // each crossing lies halfway along its edge.
    struct Plane {
        const char* name;
        Vertex out;
        Vertex in1, in2;
    };
    auto v = [](double x, double y, double z, double s, double r) { return Vertex{x, y, z, 1, s, 0, r, 0, 0}; };
    const std::vector<Plane> planes = {
        {"x >= -w", v(-2, 0, 0, 0, 0), v(0, -0.5, 0, 8, 31), v(0, 0.5, 0, 8, 31)},
        {"x <= w", v(2, 0, 0, 0, 0), v(0, 0.5, 0, 8, 31), v(0, -0.5, 0, 8, 31)},
        {"y >= -w", v(0, -2, 0, 0, 0), v(0.5, 0, 0, 8, 31), v(-0.5, 0, 0, 8, 31)},
        {"y <= w", v(0, 2, 0, 0, 0), v(-0.5, 0, 0, 8, 31), v(0.5, 0, 0, 8, 31)},
        {"z >= -w", v(0, 0, -2, 0, 0), v(0.5, 0, 0, 8, 31), v(-0.5, 0.5, 0, 8, 31)},
        {"z <= w", v(0, 0, 2, 0, 0), v(0.5, 0, 0, 8, 31), v(-0.5, 0.5, 0, 8, 31)},
    };
    for (const Plane& p : planes) {
        const Frame f = make_frame({make_poly({p.out, p.in1, p.in2})});
        const PreparedFrame r = prepare(f, 1);
        ASSERT_EQ(r.polys.size(), 1u) << p.name;
        const auto vs = r.vertices_of(r.polys[0]);
        ASSERT_EQ(vs.size(), 4u) << p.name;
        // The two inside vertices stay; the two new ones carry the halfway attributes.
        int halfway = 0;
        for (const ScreenVertex& sv : vs)
            if (sv.s == 4 && std::fabs(sv.r - 0.5f) < 1e-6f) ++halfway;
        EXPECT_EQ(halfway, 2) << p.name;
    }

    // Entirely beyond the far plane, or with no vertex left after a plane: dropped.
    const Frame far = make_frame({make_poly({clip_vertex(0, 0, 2), clip_vertex(1, 0, 3), clip_vertex(0, 1, 1.5)})});
    EXPECT_TRUE(prepare(far, 1).polys.empty());
}

TEST(PolySetup, ProjectionThroughTheViewportAndDepth) {
    const Frame f = make_frame({make_poly({clip_vertex(-1, 1, 0.5), clip_vertex(-1, -1, -1), clip_vertex(1, -1, 1)})});
    const PreparedFrame r = prepare(f, 1);
    ASSERT_EQ(r.polys.size(), 1u);
    const auto v = r.vertices_of(r.polys[0]);
    EXPECT_EQ(v[0].x, 0);
    EXPECT_EQ(v[0].y, 0);
    EXPECT_EQ(v[1].y, 192);
    EXPECT_EQ(v[2].x, 256);
    EXPECT_EQ(v[0].depth, 0.75f);
    EXPECT_EQ(v[1].depth, 0.0f);
    EXPECT_EQ(v[2].depth, 1.0f);
    EXPECT_EQ(v[0].r, 1.0f);

    // Scale multiplies the pixel grid; a viewport moves and shrinks it; w replaces z for depth.
    Frame g = make_frame({make_poly({clip_vertex(-2, 2, 0, 0, 0, 2), clip_vertex(-1, -1, 0), clip_vertex(1, -1, 0)})},
                         2);
    g.viewport = {64, 32, 127, 95};  // 64 x 64 pixels, bottom at y 32 up from the screen's bottom
    const PreparedFrame s = prepare(g, 2);
    ASSERT_EQ(s.polys.size(), 1u);
    const auto w = s.vertices_of(s.polys[0]);
    EXPECT_EQ(w[0].x, 64 * 2);
    EXPECT_EQ(w[0].y, (192 - 96) * 2);
    EXPECT_EQ(w[2].x, 128 * 2);
    EXPECT_EQ(w[2].y, (192 - 32) * 2);
    EXPECT_EQ(w[0].depth, 2.0f);
    EXPECT_EQ(w[0].w, 2.0f);

    // A vertex on the boundary with w = 0 survives clipping and is projected with w = 1e-9.
    const Frame z = make_frame({make_poly({clip_vertex(0, 0, 0, 0, 0, 0), clip_vertex(1, -1, 0), clip_vertex(-1, -1, 0)})});
    const PreparedFrame zr = prepare(z, 1);
    ASSERT_EQ(zr.polys.size(), 1u);
    EXPECT_EQ(zr.vertices_of(zr.polys[0])[0].w, 1e-9f);
}

TEST(PolySetup, FacingKeepsOnlyEnabledFaces) {
    const Vertex a = clip_vertex(-0.5, -0.5), b = clip_vertex(0.5, -0.5), c = clip_vertex(0, 0.5);
    struct Case {
        std::vector<Vertex> vs;
        uint32_t face_bits;
        bool kept;
    };
    const std::vector<Case> cases = {
        {{a, b, c}, 0x80, true},   // front (counter-clockwise in clip space)
        {{a, b, c}, 0x40, false},
        {{a, c, b}, 0x40, true},   // back
        {{a, c, b}, 0x80, false},
        {{a, a, b}, 0x40, true},   // degenerate: drawn only with the back bit
        {{a, a, b}, 0x80, false},
        {{a, b, c}, 0x00, false},
    };
    for (const Case& k : cases) {
        const Frame f = make_frame({make_poly(k.vs, (31u << 16) | k.face_bits)});
        EXPECT_EQ(prepare(f, 1).polys.size(), k.kept ? 1u : 0u) << k.face_bits;
    }
}

}  // namespace
