// Vertices, primitive assembly, texture coordinates, lighting and the three visibility tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "gfx/gx.hpp"

namespace {

using vl::Gx;
using W = std::vector<uint32_t>;

constexpr uint32_t one = 4096;

uint32_t s10(int v) { return uint32_t(v) & 0x3FF; }
uint32_t pack10(int x, int y, int z) { return s10(x) | s10(y) << 10 | s10(z) << 20; }
uint32_t halves(int lo, int hi) { return (uint32_t(lo) & 0xFFFF) | uint32_t(hi) << 16; }

// A vertex with x = i (so polygons can be read back by their x values).
void vtx(Gx& g, int i) { g.exec(0x23, W{halves(i * 512, 0), 0}); }  // x = i / 8

std::vector<std::vector<double>> polys_by_x(const Gx& g) {
    std::vector<std::vector<double>> out;
    for (const vl::Poly& p : g.polys) {
        std::vector<double> xs;
        for (const vl::Vertex& v : p.vertices()) xs.push_back(v.x * 8);
        out.push_back(xs);
    }
    return out;
}

TEST(GxVertex, EveryVertexFormDecodesItsCoordinates) {
    struct Case {
        uint8_t cmd;
        W words;
        std::array<double, 3> xyz;
    };
    // The previous vertex is (1, 2, 3).
    const std::vector<Case> cases = {
        {0x23, {halves(-one / 2, 2 * one), halves(3 * one / 4, 0x7FFF)}, {-0.5, 2, 0.75}},
        {0x24, {pack10(-512, 511, 64)}, {-8, 511.0 / 64, 1}},
        {0x25, {halves(one, -one)}, {1, -1, 3}},
        {0x26, {halves(one / 4, -2 * one)}, {0.25, 2, -2}},
        {0x27, {halves(-3 * one, one / 8)}, {1, -3, 0.125}},
        {0x28, {pack10(-512, 511, 1)}, {1 - 512.0 / 4096, 2 + 511.0 / 4096, 3 + 1.0 / 4096}},
    };
    for (const Case& c : cases) {
        Gx g;
        g.exec(0x23, W{halves(one, 2 * one), halves(3 * one, 0)});
        g.exec(c.cmd, c.words);
        EXPECT_EQ(g.last_vertex, c.xyz) << int(c.cmd);
        ASSERT_EQ(g.vertices.size(), 2u);
        const vl::Vertex& v = g.vertices[1];
        EXPECT_EQ((std::array<double, 4>{v.x, v.y, v.z, v.w}), (std::array<double, 4>{c.xyz[0], c.xyz[1], c.xyz[2], 1}))
            << int(c.cmd);
    }
}

TEST(GxVertex, VerticesPassThroughPositionThenProjection) {
    Gx g;
    g.exec(0x10, W{0});
    g.exec(0x1B, W{2 * one, 2 * one, 2 * one});  // proj: scale by 2
    g.exec(0x10, W{1});
    g.exec(0x1C, W{one, 0, 0});  // pos: translate x by 1
    g.exec(0x20, W{1 | 2 << 5 | 3 << 10});
    g.exec(0x23, W{halves(one, 0), 0});
    const vl::Vertex& v = g.vertices.back();
    EXPECT_EQ(v, (vl::Vertex{4, 0, 0, 1, 0, 0, 1, 2, 3}));  // (1 + 1) x 2
}

TEST(GxAssembly, PrimitivesOfEachKind) {
    struct Case {
        uint32_t prim;
        int count;
        std::vector<std::vector<double>> polys;
        size_t left;
    };
    const std::vector<Case> cases = {
        {0, 4, {{0, 1, 2}}, 1},
        {1, 5, {{0, 1, 2, 3}}, 1},
        {2, 5, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}, 2},
        {3, 6, {{0, 1, 3, 2}, {2, 3, 5, 4}}, 2},
    };
    for (const Case& c : cases) {
        Gx g;
        g.exec(0x29, W{0x001F00C0});
        g.exec(0x2A, W{0x11});
        g.exec(0x40, W{c.prim | 0xFC});
        g.exec(0x29, W{0});  // pending only: the latched word stays
        g.exec(0x2B, W{0xFFFF});
        for (int i = 0; i < c.count; ++i) vtx(g, i);
        EXPECT_EQ(polys_by_x(g), c.polys) << c.prim;
        EXPECT_EQ(g.vertices.size(), c.left) << c.prim;
        EXPECT_EQ(g.strip_count, uint64_t(c.count));
        EXPECT_EQ(g.polys.front().polygon_attr, 0x001F00C0u);
        EXPECT_EQ(g.polys.front().teximage_param, 0x11u);
        EXPECT_EQ(g.polys.front().pltt_base, 0x1FFFu);
    }

    // A begin command empties the buffer and restarts the strip parity.
    Gx g;
    g.exec(0x40, W{2});
    vtx(g, 0);
    vtx(g, 1);
    g.exec(0x40, W{2});
    vtx(g, 5);
    vtx(g, 6);
    vtx(g, 7);
    vtx(g, 8);
    EXPECT_EQ(polys_by_x(g), (std::vector<std::vector<double>>{{5, 6, 7}, {7, 6, 8}}));
}

TEST(GxTexcoord, TransformModes) {
    // Texture matrix: s scaled by 2, row 2 adds 32 to t, row 3 adds 16 to s; both take 1/16 in mode 1.
    auto with_tex = [](uint32_t mode) {
        Gx g;
        g.exec(0x10, W{3});
        W m(16, 0);
        m[0] = 2 * one, m[5] = one, m[10] = one, m[15] = one;
        m[9] = 32 * one;
        m[12] = 16 * one;
        g.exec(0x16, m);
        g.exec(0x10, W{1});
        g.exec(0x2A, W{mode << 30});
        g.exec(0x22, W{halves(32, -16)});  // s 2, t -1
        return g;
    };
    EXPECT_EQ(with_tex(0).texcoord, (std::array<double, 2>{2, -1}));
    EXPECT_EQ(with_tex(1).texcoord, (std::array<double, 2>{5, 1}));

    Gx g2 = with_tex(2);
    EXPECT_EQ(g2.texcoord, (std::array<double, 2>{2, -1}));  // stored as given until a normal comes
    g2.exec(0x21, W{pack10(256, 0, 0)});                      // n = (0.5, 0, 0)
    EXPECT_EQ(g2.texcoord, (std::array<double, 2>{2 + 1 + 0.5 * 2, -1}));

    Gx g3 = with_tex(3);
    EXPECT_EQ(g3.texcoord, (std::array<double, 2>{2, -1}));
    g3.exec(0x23, W{halves(one, 0), halves(one, 0)});  // x 1, z 1
    EXPECT_EQ(g3.vertices.back().s, 2 + 1 * 2 + 16);      // translation added whole
    EXPECT_EQ(g3.vertices.back().t, -1 + 1 * 32);

    Gx g0 = with_tex(0);
    g0.exec(0x23, W{0, 0});
    EXPECT_EQ(g0.vertices.back().s, 2);
}

TEST(GxLighting, NormalsAreLitByEnabledLights) {
    // Light 0 points into the screen; the normal faces it.
    auto setup = [](uint32_t latched, uint32_t pending, bool table) {
        Gx g;
        g.exec(0x32, W{pack10(0, 0, -512)});
        g.exec(0x33, W{31 | 31 << 5 | 31 << 10});
        g.exec(0x30, W{16 | 8u << 21});             // diffuse r 16, ambient g 8
        g.exec(0x31, W{31u << 10 | (table ? 0x8000u : 0) | (1u | 1u << 5 | 1u << 10) << 16});
        g.exec(0x29, W{latched});
        g.exec(0x40, W{0});
        g.exec(0x29, W{pending});
        g.exec(0x21, W{pack10(0, 0, 511)});
        return g.color;
    };
    const double d = 511.0 / 512;
    EXPECT_EQ(setup(0, 0, false), (vl::gx::Rgb{1, 1, 1}));  // no light: emission only
    const vl::gx::Rgb lit = setup(1, 0, false);
    EXPECT_DOUBLE_EQ(lit[0], 1 + 16 * d);
    EXPECT_DOUBLE_EQ(lit[1], 9);
    EXPECT_DOUBLE_EQ(lit[2], 31);  // 1 + 31 d^2 clamps
    EXPECT_EQ(setup(0, 1, false), lit);  // enabled only in the pending word
    EXPECT_EQ(setup(2, 0, false), (vl::gx::Rgb{1, 1, 1}));  // only light 1 is on, and it has no colour
    const vl::gx::Rgb zero_table = setup(1, 0, true);
    EXPECT_DOUBLE_EQ(zero_table[2], 1);

    // Light directions go through the vector matrix when they are set.
    Gx g;
    g.exec(0x10, W{2});
    g.exec(0x1A, W{0, one, 0, one, 0, 0, 0, 0, one});  // swap x and y
    g.exec(0x32, W{pack10(256, 0, 0) | 3u << 30});
    EXPECT_EQ(g.lights[3].direction, (vl::gx::Rgb{0, 0.5, 0}));

    // Material colour with bit 15 also sets the vertex colour.
    g.exec(0x30, W{5 | 6 << 5 | 7 << 10 | 0x8000});
    EXPECT_EQ(g.color, (vl::gx::Rgb{5, 6, 7}));
}

TEST(GxTests, BoxPositionAndVector) {
    struct Box {
        const char* name;
        W pos;  // 4x3 position matrix
        W box;
        bool visible;
    };
    const W ident{one, 0, 0, 0, one, 0, 0, 0, one, 0, 0, 0};
    // A 45-degree turn (scaled by sqrt 2) moved up and right: the diamond it makes lies beyond the
    // corner (1, 1), yet no single plane separates it from the view.
    const W diamond{one, one, 0, uint32_t(-int(one)), one, 0, 0, 0, one, 3 * one / 2, 3584, 0};
    const std::vector<Box> boxes = {
        {"left of the view", ident, {halves(-3 * one, 0), halves(0, one), halves(one, one)}, false},
        {"right of the view", ident, {halves(2 * one, 0), halves(0, one), halves(one, one)}, false},
        {"behind the far plane", ident, {halves(0, 0), halves(2 * one, one), halves(one, one)}, false},
        {"straddling", ident, {halves(-2 * one, -2 * one), halves(-2 * one, 4 * one), halves(4 * one, 4 * one)}, true},
        {"near a corner", diamond, {0, halves(0, 2560), halves(2560, 0)}, true},
    };
    for (const Box& b : boxes) {
        Gx g;
        g.exec(0x10, W{1});
        g.exec(0x17, b.pos);
        g.exec(0x70, b.box);
        EXPECT_EQ(g.box_result, b.visible) << b.name;
    }

    Gx g;
    g.exec(0x71, W{halves(one, 2 * one), halves(-3 * one, 0)});
    EXPECT_EQ(g.pos_result, (std::array<int32_t, 4>{4096, 8192, -12288, 4096}));
    g.exec(0x10, W{1});
    g.exec(0x1B, W{0x7FFFFFFF, 0x7FFFFFFF, one});
    g.exec(0x71, W{halves(0x7FFF, -0x8000), 0});
    EXPECT_EQ(g.pos_result, (std::array<int32_t, 4>{std::numeric_limits<int32_t>::max(),
                                                      std::numeric_limits<int32_t>::min(), 0, 4096}));

    struct Vec {
        W vec;  // 3x3 vector matrix
        uint32_t word;
        std::array<int16_t, 3> result;
    };
    const W vident{one, 0, 0, 0, one, 0, 0, 0, one};
    for (const Vec& c : {Vec{vident, pack10(511, 0, 0), {4088, 0, 0}},
                         Vec{vident, pack10(-512, 1, -1), {-4096, 8, -8}},
                         Vec{W{16 * one, 0, 0, 0, 16 * one, 0, 0, 0, one}, pack10(511, -512, 0), {32767, -32768, 0}}}) {
        Gx h;
        h.exec(0x10, W{2});
        h.exec(0x1A, c.vec);
        h.exec(0x72, W{c.word});
        EXPECT_EQ(h.vec_result, c.result);
    }
}

}  // namespace
