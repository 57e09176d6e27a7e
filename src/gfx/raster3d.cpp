#include "gfx/raster3d.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "common/error.hpp"
#include "common/guest_math.hpp"
#include "common/pools.hpp"

namespace vl::raster3d {

namespace {

constexpr float far_depth = std::numeric_limits<float>::max();
constexpr uint64_t band_count = 16;

using Rgb = std::array<float, 3>;

Rgb rgb15(uint32_t c) {
    return {float(c & 31) / 31.0f, float((c >> 5) & 31) / 31.0f, float((c >> 10) & 31) / 31.0f};
}

// Per-draw values shared by every polygon.
struct Shared {
    const TexelMemory* tex = nullptr;
    float alpha_ref = -1;
    bool blending = false;
    bool highlight = false;
    bool smooth_toon = false;
    std::array<Rgb, 32> toon{};
};

// The rows [row_lo, row_hi) of the picture that this pass may touch, and the target's planes.
struct Planes {
    float* colour;
    float* depth;
    uint8_t* id;
    int64_t width;
    int64_t first_row;
    int64_t row_lo, row_hi;
};

struct TexColour {
    bool present;
    Rgb rgb;
    float alpha;
};

// floor(v) saturated to the i32 range (NaN gives 0), without a call into the maths library.
[[gnu::always_inline]] inline int32_t floor_i32(float v) {
#if defined(__SSE__)
    // The truncating conversion gives INT32_MIN for NaN and every value out of range, so one test of its
    // result picks the rare path (which also serves -2^31 itself).
    const int32_t i = _mm_cvtt_ss2si(_mm_set_ss(v));
    if (i == std::numeric_limits<int32_t>::min()) return saturate_cast<int32_t>(v);
#else
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return saturate_cast<int32_t>(v);
    const int32_t i = int32_t(v);
#endif
    return float(i) > v ? i - 1 : i;
}

// The bilinear texture colour at (s, t) of a textured polygon.
TexColour filtered_colour(const TexelMemory& mem, const Texture& tex, float s, float t) {
    const float u = s - 0.5f, v = t - 0.5f;
    const float fi = std::floor(u), fj = std::floor(v);
    const float fu = u - fi, fv = v - fj;
    const int32_t i = floor_i32(u), j = floor_i32(v);
    const int32_t i1 = int32_t(int64_t(i) + 1 > INT32_MAX ? INT32_MAX : i + 1);
    const int32_t j1 = int32_t(int64_t(j) + 1 > INT32_MAX ? INT32_MAX : j + 1);
    const std::array<std::pair<float, Texel>, 4> taps{{
        {(1 - fu) * (1 - fv), sample(mem, tex, i, j)},
        {fu * (1 - fv), sample(mem, tex, i1, j)},
        {(1 - fu) * fv, sample(mem, tex, i, j1)},
        {fu * fv, sample(mem, tex, i1, j1)},
    }};
    Rgb sum{0, 0, 0};
    float a = 0;
    for (const auto& [weight, tx] : taps) {
        if (!tx.present) continue;
        const float wa = weight * tx.rgba[3];
        for (int k = 0; k < 3; ++k) sum[size_t(k)] += wa * tx.rgba[size_t(k)];
        a += wa;
    }
    const bool alpha_format = tex.format == 1 || tex.format == 6;
    if (!(a > 0 && (a >= 0.5f || alpha_format))) return {false, {}, 0};
    return {true, {sum[0] / a, sum[1] / a, sum[2] / a}, alpha_format ? a : 1.0f};
}

Rgb toon_colour(const Shared& sh, float vr) {
    const float f = vr * 31;
    if (!sh.smooth_toon) {
        const int32_t i = std::clamp(saturate_cast<int32_t>(f), 0, 31);
        return sh.toon[size_t(i)];
    }
    const float fc = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 31.0f);
    const int32_t i = int32_t(std::floor(fc));
    const int32_t j = std::min(i, 30) + 1;
    const Rgb& a = sh.toon[size_t(i)];
    const Rgb& b = sh.toon[size_t(j)];
    const float k = fc - float(i);
    return {a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k};
}

// fmin and fmax (a NaN loses to a number) without calls into the maths library.
float fmin_(float a, float b) { return a < b || b != b ? a : b; }
float fmax_(float a, float b) { return a > b || b != b ? a : b; }

// How a triangle reads its texture: not at all, the nearest texel of one fixed format, or filtered.
constexpr uint32_t untextured = 0;
constexpr uint32_t filtered = 8;

template <uint32_t TexMode, bool Flat, bool DepthEqual>
void draw_triangle(const Shared& sh, const PolyPlan& ps_in, const Planes& pl_in, const ScreenVertex& v0_in,
                   const ScreenVertex& v1_in, const ScreenVertex& v2_in) {
    // Local copies: the byte stores of the id plane could alias anything reached through a reference, and
    // would force every one of these to be read again for each pixel.
    const ScreenVertex v0 = v0_in, v1 = v1_in, v2 = v2_in;
    const PolyPlan ps = ps_in;
    const Planes pl = pl_in;
    float* __restrict colour_plane = pl.colour;
    float* __restrict depth_plane = pl.depth;
    uint8_t* __restrict id_plane = pl.id;
    const TexelMemory& tex = *sh.tex;
    const float alpha_ref = sh.alpha_ref;
    const bool blending = sh.blending;
    const float top = fmax_(fmin_(v0.y, fmin_(v1.y, v2.y)), float(pl.row_lo));
    const float bottom = fmin_(fmax_(v0.y, fmax_(v1.y, v2.y)), float(pl.row_hi - 1));
    const float left = fmax_(fmin_(v0.x, fmin_(v1.x, v2.x)), 0.0f);
    const float right = fmin_(fmax_(v0.x, fmax_(v1.x, v2.x)), float(pl.width - 1));
    const int64_t y_first = saturate_cast<int64_t>(top), y_last = saturate_cast<int64_t>(bottom);
    const int64_t x_first = saturate_cast<int64_t>(left), x_last = saturate_cast<int64_t>(right);
    if (y_first > y_last || x_first > x_last) return;

    const float e10x = v1.x - v0.x, e10y = v1.y - v0.y;
    const float e20x = v2.x - v0.x, e20y = v2.y - v0.y;
    const float area = e20y * e10x - e10y * e20x;
    if (!(std::fabs(area) >= 1e-6f)) return;

    const float iw0 = 1 / v0.w, iw1 = 1 / v1.w, iw2 = 1 / v2.w;
    const float inv_area = 1 / area;
    const float step1 = e20y * inv_area, step2 = -e10y * inv_area;

    // The same weights in double as x-slopes and per-row offsets, to find each row's span. Each bound is
    // widened by more than the rounding of the exact test below can move it, and every pixel in the span
    // still takes that test, so the span only saves the pixels that are plainly outside.
    const double ad = double(area);
    const double a1 = double(e20y) / ad, a2 = -double(e10y) / ad, a0 = -(a1 + a2);
    const double hx = 0.5 - double(v0.x);
    const double reach = double(pl.width) + std::fabs(double(v0.x));
    // Per row, c1 = k1 - dy m1 and c2 = k2 + dy m2; the bound of weight k is -c / a.
    const double k1 = double(e20y) * hx / ad, m1 = double(e20x) / ad;
    const double k2 = -double(e10y) * hx / ad, m2 = double(e10x) / ad;
    const std::array<double, 3> slope{a0, a1, a2};
    std::array<double, 3> inv{};
    for (size_t k = 0; k < 3; ++k) inv[k] = slope[k] == 0 ? 0 : 1 / slope[k];

    for (int64_t y = y_first; y <= y_last; ++y) {
        const float dy = float(y) + 0.5f - v0.y;
        const size_t row = size_t((y - pl.first_row) * pl.width);
        const double dyd = double(y) + 0.5 - double(v0.y);
        const double c1 = k1 - dyd * m1;
        const double c2 = k2 + dyd * m2;
        const std::array<double, 3> off{1 - c1 - c2, c1, c2};
        double lo = double(x_first), hi = double(x_last);
        for (size_t k = 0; k < 3; ++k) {
            if (slope[k] == 0) continue;
            const double ia = inv[k], c = off[k];
            const double margin = 0.05 + 1e-5 * ((1 + std::fabs(c)) * std::fabs(ia) + reach);
            if (slope[k] > 0) lo = std::max(lo, -c * ia - margin);
            else hi = std::min(hi, -c * ia + margin);
        }
        if (!(lo <= hi)) continue;
        // lo >= x_first >= 0, so truncation and one step give its ceiling; hi >= lo >= 0 truncates to its floor.
        const int64_t lo_i = int64_t(lo);
        const int64_t xs = std::max(x_first, lo_i + (double(lo_i) < lo ? 1 : 0));
        const int64_t xe = std::min(x_last, int64_t(hi));
        if (xs > xe) continue;
        // The weights at the span's first pixel, then stepped across it.
        const float dx0 = float(xs) + 0.5f - v0.x;
        float s1 = (e20y * dx0 - dy * e20x) * inv_area;
        float s2 = (dy * e10x - e10y * dx0) * inv_area;
        for (int64_t x = xs; x <= xe; ++x, s1 += step1, s2 += step2) {
            float b1 = s1, b2 = s2;
            float b0 = 1 - b1 - b2;
            if (!(b0 >= 0 && b1 >= 0 && b2 >= 0)) {
                // Stepping drifts in the last bits, and two triangles of a fan drift apart on the edge they
                // share, which could leave a pixel of it out of both. A pixel the stepped weights reject
                // takes the test again with each weight straight from its edge, where the two triangles
                // get exact negatives of each other, so one of them always keeps it.
                const float dx = float(x) + 0.5f - v0.x;
                b1 = (e20y * dx - dy * e20x) * inv_area;
                b2 = (dy * e10x - e10y * dx) * inv_area;
                b0 = 1 - b1 - b2;
                if (!(b0 >= 0 && b1 >= 0 && b2 >= 0)) continue;
            }

            const size_t at = row + size_t(x);
            const float z = b0 * v0.depth + b1 * v1.depth + b2 * v2.depth;
            const float stored = depth_plane[at];
            if (DepthEqual ? !(std::fabs(z - stored) < 0.001f) : !(z < stored)) continue;

            const float p0 = b0 * iw0, p1 = b1 * iw1, p2 = b2 * iw2;
            const float iq = 1 / (p0 + p1 + p2);
            auto attr = [&](float u0, float u1, float u2) { return (p0 * u0 + p1 * u1 + p2 * u2) * iq; };

            TexColour tc{true, {1, 1, 1}, 1};
            if constexpr (TexMode == filtered) {
                tc = filtered_colour(tex, ps.tx, attr(v0.s, v1.s, v2.s), attr(v0.t, v1.t, v2.t));
                if (!tc.present) continue;
            } else if constexpr (TexMode != untextured) {
                const Texel tx = sample_as<TexMode>(tex, ps.tx, floor_i32(attr(v0.s, v1.s, v2.s)),
                                                    floor_i32(attr(v0.t, v1.t, v2.t)));
                if (!tx.present) continue;
                tc = {true, {tx.rgba[0], tx.rgba[1], tx.rgba[2]}, tx.rgba[3]};
            }
            // A colour shared by all three vertices interpolates to itself.
            const Rgb vc = Flat ? Rgb{v0.r, v0.g, v0.b}
                                : Rgb{attr(v0.r, v1.r, v2.r), attr(v0.g, v1.g, v2.g), attr(v0.b, v1.b, v2.b)};

            Rgb c;
            float alpha;
            switch (ps.mode) {
            case 0:
                c = {vc[0] * tc.rgb[0], vc[1] * tc.rgb[1], vc[2] * tc.rgb[2]};
                alpha = tc.alpha * ps.pa;
                break;
            case 1:
                for (size_t k = 0; k < 3; ++k) c[k] = vc[k] * (1 - tc.alpha) + tc.rgb[k] * tc.alpha;
                alpha = ps.pa;
                break;
            default: {
                const Rgb tn = toon_colour(sh, vc[0]);
                if (sh.highlight)
                    for (size_t k = 0; k < 3; ++k) c[k] = std::min(tc.rgb[k] * vc[0] + tn[k], 1.0f);
                else
                    for (size_t k = 0; k < 3; ++k) c[k] = tc.rgb[k] * tn[k];
                alpha = tc.alpha * ps.pa;
                break;
            }
            }
            if (alpha <= alpha_ref) continue;

            float* d = colour_plane + at * 4;
            if (!blending || alpha >= 1 || d[3] <= 0) {
                d[0] = c[0];
                d[1] = c[1];
                d[2] = c[2];
                d[3] = alpha;
                depth_plane[at] = z;
                if (alpha >= 1) id_plane[at] = ps.id;
            } else {
                for (size_t k = 0; k < 3; ++k) d[k] = d[k] * (1 - alpha) + c[k] * alpha;
                // A NaN stored alpha keeps the new one.
                d[3] = d[3] > alpha ? d[3] : alpha;
                if (ps.translucent_depth) depth_plane[at] = z;
            }
        }
    }
}

using TriangleDrawer = void (*)(const Shared&, const PolyPlan&, const Planes&, const ScreenVertex&,
                                const ScreenVertex&, const ScreenVertex&);

template <uint32_t TexMode>
constexpr std::array<TriangleDrawer, 4> drawers_of = {
    &draw_triangle<TexMode, false, false>, &draw_triangle<TexMode, true, false>,
    &draw_triangle<TexMode, false, true>, &draw_triangle<TexMode, true, true>};

// Indexed by texture mode (untextured, formats 1..7, filtered), then by flat colour + 2 x depth test "equal".
constexpr std::array<std::array<TriangleDrawer, 4>, 9> triangle_drawers = {
    drawers_of<0>, drawers_of<1>, drawers_of<2>, drawers_of<3>, drawers_of<4>,
    drawers_of<5>, drawers_of<6>, drawers_of<7>, drawers_of<8>};

uint16_t word555(float r, float g, float b) {
    auto c = [](float v) {
        return uint16_t(saturate_cast<int32_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 31.0f)) & 31);
    };
    return uint16_t(0x8000 | c(b) << 10 | c(g) << 5 | c(r));
}

}  // namespace

Target Target::band(uint64_t width, uint64_t first_row, uint64_t height, RenderOptions options) {
    Target t;
    t.width = width;
    t.height = height;
    t.first_row = first_row;
    t.options = options;
    t.colour.assign(width * height * 4, 0.0f);
    t.depth.assign(width * height, far_depth);
    t.opaque_id.assign(width * height, 0xFF);
    return t;
}

void Target::rasterise_rows(const DrawInputs& in, const PreparedFrame& prepared, uint64_t begin, uint64_t end) {
    const Regs3d& regs = in.regs;
    const Rgb clear = rgb15(regs.clear);
    const float clear_alpha = float((regs.clear >> 16) & 31) / 31.0f;
    const uint8_t clear_id = uint8_t((regs.clear >> 24) & 63);
    const std::array<float, 4> clear_pixel{clear[0], clear[1], clear[2], clear_alpha};
    float* const c = colour.data();
    for (uint64_t i = begin * width; i < end * width; ++i) std::memcpy(c + i * 4, clear_pixel.data(), 16);
    std::fill(depth.begin() + ptrdiff_t(begin * width), depth.begin() + ptrdiff_t(end * width), far_depth);
    std::fill(opaque_id.begin() + ptrdiff_t(begin * width), opaque_id.begin() + ptrdiff_t(end * width), clear_id);

    Shared sh;
    sh.tex = &in.tex;
    sh.alpha_ref = (regs.control & 4) ? float(regs.alpha_ref & 31) / 31.0f : -1.0f;
    sh.blending = regs.control & 8;
    sh.highlight = regs.control & 2;
    sh.smooth_toon = options.smooth_toon;
    for (size_t i = 0; i < 32; ++i) sh.toon[i] = rgb15(regs.toon[i]);

    const Planes pl{colour.data(), depth.data(), opaque_id.data(), int64_t(width), int64_t(first_row),
                    int64_t(first_row + begin), int64_t(first_row + end)};
    const int64_t row_lo = int64_t(first_row + begin), row_hi = int64_t(first_row + end);
    for (size_t n = 0; n < plans_.size(); ++n) {
        const PolyPlan& ps = plans_[n];
        if (ps.skip || ps.row_last < row_lo || ps.row_first >= row_hi) continue;
        const auto v = prepared.vertices_of(prepared.polys[n]);
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            const ScreenVertex &a = v[0], &b = v[i], &c = v[i + 1];
            const bool flat = same_colour(a, b, c);
            triangle_drawers[ps.tex_mode][(flat ? 1 : 0) + (ps.depth_equal ? 2 : 0)](sh, ps, pl, a, b, c);
        }
    }
}

void Target::plan_polys(const PreparedFrame& prepared, bool spread) {
    plans_.resize(prepared.polys.size());
    if (!spread) return plan_range(prepared, 0, plans_.size());
    // Polygons are planned independently, so runs of them go to the pool.
    constexpr size_t run = 128;
    pools::parallel_for((plans_.size() + run - 1) / run, [&](size_t k) {
        plan_range(prepared, k * run, std::min(plans_.size(), (k + 1) * run));
    });
}

void Target::plan_range(const PreparedFrame& prepared, size_t begin, size_t end) {
    for (size_t n = begin; n < end; ++n) {
        const Prepared& p = prepared.polys[n];
        const uint32_t attr = p.poly->polygon_attr;
        PolyPlan& ps = plans_[n];
        ps.mode = (attr >> 4) & 3;
        const uint32_t alpha = (attr >> 16) & 31;
        // Shadow polygons and polygons of alpha 0 draw nothing.
        ps.skip = ps.mode == 3 || alpha == 0;
        ps.pa = float(alpha) / 31.0f;
        ps.id = uint8_t((attr >> 24) & 63);
        ps.depth_equal = attr & (1u << 14);
        ps.translucent_depth = attr & (1u << 11);
        ps.tx = texture(p.poly->teximage_param, p.poly->pltt_base);
        ps.tex_mode = ps.tx.format == 0 ? untextured : options.filtering ? filtered : ps.tx.format;
        // The rows any of its triangles can visit: each triangle truncates its clamped top and bottom, and
        // truncation keeps order, so no row outside these is visited. A NaN position keeps every row.
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        bool nan = false;
        for (const ScreenVertex& v : prepared.vertices_of(p)) {
            nan = nan || v.y != v.y;
            lo = std::min(lo, v.y);
            hi = std::max(hi, v.y);
        }
        ps.row_first = nan ? std::numeric_limits<int64_t>::min() : saturate_cast<int64_t>(lo);
        ps.row_last = nan ? std::numeric_limits<int64_t>::max() : saturate_cast<int64_t>(hi);
    }
}

void Target::draw_polys(const DrawInputs& in, const Frame& frame) {
    prepare_into(frame, float(width / 256), prepared_);
    plan_polys(prepared_, false);
    rasterise_rows(in, prepared_, 0, height);
}

void Target::draw(const DrawInputs& in, const Frame& frame) {
    const bool edges = in.regs.control & 0x20;
    if (width <= 256) {
        draw_polys(in, frame);
        if (edges) edge_marking(in.regs, 0, height);
        return;
    }
    // Every band reads the same prepared list and owns its own rows of the planes.
    prepare_into(frame, float(width / 256), prepared_);
    plan_polys(prepared_, true);
    const uint64_t rows = (height + band_count - 1) / band_count;
    const uint64_t bands = rows == 0 ? 0 : (height + rows - 1) / rows;
    auto each_band = [&](auto&& f) {
        pools::parallel_for(bands, [&](size_t b) {
            const uint64_t begin = b * rows;
            const uint64_t end = std::min(height, begin + rows);
            if (begin < end) f(begin, end);
        });
    };
    // Marking reads the id and depth planes up to `reach` rows away and writes only colours. A band marks
    // the rows whose neighbours are all its own as soon as it is drawn; the rows next to another band wait
    // until every band is drawn.
    const uint64_t reach = std::max<uint64_t>(options.outline, 1);
    auto inner_rows = [&](uint64_t begin, uint64_t end) {
        const uint64_t lo = begin == 0 ? 0 : reach >= end - begin ? end : begin + reach;
        const uint64_t hi = end == height ? end : reach >= end - lo ? lo : end - reach;
        return std::pair{lo, hi};
    };
    each_band([&](uint64_t begin, uint64_t end) {
        rasterise_rows(in, prepared_, begin, end);
        if (!edges) return;
        const auto [lo, hi] = inner_rows(begin, end);
        edge_marking(in.regs, lo, hi);
    });
    if (edges)
        each_band([&](uint64_t begin, uint64_t end) {
            const auto [lo, hi] = inner_rows(begin, end);
            edge_marking(in.regs, begin, lo);
            edge_marking(in.regs, hi, end);
        });
}

void Target::edge_marking(const Regs3d& regs, uint64_t row_begin, uint64_t row_end) {
    // Marks change only colours, and a marked pixel was a candidate already, so the id and depth planes
    // need no copies: no mark can influence a later test.
    const int64_t radius = int64_t(std::max<uint64_t>(options.outline, 1));
    const int64_t w = int64_t(width), h = int64_t(height);
    std::array<Rgb, 8> edge;
    for (size_t i = 0; i < 8; ++i) edge[i] = rgb15(regs.edge[i]);
    const uint8_t* const ids_plane = opaque_id.data();
    const float* const depth_plane = depth.data();
    float* const colour_plane = colour.data();
    for (int64_t y = int64_t(row_begin); y < int64_t(row_end); ++y) {
        const int64_t row = y * w;
        const uint8_t* const ids = ids_plane + row;
        const float* const zs = depth_plane + row;
        float* const cs = colour_plane + row * 4;
        // Columns whose whole cross of neighbours lies inside the target, when this row has one.
        const bool rows_inside = y >= radius && y + radius < h;
        const int64_t inner_lo = rows_inside ? std::min(radius, w) : w;
        const int64_t inner_hi = rows_inside ? std::max(inner_lo, w - radius) : w;
        auto mark = [&](int64_t x, uint8_t id) {
            float* c = cs + x * 4;
            c[0] = edge[id >> 3][0];
            c[1] = edge[id >> 3][1];
            c[2] = edge[id >> 3][2];
            c[3] = 1;
        };
        auto border = [&](int64_t x) {
            const uint8_t id = ids[x];
            if (id == 0xFF || !(cs[x * 4 + 3] >= 1)) return;
            const float z = zs[x];
            auto differs = [&](int64_t o) { return ids[x + o] != id && zs[x + o] > z; };
            for (int64_t d = 1; d <= radius; ++d)
                if ((x + d < w && differs(d)) || (x >= d && differs(-d)) || (y + d < h && differs(d * w)) ||
                    (y >= d && differs(-d * w)))
                    return mark(x, id);
        };
        for (int64_t x = 0; x < inner_lo; ++x) border(x);
        auto inner = [&](int64_t x) {
            const uint8_t id = ids[x];
            if (id == 0xFF || !(cs[x * 4 + 3] >= 1)) return;
            const float z = zs[x];
            auto differs = [&](int64_t o) { return ids[x + o] != id && zs[x + o] > z; };
            for (int64_t d = 1; d <= radius; ++d)
                if (differs(d) || differs(-d) || differs(d * w) || differs(-d * w)) return mark(x, id);
        };
        // Inside a polygon every neighbour has the pixel's own id, and such a pixel is never marked: eight
        // pixels whose ids equal those of all their neighbours are passed over at once.
        auto ids8 = [&](int64_t at) {
            uint64_t v;
            std::memcpy(&v, ids + at, 8);
            return v;
        };
        int64_t x = inner_lo;
        for (; x + 8 <= inner_hi; x += 8) {
            const uint64_t own = ids8(x);
            bool same = true;
            for (int64_t d = 1; d <= radius && same; ++d)
                same = ids8(x + d) == own && ids8(x - d) == own && ids8(x + d * w) == own && ids8(x - d * w) == own;
            if (same) continue;
            for (int64_t k = x; k < x + 8; ++k) inner(k);
        }
        for (; x < inner_hi; ++x) inner(x);
        for (int64_t x = inner_hi; x < w; ++x) border(x);
    }
}

std::vector<uint16_t> Target::layer() const {
    const uint64_t s = width / 256;
    if (s == 0 || width != 256 * s || height != 192 * s)
        broken_invariant(fmt::format("3D layer of a {}x{} target", width, height));
    std::vector<uint16_t> out(256 * 192);
    const uint64_t half = width / 512;
    for (uint64_t y = 0; y < 192; ++y)
        for (uint64_t x = 0; x < 256; ++x) {
            const float* p = &colour[((y * s + half) * width + x * s + half) * 4];
            out[y * 256 + x] = p[3] > 0 ? word555(p[0], p[1], p[2]) : 0;
        }
    return out;
}

LayerAa Target::layer_aa(uint64_t k) const {
    if (k == 0) broken_invariant("anti-aliased 3D layer with a block size of 0");
    const uint64_t w = width / k, h = height / k;
    LayerAa out{std::vector<uint16_t>(w * h), std::vector<uint8_t>(w * h)};
    for (uint64_t by = 0; by < h; ++by)
        for (uint64_t bx = 0; bx < w; ++bx) {
            uint64_t n = 0;
            float r = 0, g = 0, b = 0;
            for (uint64_t y = by * k; y < (by + 1) * k; ++y)
                for (uint64_t x = bx * k; x < (bx + 1) * k; ++x) {
                    const float* p = &colour[(y * width + x) * 4];
                    if (!(p[3] > 0)) continue;
                    ++n;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            if (n == 0) continue;
            out.words[by * w + bx] = word555(r / float(n), g / float(n), b / float(n));
            out.coverage[by * w + bx] = uint8_t(n * 16 / (k * k));
        }
    return out;
}

}  // namespace vl::raster3d
