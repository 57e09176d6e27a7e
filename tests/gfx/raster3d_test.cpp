// The software rasteriser: depth, perspective, shading, alpha, blending, edges, layers and bands.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "gfx/raster3d.hpp"
#include "support/gx_frames.hpp"

namespace {

using namespace vl;
using namespace vl::raster3d;
using test::clip_vertex;
using test::make_frame;
using test::make_poly;
using test::poly_attr;
using test::screen_rect;
using test::tex_param;

// Renders small hand-built scenes and compares the resulting colour, depth and id planes with
// values worked out by hand. A test fills a DrawInputs with registers and texels, builds a Frame
// of polygons with the support helpers and passes both to render, which makes a Target for the
// full picture and calls draw on it. Pixels come back through px and are compared by expect_rgba,
// or the target is reduced to 15-bit words by layer or layer_aa. No mutable state passes between
// tests, but some loops reuse one DrawInputs and must set its registers before every render.
constexpr uint32_t blend = 8, alpha_test = 4, highlight = 2, edges = 0x20;
// These two are bits of the polygon attribute word and go in as the last argument of poly_attr,
// while the constants above belong in regs.control. All are plain uint32_t, so the compiler won't
// notice a mix-up.
constexpr uint32_t depth_equal = 1u << 14, translucent_depth = 1u << 11;

// Red sits in the low five bits. Channels are not masked, so they must stay within 0..31 or they
// spill into the next one. rgb(31, 0, 10) gives 0x281F; bit 15 stays clear, and callers that need
// it OR in 0x8000.
uint16_t rgb(uint32_t r, uint32_t g, uint32_t b) { return uint16_t(r | g << 5 | b << 10); }

// The clear word is composed by the callers: 15-bit colour at the bottom, alpha from bit 16,
// polygon id from bit 24. The default of 0 therefore means alpha 0, so an undrawn pixel can be
// told from a drawn one by its alpha.
std::unique_ptr<DrawInputs> inputs(uint32_t control = 0, uint32_t clear = 0) {
    auto in = std::make_unique<DrawInputs>();
    in->regs.control = control;
    in->regs.clear = clear;
    return in;
}

// A direct-colour 8 x 8 texture at image offset `image`, every texel `c` (with bit 15).
void fill_direct(TexelMemory& m, uint32_t image, uint16_t c) {
    // Two bytes per texel, low byte first, so 128 bytes are written from `image` on.
    for (uint32_t i = 0; i < 64; ++i) {
        m.image[image + 2 * i] = uint8_t(c);
        m.image[image + 2 * i + 1] = uint8_t(c >> 8);
    }
}

// Takes the polygon by value, so the caller's copy keeps its colours. Equal corners make the
// colour flat, and a test may then probe any covered pixel. Channels run from 0 to 31 but may be
// fractional or beyond the range, which the toon cases use.
Poly coloured(Poly p, double r, double g, double b) {
    for (Vertex& v : p.corner) v.r = r, v.g = g, v.b = b;
    return p;
}

// The band starts at row 0 and holds all 192 * scale rows, so it is the whole picture. Options are
// given when the target is made, not at the draw.
Target render(const DrawInputs& in, const Frame& f, RenderOptions o = {}, uint64_t scale = 1) {
    Target t = Target::band(256 * scale, 0, 192 * scale, o);
    t.draw(in, f);
    return t;
}

// Returns a copy, so it may be called on the temporary that render returns. The plane is row-major
// with four floats per pixel; nothing checks the range of x and y.
std::array<float, 4> px(const Target& t, uint64_t x, uint64_t y) {
    const float* p = &t.colour[(y * t.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The tolerance is needed because fractions of 31 have no exact float value. A failure prints all
// four channels, since one wrong channel alone seldom tells which rule went wrong.
void expect_rgba(const std::array<float, 4>& got, const std::array<float, 4>& want, const char* what) {
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], 1e-5) << what << " channel " << k << " got " << got[0] << " " << got[1] << " "
                                           << got[2] << " " << got[3];
}

TEST(Raster3d, EmptyFrameIsTheClearColourAndLayerFollowsItsAlpha) {
    const uint32_t clear = rgb(31, 0, 10) | 16u << 16 | 5u << 24;
    const Target t = render(*inputs(0, clear), make_frame({}));
    expect_rgba(px(t, 100, 100), {1, 0, 10 / 31.0f, 16 / 31.0f}, "clear");
    // Untouched depth is the largest float, so an ordinary depth passes the strict test against
    // it.
    EXPECT_EQ(t.depth[0], std::numeric_limits<float>::max());
    EXPECT_EQ(t.opaque_id[0], 5);
    const auto layer = t.layer();
    // Alpha 16 / 31 only decides bit 15 here; the colour is not scaled by it. With clear alpha 0,
    // as in the next check, the whole word is 0 and the clear colour is dropped.
    EXPECT_EQ(layer[0], 0x8000 | rgb(31, 0, 10));
    EXPECT_EQ(render(*inputs(0, rgb(31, 0, 10)), make_frame({})).layer()[5], 0);
}

TEST(Raster3d, AlphaZeroAndShadowPolygonsDrawNothing) {
    // The second attribute argument is the polygon mode, and 3 is the shadow mode. The rectangle
    // covers the whole picture, so comparing the entire colour plane with an empty render would
    // show a single stray pixel.
    for (const uint32_t attr : {poly_attr(0), poly_attr(31, 3)}) {
        const Target t = render(*inputs(), make_frame({screen_rect(0, 0, 256, 192, 0, attr)}));
        EXPECT_EQ(t.colour, render(*inputs(), make_frame({})).colour) << attr;
        EXPECT_EQ(t.depth[1000], std::numeric_limits<float>::max());
    }
}

TEST(Raster3d, DepthTestStrictAndEqual) {
    const Poly red = coloured(screen_rect(0, 0, 64, 64, 0.2), 31, 0, 0);
    const Poly green = coloured(screen_rect(0, 0, 64, 64, 0.2), 0, 31, 0);
    // The step of 0.0001 in z lies well inside the 0.001 tolerance and the 0.01 step of the next
    // polygon well outside it, so neither case hangs on rounding in the depth calculation.
    const Poly green_eq = coloured(screen_rect(0, 0, 64, 64, 0.2001, poly_attr(31, 0, 0, depth_equal)), 0, 31, 0);
    const Poly green_far_eq = coloured(screen_rect(0, 0, 64, 64, 0.21, poly_attr(31, 0, 0, depth_equal)), 0, 31, 0);
    const Poly blue_near = coloured(screen_rect(0, 0, 64, 64, 0.1), 0, 0, 31);
    struct Case {
        const char* name;
        std::vector<Poly> polys;
        std::array<float, 4> want;
    };
    // The order in the vector is the drawing order. The last two cases use the same pair both ways
    // round, so the nearer polygon has to win by depth and not by position.
    const std::vector<Case> cases = {
        {"same depth: first stays", {red, green}, {1, 0, 0, 1}},
        {"equal test within 0.001 draws over", {red, green_eq}, {0, 1, 0, 1}},
        {"equal test beyond 0.001 fails", {red, green_far_eq}, {1, 0, 0, 1}},
        {"nearer draws over", {red, blue_near}, {0, 0, 1, 1}},
        {"farther fails", {blue_near, red}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        Frame f = make_frame({});
        f.polys = c.polys;
        expect_rgba(px(render(*inputs(), f), 32, 32), c.want, c.name);
    }
}

TEST(Raster3d, AttributesArePerspectiveCorrect) {
    // Far right corner at w = 3, red only there.
    Vertex a = clip_vertex(-1, -1), b = clip_vertex(3, -3, 0, 0, 0, 3), c = clip_vertex(-1, 1);
    // With the other corners black, the red channel of a pixel is exactly the weight of corner b.
    for (Vertex* v : {&a, &b, &c}) v->r = v->g = v->b = 0;
    b.r = 31;
    const Target t = render(*inputs(), make_frame({make_poly({a, b, c})}));
    // Screen: a (0, 192), b (256, 192), c (0, 0). Pixel (127, 190) at its centre.
    const double x = 127.5, y = 190.5;
    // Screen weights are about b0 = 0.494, b1 = 0.498 and b2 = 0.008. Dividing each by its
    // corner's w and normalising gives 0.166 / 0.668 = 0.249, half of the 0.498 that linear
    // interpolation would give.
    const double b1 = x / 256, b2 = (192 - y) / 192, b0 = 1 - b1 - b2;
    const double want = (b1 / 3) / (b0 + b1 / 3 + b2);
    EXPECT_NEAR(px(t, 127, 190)[0], want, 1e-4);
    EXPECT_LT(want, b1 - 0.2);  // far from the screen-linear value
    EXPECT_NEAR(t.depth[190 * 256 + 127], 0.5, 1e-6);  // z = 0 everywhere
}

TEST(Raster3d, ShadingModes) {
    // Texture colour (16, 8, 31) / 31; vertex colour (31, 15.5, 0) / 31; polygon alpha 31 or 15.
    const uint16_t texc = 0x8000 | rgb(16, 8, 31);
    const float tr = 16 / 31.0f, tg = 8 / 31.0f, tb = 1;
    const float vr = 1, vg = 0.5f;
    auto in = inputs();
    fill_direct(in->tex, 0, texc);
    // Red rises and green falls with the index, so the result shows which toon entry was read.
    for (uint32_t i = 0; i < 32; ++i) in->regs.toon[i] = rgb(i, 31 - i, 0);
    // Only vertex red varies, because it is what selects the toon entry. Green 15.5 and blue 0
    // stay fixed, so a result that picked its entry from another channel would differ.
    auto rect = [](uint32_t mode, uint32_t alpha, uint32_t tex, double r) {
        return coloured(screen_rect(0, 0, 64, 64, 0, poly_attr(alpha, mode), tex, 0, 0, 8, 8), r, 15.5, 0);
    };
    const uint32_t direct = tex_param(7, 0, 0, 0, 3u << 16);
    struct Case {
        const char* name;
        uint32_t control;
        Poly poly;
        RenderOptions options;
        std::array<float, 4> want;
    };
    const float t16 = 16 / 31.0f;  // toon entry 16 when vr = 16.5 / 31 (truncated)
    // In the highlight case vertex red scales all three texture channels before the toon colour is
    // added: red is 16/31 * 16.5/31 + 16/31, about 0.79. Smooth toon at 16.5 lies halfway between
    // entries 16 and 17, so green is the mean of 15 and 14. Red 40 is past the table and is held
    // at entry 31.
    const std::vector<Case> cases = {
        {"modulate", 0, rect(0, 31, direct, 31), {}, {vr * tr, vg * tg, 0, 1}},
        {"modulate untextured", 0, rect(0, 31, 0, 31), {}, {vr, vg, 0, 1}},
        {"decal", 0, rect(1, 31, direct, 31), {}, {tr, tg, tb, 1}},
        {"decal untextured is white", 0, rect(1, 31, 0, 31), {}, {1, 1, 1, 1}},
        {"toon", 0, rect(2, 31, direct, 16.5), {}, {tr * t16, tg * (1 - t16), 0, 1}},
        {"highlight", highlight, rect(2, 31, direct, 16.5), {},
         {std::min(tr * 16.5f / 31 + t16, 1.0f), std::min(tg * 16.5f / 31 + (1 - t16), 1.0f), std::min(tb * 16.5f / 31, 1.0f), 1}},
        {"smooth toon", 0, rect(2, 31, 0, 16.5), RenderOptions{.smooth_toon = true},
         {16.5f / 31, 14.5f / 31, 0, 1}},
        {"smooth toon at the top entry", 0, rect(2, 31, 0, 40), RenderOptions{.smooth_toon = true}, {1, 0, 0, 1}},
        {"translucent modulate keeps polygon alpha", 0, rect(0, 15, 0, 31), {}, {vr, vg, 0, 15 / 31.0f}},
    };
    for (const Case& c : cases) {
        // All cases share these inputs, so the control word is set every time; otherwise the
        // highlight bit would carry over into the toon cases after it.
        in->regs.control = c.control;
        expect_rgba(px(render(*in, make_frame({c.poly}), c.options), 20, 20), c.want, c.name);
    }
}

TEST(Raster3d, AlphaTestAndBlending) {
    const Poly under = coloured(screen_rect(0, 0, 64, 64, 0.5), 0, 0, 31);
    auto over = [](uint32_t alpha, double z, uint32_t extra = 0) {
        return coloured(screen_rect(0, 0, 64, 64, z, poly_attr(alpha, 0, 1, extra)), 31, 0, 0);
    };
    const float a = 10 / 31.0f;
    struct Case {
        const char* name;
        uint32_t control;
        uint8_t ref;
        std::vector<Poly> polys;
        uint32_t clear;
        std::array<float, 4> want;
    };
    // The alpha test is strict: 10 passes a reference of 9 but not one of 10. Blending weighs the
    // new red by 10/31 and the old blue by 21/31, and the result keeps alpha 1. Where the clear
    // alpha is 0 the green clear colour must not leak in, so the polygon is stored with its own
    // alpha.
    const std::vector<Case> cases = {
        {"alpha above the reference passes", alpha_test, 9, {over(10, 0)}, 0, {1, 0, 0, a}},
        {"alpha equal to the reference fails", alpha_test, 10, {over(10, 0)}, 0, {0, 0, 0, 0}},
        {"no alpha test without the control bit", 0, 31, {over(10, 0)}, 0, {1, 0, 0, a}},
        {"blended over an opaque pixel", blend, 0, {under, over(10, 0)}, 0, {a, 0, 1 - a, 1}},
        {"no blending without the control bit", 0, 0, {under, over(10, 0)}, 0, {1, 0, 0, a}},
        {"over a clear alpha of 0 it is written as is", blend, 0, {over(10, 0)}, rgb(0, 31, 0), {1, 0, 0, a}},
        {"blends over the clear colour", blend, 0, {over(10, 0)}, rgb(0, 31, 0) | 31u << 16, {a, 1 - a, 0, 1}},
    };
    for (const Case& c : cases) {
        auto in = inputs(c.control, c.clear);
        in->regs.alpha_ref = c.ref;
        Frame f = make_frame({});
        f.polys = c.polys;
        // Off the quad's diagonal, which both of its triangles draw.
        expect_rgba(px(render(*in, f), 40, 20), c.want, c.name);
    }

    // A translucent polygon writes depth only with bit 11: a later translucent one behind it is hidden then.
    auto in = inputs(blend, 9u << 24);
    // At z 0.3 green lies in front of the opaque polygon at 0.5 and behind the translucent one at
    // 0. It therefore passes the depth test unless the translucent polygon wrote its depth, and
    // any green in the pixel shows which happened.
    const Poly green_behind = coloured(screen_rect(0, 0, 64, 64, 0.3, poly_attr(20, 0, 2)), 0, 31, 0);
    for (const bool writes : {false, true}) {
        const Frame f = make_frame({under, over(10, 0, writes ? translucent_depth : 0), green_behind}, 1);
        const Target t = render(*in, f);
        EXPECT_EQ(px(t, 40, 20)[1] > 0, !writes) << writes;
        EXPECT_EQ(t.opaque_id[20 * 256 + 40], 0) << "translucent pixels leave the id of the opaque one";
        EXPECT_EQ(t.opaque_id[100 * 256 + 100], 9) << "the clear id";
    }
}

TEST(Raster3d, TransparentTexelsLeaveThePixelAlone) {
    // An opaque blue clear colour tells an untouched pixel from one drawn black, which is what
    // index 0 would give from its zero palette entry.
    auto in = inputs(0, rgb(0, 0, 31) | 31u << 16);
    // 16-colour 8 x 8 texture: column 0 index 0, the rest index 1.
    for (uint32_t i = 0; i < 32; ++i) in->tex.image[i] = 0x11;
    // The low nibble is the left texel, so 0x10 puts index 0 in column 0 and index 1 in column 1.
    // A row takes four bytes.
    for (uint32_t r = 0; r < 8; ++r) in->tex.image[r * 4] = 0x10;
    in->tex.palette[2] = 0xFF;
    in->tex.palette[3] = 0x7F;
    const uint32_t tex = tex_param(3, 0, 0, 0, 1u << 29);
    const Target t = render(*in, make_frame({screen_rect(0, 0, 8, 8, 0, poly_attr(31), tex, 0, 0, 8, 8)}));
    expect_rgba(px(t, 0, 3), {0, 0, 1, 1}, "index 0 untouched");
    // A transparent texel must not write depth either, or it would hide polygons drawn later
    // behind it.
    EXPECT_EQ(t.depth[3 * 256], std::numeric_limits<float>::max());
    expect_rgba(px(t, 1, 3), {1, 1, 1, 1}, "index 1 drawn");
}

TEST(Raster3d, BilinearFilteringWeighsPresentTaps) {
    auto in = inputs();
    // A3I5 8 x 8 texture: column 0 opaque white (index 1), the rest transparent (alpha 0).
    for (uint32_t r = 0; r < 8; ++r) in->tex.image[r * 8] = 1 | 7 << 5;
    in->tex.palette[2] = 0xFF;
    in->tex.palette[3] = 0x7F;
    // 256-colour texture at 0x1000: columns 0-3 index 1, columns 4-7 index 0 (transparent with bit 29).
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 4; ++c) in->tex.image[0x1000 + r * 8 + c] = 1;
    const RenderOptions filtered{.filtering = true};
    // One screen pixel per texel: screen pixel x samples at s = x + 0.5, so u = x.
    // s = 1.0 -> u = 0.5: half of column 0 (opaque) and half of column 1 (transparent).
    auto one_column = [&](uint32_t tex, double s0) {
        return render(*in, make_frame({screen_rect(0, 0, 8, 8, 0, poly_attr(31), tex, s0, 0, s0 + 8, 8)}), filtered);
    };
    const Target a = one_column(tex_param(1), 0.5);
    EXPECT_NEAR(px(a, 0, 3)[3], 0.5f, 1e-5);  // between column 0 and 1
    // Alpha is averaged over both taps, but colour only over the present one. Were the absent tap
    // counted as black, red would come out as 0.5 and leave a dark fringe.
    EXPECT_NEAR(px(a, 0, 3)[0], 1.0f, 1e-5);
    const uint32_t pal256 = tex_param(4, 0, 0, 0x1000, 1u << 29);
    // Screen pixel x of the 256-colour texture samples at u = s0 + x.
    const Target b = one_column(pal256, 3.0);
    EXPECT_EQ(px(b, 0, 3)[3], 1.0f);  // u = 3: column 3 alone
    EXPECT_EQ(px(b, 1, 3)[3], 0.0f);  // u = 4: column 4 alone, transparent: left alone
    // In this format the weights of the present taps decide between drawn and not drawn. At u =
    // 3.5 column 3 weighs 0.5, which is just enough; at 3.75 it weighs 0.25 and the pixel is
    // dropped.
    const Target c = one_column(pal256, 3.5);
    EXPECT_EQ(px(c, 0, 3)[3], 1.0f);  // half present: drawn, alpha 1 for this format
    const Target d = one_column(pal256, 3.75);
    EXPECT_EQ(px(d, 0, 3)[3], 0.0f);  // a quarter present: below 0.5
}

TEST(Raster3d, EdgeMarkingWithinTheOutlineRadius) {
    auto in = inputs(edges, 63u << 24);
    // The edge colour is picked by the id divided by 8, so id 17 uses entry 2. The back polygon's
    // id 9 uses entry 1, which stays unset and would not pass for blue if that polygon were
    // marked.
    in->regs.edge[2] = rgb(31, 31, 0);  // ids 16..23
    const Poly back = coloured(screen_rect(0, 0, 256, 192, 0.5, poly_attr(31, 0, 9)), 0, 0, 31);
    const Poly front = coloured(screen_rect(64, 64, 128, 128, 0.1, poly_attr(31, 0, 17)), 31, 0, 0);
    for (const uint64_t outline : {0u, 1u, 2u}) {
        const Target t = render(*in, make_frame({back, front}), RenderOptions{.outline = outline});
        // An outline of 0 behaves like 1. With 2, columns 64 and 65 are marked.
        const uint64_t r = std::max<uint64_t>(outline, 1);
        for (uint64_t x = 62; x < 70; ++x) {
            const bool inside = x >= 64, marked = inside && x < 64 + r;
            const auto p = px(t, x, 96);
            if (marked)
                expect_rgba(p, {1, 1, 0, 1}, "marked");
            else if (inside)
                expect_rgba(p, {1, 0, 0, 1}, "inside");
            else
                expect_rgba(p, {0, 0, 1, 1}, "behind is never marked: its neighbour is nearer");
        }
    }
    // No marks without the control bit; the cleared background with another id marks the border.
    expect_rgba(px(render(*inputs(0, 63u << 24), make_frame({front})), 64, 96), {1, 0, 0, 1}, "off");
    // A new edge colour, so that this check can't be confused with the yellow marks above. With no
    // back polygon the front one borders on cleared pixels, whose id is 63.
    in->regs.edge[2] = rgb(0, 31, 0);
    const Target alone = render(*in, make_frame({front}));
    expect_rgba(px(alone, 64, 96), {0, 1, 0, 1}, "border to the clear colour");
    expect_rgba(px(alone, 96, 96), {1, 0, 0, 1}, "interior");
}

TEST(Raster3d, LayersSampleBlockCentresAndCoverage) {
    auto in = inputs();
    const Poly p = coloured(screen_rect(0, 0, 1, 1, 0), 31, 0, 0);  // one console pixel
    const Target t = render(*in, make_frame({p}), {}, 2);  // 512 x 384: covers 2 x 2
    const auto layer = t.layer();
    EXPECT_EQ(layer[0], 0x8000 | rgb(31, 0, 0));
    EXPECT_EQ(layer[1], 0);

    // Four by two pixels make two blocks at a factor of 2. The colour plane is filled by hand, so
    // the averaging is tested apart from the rasteriser.
    Target aa = Target::band(4, 0, 2, {});
    // Indices 0, 1 and 4 are three pixels of the left block; its fourth keeps alpha 0. Coverage is
    // 3/4 of 16, so 12. The mean red is (1 + 0.5 + 0) / 3 = 0.5, taken over the covered pixels
    // only; dividing by four would give 0.375.
    for (const auto& [i, r] : std::vector<std::pair<int, float>>{{0, 1}, {1, 0.5f}, {4, 0}}) {
        aa.colour[size_t(i) * 4 + 0] = r;
        aa.colour[size_t(i) * 4 + 3] = 1;
    }
    const LayerAa l = aa.layer_aa(2);
    ASSERT_EQ(l.words.size(), 2u);
    EXPECT_EQ(l.coverage[0], 12);
    EXPECT_EQ(l.words[0], 0x8000 | rgb(16, 0, 0));  // mean 0.5 x 31 = 15.5 rounds away from zero
    EXPECT_EQ(l.coverage[1], 0);
    EXPECT_EQ(l.words[1], 0);
    // A target smaller than one block gives no words rather than a partial block.
    EXPECT_EQ(Target::band(1, 0, 1, {}).layer_aa(2).words.size(), 0u);

    // A width of 300 is no whole multiple of the layer's 256 columns, and a factor of 0 has no
    // block size; both must throw.
    EXPECT_THROW((void)Target::band(300, 0, 192, {}).layer(), BrokenInvariant);
    EXPECT_THROW((void)aa.layer_aa(0), BrokenInvariant);
}

TEST(Raster3d, BandsDrawTheSameAsOnePiece) {
    auto in = inputs(blend | edges, rgb(3, 4, 5) | 31u << 16 | 7u << 24);
    fill_direct(in->tex, 0, 0x8000 | rgb(20, 10, 5));
    Frame f = make_frame({});
    // The strides scatter the rectangles over the bands without random numbers, and some run past
    // the picture: i = 6 spans x from 222 to 258. Later ones are nearer, so they pass the depth
    // test where they overlap, and every third is translucent, which makes the result depend on
    // drawing order.
    for (int i = 0; i < 40; ++i) {
        const double x = (i * 37) % 230, y = (i * 53) % 170;
        const uint32_t alpha = i % 3 == 0 ? 18 : 31;
        f.polys.push_back(coloured(screen_rect(x, y, x + 30 + i % 7, y + 25, 0.9 - i * 0.01,
                                               poly_attr(alpha, i % 2, uint32_t(i)), tex_param(7, 0, 0, 0, 3u << 16),
                                               0, 0, 16, 16),
                                   31, 20, 10));
    }
    for (const uint64_t scale : {2u, 3u, 4u}) {
        const RenderOptions o{.outline = 2};
        Target banded = Target::band(256 * scale, 0, 192 * scale, o);
        banded.draw(*in, f);
        Target whole = Target::band(256 * scale, 0, 192 * scale, o);
        whole.draw_polys(*in, f);
        // draw_polys skips edge marking; compare the planes it shares with an unmarked banded draw.
        auto no_edges = inputs(blend, in->regs.clear);
        // The new inputs start without the texture filled above, so the texel memory is copied;
        // otherwise the two renders would sample different texels.
        no_edges->tex = in->tex;
        Target banded_plain = Target::band(256 * scale, 0, 192 * scale, o);
        banded_plain.draw(*no_edges, f);
        // Compared exactly, not within a tolerance: a pixel must get the same bits whatever band
        // it is drawn in, so its arithmetic may not depend on where the band starts.
        EXPECT_EQ(banded_plain.colour, whole.colour) << scale;
        EXPECT_EQ(banded_plain.depth, whole.depth) << scale;
        EXPECT_EQ(banded_plain.opaque_id, whole.opaque_id) << scale;
        EXPECT_NE(banded.colour, banded_plain.colour) << "edges were marked";

        // A band target of its own holds the same rows.
        const uint64_t rows = (192 * scale + 15) / 16;
        Target band = Target::band(256 * scale, 5 * rows, rows, o);
        band.draw_polys(*no_edges, f);
        // The depth plane has one float per pixel, so this is a plain pixel index: at scale 2, 5 *
        // 24 * 512 = 61440. The colour plane would need four times that.
        const size_t at = 5 * rows * 256 * scale;
        EXPECT_TRUE(std::equal(band.depth.begin(), band.depth.end(), whole.depth.begin() + ptrdiff_t(at)));
    }
}

TEST(Raster3d, EdgeMarkingReachesAcrossBandBorders) {
    // 512 x 384 is drawn in bands of 24 rows. A near polygon over the top rows and a far one behind the
    // whole picture: exactly the outline's rows of the near one above their border are marked, wherever
    // the border falls and however far the outline reaches into other bands.
    auto in = inputs(edges, 63u << 24);
    in->regs.edge[2] = rgb(31, 31, 0);  // ids 16..23
    const Poly back = coloured(screen_rect(0, 0, 256, 192, 0.5, poly_attr(31, 0, 9)), 0, 0, 31);
    // Row 48 falls on a border between bands and row 40 inside the band of rows 24 to 47.
    for (const uint64_t border : {48u, 40u}) {
        const Poly front =
            coloured(screen_rect(0, 0, 256, double(border) / 2, 0.1, poly_attr(31, 0, 17)), 31, 0, 0);
        // The radii go from one row through exactly one band of 24 to more than the near polygon's
        // height. At 100 all of its rows are marked.
        for (const uint64_t outline : {1u, 3u, 24u, 30u, 100u}) {
            const Target t = render(*in, make_frame({back, front}), RenderOptions{.outline = outline}, 2);
            for (uint64_t y = 0; y < 384; ++y) {
                // Written as a sum because the values are unsigned: border - outline would wrap
                // round when the outline is the larger. For border 48 and outline 3, rows 45 to 47
                // are marked. Row 0 stays plain at small radii, so the edge of the picture itself
                // is no border.
                const bool near = y < border, marked = near && y + outline >= border;
                const auto p = px(t, 300, y);
                const std::array<float, 4> want = marked ? std::array<float, 4>{1, 1, 0, 1}
                                                  : near ? std::array<float, 4>{1, 0, 0, 1}
                                                         : std::array<float, 4>{0, 0, 1, 1};
                ASSERT_EQ(p, want) << "border " << border << " outline " << outline << " row " << y;
            }
        }
    }
}

TEST(Raster3d, QuadsLeaveNoHoleAlongTheirDiagonal) {
    // The two triangles of a quad share its diagonal, and a pixel on it belongs to both: none inside the
    // quad may be left out by the pair. These quads (console pixels, y down) once left one pixel of the
    // diagonal undrawn at the scale given.
    struct Case {
        uint64_t scale;
        std::array<std::array<double, 2>, 4> corners;
    };
    const std::vector<Case> cases = {
        {2, {{{-41.625, 66}, {-33.25, 50.25}, {15.375, 10}, {222.25, 79.125}}}},
        {2, {{{266.625, 177.875}, {133.25, 286.875}, {-7.75, 232.875}, {104.125, 66.875}}}},
        {4, {{{57.625, 248.875}, {50.625, 242.625}, {133.875, 74}, {288.375, 129.125}}}},
        {4, {{{168.125, 179.375}, {0.75, 101.375}, {-2.75, 57.375}, {257.25, 9.625}}}},
    };
    for (const Case& c : cases) {
        std::vector<Vertex> vs;
        // Turns console pixels into clip space with w = 1: x 0..256 becomes -1..1, and y is
        // flipped. (-33.25, 50.25) becomes about (-1.26, 0.477), so corners outside the picture
        // also put clipping to work.
        for (const auto& [x, y] : c.corners) vs.push_back(clip_vertex(x / 128 - 1, 1 - y / 96));
        const Target t = render(*inputs(), make_frame({make_poly(vs)}), {}, c.scale);
        // The quad's outline in target pixels; pixels closer than 0.01 to it are not judged.
        std::array<std::array<double, 2>, 4> p{};
        for (size_t k = 0; k < 4; ++k)
            p[k] = {c.corners[k][0] * double(c.scale), c.corners[k][1] * double(c.scale)};
        uint64_t inside = 0, holes = 0;
        for (uint64_t y = 0; y < t.height; ++y)
            for (uint64_t x = 0; x < t.width; ++x) {
                // Pixels are judged at their centres. This px hides the helper of the same name
                // inside the loop, so the colour plane is indexed directly below.
                const double px = double(x) + 0.5, py = double(y) + 0.5;
                bool in = true;
                for (size_t k = 0; k < 4 && in; ++k) {
                    const auto& a = p[k];
                    const auto& b = p[(k + 1) % 4];
                    // The cross product of edge and offset, divided by the edge's length, is the
                    // signed distance to the edge in target pixels. It is positive inside for the
                    // corner order used in the table; a quad listed the other way round would have
                    // no inside pixels.
                    const double ex = b[0] - a[0], ey = b[1] - a[1];
                    in = (ex * (py - a[1]) - ey * (px - a[0])) / std::hypot(ex, ey) >= 0.01;
                }
                if (!in) continue;
                ++inside;
                // The clear alpha is 0, so a pixel without positive alpha was not drawn. The
                // negated comparison counts a NaN as a hole too.
                if (!(t.colour[(y * t.width + x) * 4 + 3] > 0)) ++holes;
            }
        // Without this check, a quad with no judged pixels would pass the hole count for nothing.
        EXPECT_GT(inside, 1000u) << c.corners[0][0];
        EXPECT_EQ(holes, 0u) << c.corners[0][0];
    }
}

}  // namespace

namespace {

TEST(Raster3d, WildVerticesStayInsideTheTarget) {
    // NaN, infinite and huge coordinates, and w of every sign, at 256 and in bands: nothing is written
    // outside the planes (the sanitizers watch) and nothing is drawn from a NaN position.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Among these, w = 1e-12 sends x = -1 to -1e12 after the divide, far beyond integer pixel
    // ranges, and the last triangle has w = -1 at all corners.
    const std::vector<std::vector<Vertex>> polys = {
        {clip_vertex(nan, 0), clip_vertex(1, 0), clip_vertex(0, 1)},
        {clip_vertex(0, 0, 0, 0, 0, nan), clip_vertex(1, 0), clip_vertex(0, 1)},
        {clip_vertex(-inf, -1), clip_vertex(inf, -1), clip_vertex(0, inf)},
        {clip_vertex(-1e30, -1e30), clip_vertex(1e30, -1e30), clip_vertex(0, 1e30, 0, 1e30, -1e30)},
        {clip_vertex(-1, -1, 0, 1e9, 1e9, 1e-12), clip_vertex(1, -1, 0, -1e9, -1e9, 1e-12), clip_vertex(0, 1, 0, nan, inf, 1e-12)},
        {clip_vertex(0, 0, 0, 0, 0, -1), clip_vertex(1, 0, 0, 0, 0, -1), clip_vertex(0, 1, 0, 0, 0, -1)},
    };
    auto in = vl::raster3d::DrawInputs{};
    for (uint32_t i = 0; i < 0x100; ++i) in.tex.image[i] = uint8_t(i);
    for (const auto& vs : polys) {
        for (const uint32_t tex : {0u, tex_param(3, 7, 7), tex_param(5, 0, 0, 0, 3u << 16)}) {
            const Frame f = make_frame({make_poly(vs, poly_attr(31), tex)});
            for (const uint64_t scale : {1u, 2u})
                for (const bool filtering : {false, true}) {
                    // Filtering reads neighbouring texels as well, so wild coordinates are tried
                    // with and without it. The layer call then converts whatever colours are left
                    // to integer words.
                    Target t = render(in, f, RenderOptions{.filtering = filtering}, scale);
                    const auto layer = t.layer();
                    EXPECT_EQ(layer.size(), 256u * 192u);
                }
        }
    }
    // A NaN position draws nothing at all.
    const Target t = render(in, make_frame({make_poly(polys[0])}));
    // The whole depth plane is compared, so one pixel covered by the NaN triangle would fail, even
    // if its colour happened to match the clear colour.
    EXPECT_EQ(t.depth, std::vector<float>(256 * 192, std::numeric_limits<float>::max()));
}

}  // namespace
