/*
 * Turns small images and 15-bit planes into enlarged, sharpened ones, working on float RGBA
 * pixels. Both chains fill transparent texels, smooth when the denoise value is above zero, then
 * enlarge and sharpen in one sweep through easu_rcas; easu and rcas run the same two steps singly
 * over a whole image. Set-up that all rows share is done first and only read afterwards, so each
 * parallel task computes and writes its own output rows without locking. Neighbours beyond an edge
 * come from the wrap rules, either through a padded copy or through wrapped row and column
 * indices. The bilinear resampler at the end is independent of all this.
 */
#include "present/fsr.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>

#include "common/pools.hpp"

namespace vl::texcache {

namespace {

// Each pair is sharpness in stops, then denoise. Index 0 sharpens hardest and skips smoothing,
// since its denoise of 0 fails the chains' "denoise > 0" test.
constexpr std::array<std::array<float, 2>, 3> presets = {{{0.25f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}}};

// The source with a border of `pad` texels on every side filled by the wrap rules, so that the filters
// read their neighbourhoods without wrapping each tap.
struct Padded {
    int32_t pad = 0;
    size_t stride = 0;
    std::vector<Rgba> px;

    // The column map is worked out once and reused for every row, so wrap runs once per column and
    // once per row instead of once per texel. With a width of 8 and a border of 2, stride is 12
    // and cols[0] holds the wrapped position of column -2. An empty image leaves px empty, so at()
    // must not be called then.
    Padded(const Image& img, const Wrap& w, int32_t border) : pad(border), stride(size_t(img.width) + 2 * size_t(border)) {
        if (img.width == 0 || img.height == 0) return;
        const int32_t rows = int32_t(img.height) + 2 * border;
        px.resize(stride * size_t(rows));
        std::vector<int32_t> cols(stride);
        for (size_t c = 0; c < stride; ++c)
            cols[c] = wrap(int32_t(c) - border, int32_t(img.width), w.repeat_s, w.mirror_s);
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t sy = wrap(r - border, int32_t(img.height), w.repeat_t, w.mirror_t);
            const Rgba* src = img.pixels.data() + size_t(sy) * img.width;
            Rgba* dst = px.data() + size_t(r) * stride;
            for (size_t c = 0; c < stride; ++c) dst[c] = src[cols[c]];
        }
    }
    // Texel (x, y) of the source, -pad <= x, y < size + pad.
    const Rgba& at(int32_t x, int32_t y) const { return px[size_t(y + pad) * stride + size_t(x + pad)]; }
};

// Four floats in one vector register: the channels of a pixel, or one value of four pixels.
using v4 = float __attribute__((vector_size(16)));
using i4 = int32_t __attribute__((vector_size(16)));

v4 splat(float v) { return v4{v, v, v, v}; }
// Copying by memcpy needs no 16-byte alignment from the pixel and breaks no aliasing rule; it
// relies on Rgba being four adjacent floats.
v4 load(const Rgba& p) {
    v4 v;
    std::memcpy(&v, p.data(), sizeof v);
    return v;
}
v4 load4(const float (&lanes)[4]) {
    v4 v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
}
void store(Rgba& p, v4 v) { std::memcpy(p.data(), &v, sizeof v); }
// Comparing two vectors gives a mask per lane, so the choice is made for each lane on its own.
// vmax and vabs work the same way.
v4 vmin(v4 a, v4 b) { return a < b ? a : b; }
v4 vmax(v4 a, v4 b) { return a > b ? a : b; }
v4 vabs(v4 a) { return a < splat(0.0f) ? -a : a; }

// With channels in 0..1 the result runs from 0 to 2. cross_len uses only ratios, so the scale
// cancels there, but the flatness threshold in Easu::row is measured on this scale.
float luma(const Rgba& c) { return 0.5f * c[2] + c[1] + 0.5f * c[0]; }

// One direction cross: (dir x, dir y, len) from the lumas left, centre, right, above and below.
struct Cross {
    float dx = 0, dy = 0, len = 0;
};

// Tells a steady slope from a thin line or spike. Lumas 0, 0.5, 1 give 1 / 0.5, clamped to 1; 0,
// 1, 0 gives 0, because the ends are equal; 0, 1, 0.5 gives 0.5 squared, 0.25. Three equal lumas
// return early, which avoids 0 / 0.
float cross_len(float a, float c, float b) {
    const float m = std::max(std::abs(b - c), std::abs(c - a));
    if (m == 0) return 0;
    const float l = std::min(std::abs(b - a) / m, 1.0f);
    return l * l;
}

}  // namespace

// The index is clamped as a 64-bit value, so a huge one selects the last preset instead of being
// cut down to a small one first.
Params Params::tex_preset(uint64_t index) const {
    Params p = *this;
    const auto& v = presets[std::min<uint64_t>(index, 2)];
    p.tex_sharpness = v[0];
    p.tex_denoise = v[1];
    return p;
}

Params Params::bg_preset(uint64_t index) const {
    Params p = *this;
    const auto& v = presets[std::min<uint64_t>(index, 2)];
    p.bg_sharpness = v[0];
    p.bg_denoise = v[1];
    return p;
}

// Each weight falls with distance and with colour difference from the centre, so texels across a
// strong edge hardly count. The input is only read and the result goes to a new image, so no row
// sees smoothed neighbours.
Image smooth(const Image& image, const Wrap& w, float denoise) {
    Image out = Image::unfilled(image.width, image.height);
    if (image.width == 0 || image.height == 0) return out;
    // The colour sigma runs from 0.02 to 0.12; denoise 0.5 gives 0.07. The added 0.02 keeps the
    // division for k away from zero, and means that even denoise 0 smooths slightly, which is why
    // the chains skip the call in that case.
    const float sigma = std::clamp(denoise, 0.0f, 1.0f) * 0.1f + 0.02f;
    const float k = -0.5f / (sigma * sigma);
    // Exponents, not weights: -r² / 4.5 is a gaussian with sigma 1.5. A corner tap at (2, 2) has 8
    // / -4.5, about -1.78.
    std::array<float, 25> spatial{};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) spatial[size_t((dy + 2) * 5 + dx + 2)] = float(dx * dx + dy * dy) / -4.5f;
    const Padded src(image, w, 2);
    pools::parallel_for(image.height, [&](size_t row) {
        const int32_t y = int32_t(row);
        for (int32_t x = 0; x < int32_t(image.width); ++x) {
            const v4 c = load(src.at(x, y));
            v4 acc = {0, 0, 0, 0};
            float sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const v4 q = load(src.at(x + dx, y + dy));
                    const v4 d = q - c;
                    const v4 d2 = d * d;
                    // One exponential for both factors of the weight.
                    const float wt = std::exp(spatial[size_t((dy + 2) * 5 + dx + 2)] + k * (d2[0] + d2[1] + d2[2]));
                    acc += q * wt;
                    sum += wt;
                }
            // The centre tap has exponent 0 and so weight 1, which keeps sum at 1 or more. Alpha
            // took no part in the colour distance and is put back from the centre texel, so
            // cut-out shapes keep their edges.
            v4 o = acc / sum;
            o[3] = c[3];
            store(out.at(uint32_t(x), uint32_t(y)), o);
        }
    });
    return out;
}

namespace {

// What EASU works out once per image: the padded source, the direction crosses and where every output
// column and row samples. `row` then computes any output row on its own.
class Easu {
public:
    // The order matters: the luma plane is taken from the padded pixels, the crosses from the luma
    // plane. Output samples have base texels from -1 to size - 1 and blend the cross of the next
    // texel too, so crosses cover -1 to size. A cross at -1 reads luma at -2, hence the border of
    // 2.
    Easu(const Image& image, uint32_t factor, const Wrap& w)
        : width_(image.width * factor), height_(image.height * factor), src_(image, w, 2) {
        if (width_ == 0 || height_ == 0) return;
        const int32_t iw = int32_t(image.width), ih = int32_t(image.height);
        const size_t ls = src_.stride;
        std::vector<float> lum(src_.px.size());
        for (size_t i = 0; i < lum.size(); ++i) lum[i] = luma(src_.px[i]);
        auto L = [&](int32_t x, int32_t y) { return lum[size_t(y + 2) * ls + size_t(x + 2)]; };
        cs_ = size_t(iw) + 2;
        crosses_.resize(cs_ * (size_t(ih) + 2));
        for (int32_t y = -1; y <= ih; ++y)
            for (int32_t x = -1; x <= iw; ++x) {
                const float lc = L(x, y), ll = L(x - 1, y), lr = L(x + 1, y), la = L(x, y - 1), lb = L(x, y + 1);
                crosses_[size_t(y + 1) * cs_ + size_t(x + 1)] =
                    Cross{lr - ll, lb - la, cross_len(ll, lc, lr) + cross_len(la, lc, lb)};
            }
        // Columns are padded to whole groups of four by repeating the last one.
        groups_ = (width_ + 3) / 4;
        // An output 6 wide has 2 groups and 8 column entries, the last two equal to column 5. The
        // spare lanes of the last group thus read valid texels, and row() drops their results.
        cols_ = split(factor, width_, groups_ * 4);
        rows_ = split(factor, height_, height_);
    }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // Output row oy into dst (width() pixels), four output pixels at a time, one per vector lane.
    void row(uint32_t oy, Rgba* dst) const {
        // b, c, i, j, f, e, k, l, h, g, o, n
        static constexpr std::array<std::array<int32_t, 2>, 12> taps = {
            {{0, -1}, {1, -1}, {-1, 1}, {0, 1}, {0, 0}, {-1, 0}, {1, 1}, {2, 1}, {2, 0}, {1, 0}, {1, 2}, {0, 2}}};
        // Rows are not grouped, so one base texel and one fraction serve all lanes; only the x
        // positions differ from lane to lane.
        const auto [iy, fy_s] = rows_[oy];
        const v4 fy = splat(fy_s);
        const v4 one = splat(1.0f);
        for (uint32_t group = 0; group < groups_; ++group) {
            const uint32_t ox = group * 4;
            int32_t ix[4];
            // The lanes are gathered as plain floats and loaded whole: GCC 12 reports a vector set lane by
            // lane in a loop as used before it is set.
            float fx_l[4], dx_l[4][4], dy_l[4][4], len_l[4][4];  // [cross][lane], crosses f, g, j, k
            for (int l = 0; l < 4; ++l) {
                ix[l] = cols_[ox + l].first;
                fx_l[l] = cols_[ox + l].second;
                const Cross* cr[4] = {&cross(ix[l], iy), &cross(ix[l] + 1, iy), &cross(ix[l], iy + 1),
                                      &cross(ix[l] + 1, iy + 1)};
                for (int c = 0; c < 4; ++c) {
                    dx_l[c][l] = cr[c]->dx;
                    dy_l[c][l] = cr[c]->dy;
                    len_l[c][l] = cr[c]->len;
                }
            }
            const v4 fx = load4(fx_l);
            v4 cdx[4], cdy[4], clen[4];
            for (int c = 0; c < 4; ++c) {
                cdx[c] = load4(dx_l[c]);
                cdy[c] = load4(dy_l[c]);
                clen[c] = load4(len_l[c]);
            }
            // Bilinear weights of the four nearest texels, summing to 1. They blend the four
            // crosses into one gradient and one edge strength per output pixel.
            const v4 wf = (one - fx) * (one - fy), wg = fx * (one - fy), wj = (one - fx) * fy, wk = fx * fy;
            v4 dx = wf * cdx[0] + wg * cdx[1] + wj * cdx[2] + wk * cdx[3];
            v4 dy = wf * cdy[0] + wg * cdy[1] + wj * cdy[2] + wk * cdy[3];
            v4 len = wf * clen[0] + wg * clen[1] + wj * clen[2] + wk * clen[3];
            const v4 r2 = dx * dx + dy * dy;
            v4 root;
            for (int l = 0; l < 4; ++l) root[l] = std::sqrt(r2[l]);
            // Below this squared length the gradient has no usable direction, so (1, 0) is taken
            // instead. The reciprocal is still computed for such lanes and may be infinite; the
            // lane choice discards it.
            const i4 flat = r2 < splat(1.0f / 32768.0f);
            const v4 rl = one / root;
            dx = flat ? one : dx * rl;
            dy = flat ? splat(0.0f) : dy * rl;
            // The two axis terms add up to at most 2, so halving and squaring gives a strength
            // between 0 and 1 that favours clear edges.
            len = splat(0.5f) * len;
            len = len * len;
            // The direction has unit length here, so this is 1 along an axis and about 1.414 on a
            // diagonal. The kernel is then squeezed along the gradient by l2x and widened across
            // it by l2y, down to 0.5 at full strength.
            const v4 stretch = (dx * dx + dy * dy) / vmax(vabs(dx), vabs(dy));
            const v4 l2x = one + (stretch - one) * len, l2y = one - splat(0.5f) * len;
            // lob runs from 0.5 on flat areas to 0.21 on strong edges, and clp, the squared radius
            // where the window reaches zero, from 2 to about 4.76.
            const v4 lob = splat(0.5f) - splat(0.29f) * len;
            const v4 clp = one / lob;

            v4 acc[4] = {};
            v4 sum = {0, 0, 0, 0};
            for (const auto& t : taps) {
                const v4 tx = splat(float(t[0])) - fx, ty = splat(float(t[1])) - fy;
                const v4 vx = (tx * dx + ty * dy) * l2x;
                const v4 vy = (ty * dx - tx * dy) * l2y;
                // The window factor wa is zero at d2 = clp and would grow again beyond it.
                // Clamping the distance gives far taps a weight of zero.
                const v4 d2 = vmin(vx * vx + vy * vy, clp);
                const v4 wb = splat(0.4f) * d2 - one, wa = lob * d2 - one;
                const v4 wt = (splat(1.5625f) * wb * wb - splat(0.5625f)) * (wa * wa);
                // The layout turns here: wt holds one weight for each of four output pixels, while
                // acc[l] holds the four channels of output pixel l.
                for (int l = 0; l < 4; ++l) acc[l] += load(src_.at(ix[l] + t[0], iy + t[1])) * wt[l];
                sum += wt;
            }
            const v4 rs = one / sum;
            const uint32_t lanes = std::min<uint32_t>(4, width_ - ox);
            for (uint32_t l = 0; l < lanes; ++l) {
                const v4 f = load(src_.at(ix[l], iy)), g = load(src_.at(ix[l] + 1, iy));
                const v4 j = load(src_.at(ix[l], iy + 1)), k = load(src_.at(ix[l] + 1, iy + 1));
                // Negative weights can overshoot next to an edge. Limiting the colour to the range
                // of the four nearest texels removes the ringing and keeps the result within the
                // source's range.
                v4 o = vmax(vmin(acc[l] * rs[l], vmax(vmax(f, g), vmax(j, k))), vmin(vmin(f, g), vmin(j, k)));
                const float top = f[3] + (g[3] - f[3]) * fx[l], bottom = j[3] + (k[3] - j[3]) * fx[l];
                o[3] = top + (bottom - top) * fy_s;
                store(dst[ox + l], o);
            }
        }
    }

private:
    // Maps output pixel centres to source positions. With factor 4, pixel 0 lies at 0.5 / 4 - 0.5
    // = -0.375, giving base -1 and fraction 0.625. floor is needed because a plain integer cast
    // would round that to 0. Entries from n on repeat the last real one.
    static std::vector<std::pair<int32_t, float>> split(uint32_t factor, uint32_t n, uint32_t padded) {
        const float inv = 1.0f / float(factor);
        std::vector<std::pair<int32_t, float>> v(padded);
        for (uint32_t i = 0; i < padded; ++i) {
            const float p = (float(std::min(i, n - 1)) + 0.5f) * inv - 0.5f;
            const float base = std::floor(p);
            v[i] = {int32_t(base), p - base};
        }
        return v;
    }
    const Cross& cross(int32_t x, int32_t y) const { return crosses_[size_t(y + 1) * cs_ + size_t(x + 1)]; }

    uint32_t width_, height_;
    Padded src_;
    size_t cs_ = 0;
    std::vector<Cross> crosses_;  // texels -1 .. size in both directions
    uint32_t groups_ = 0;
    std::vector<std::pair<int32_t, float>> cols_, rows_;  // base texel and fraction
};

// RCAS of one row from its own row and the rows above and below (already wrapped). west0 and east_last
// are the wrapped columns left of the first and right of the last pixel.
void rcas_row(const Rgba* above, const Rgba* here, const Rgba* below, int32_t width, int32_t west0,
              int32_t east_last, float con, Rgba* dst) {
    for (int32_t x = 0; x < width; ++x) {
        const v4 e = load(here[x]);
        const v4 n = load(above[x]), s = load(below[x]);
        const v4 wst = load(here[x == 0 ? west0 : x - 1]);
        const v4 est = load(here[x == width - 1 ? east_last : x + 1]);
        // The centre pixel is left out of the range; the limits below depend on the four
        // neighbours alone.
        const v4 mn = vmin(vmin(n, wst), vmin(est, s));
        const v4 mx = vmax(vmax(n, wst), vmax(est, s));
        // The strongest negative lobe that keeps the result within 0..1, as seen from the dark and
        // the bright side. Neighbours from 0.2 to 0.6 give -0.2 / 2.4 = -0.083 and 0.4 / -3.2 =
        // -0.125; the weaker -0.083 wins. The tiny bounds prevent division by zero when all
        // neighbours are 0 or 1.
        const v4 hit = vmax(-mn / vmax(splat(4.0f) * mx, splat(0.000001f)),
                            (splat(1.0f) - mx) / vmin(splat(4.0f) * mn - splat(4.0f), splat(-0.000001f)));
        float lobe = std::max(std::max(hit[0], hit[1]), hit[2]);
        // The bound of -0.1875 keeps 4 * lobe + 1 at 0.25 or more, provided con is at most 1, that
        // is, for sharpness of 0 or above. One lobe serves all three colours, so sharpening does
        // not shift the hue.
        lobe = std::max(-0.1875f, std::min(lobe, 0.0f)) * con;
        const float rl = 1.0f / (4 * lobe + 1);
        v4 o = vmin(vmax((splat(lobe) * (n + wst + est + s) + e) * rl, splat(0.0f)), splat(1.0f));
        o[3] = e[3];
        store(dst[x], o);
    }
}

// EASU and RCAS in one sweep: bands of rows are enlarged into a small buffer of the worker thread, with
// one row more above and below, and sharpened from there, so the enlarged image never exists whole.
Image easu_rcas(const Image& image, uint32_t factor, const Wrap& w, float sharpness) {
    const Easu e(image, factor, w);
    Image out = Image::unfilled(e.width(), e.height());
    if (out.width == 0 || out.height == 0) return out;
    const int32_t ow = int32_t(out.width), oh = int32_t(out.height);
    // Wrapped at the enlarged size, since the sharpening taps are neighbours in the output and not
    // in the source.
    const int32_t west0 = wrap(-1, ow, w.repeat_s, w.mirror_s), east_last = wrap(ow, ow, w.repeat_s, w.mirror_s);
    const float con = std::exp2(-sharpness);
    constexpr uint32_t band = 32;
    const size_t bands = (out.height + band - 1) / band;
    pools::parallel_for(bands, [&](size_t bi) {
        const uint32_t b0 = uint32_t(bi) * band, b1 = std::min(out.height, b0 + band);
        const uint32_t n = b1 - b0;
        // Kept by each worker between bands to save allocations. Its contents are stale or
        // uninitialised, so all n + 2 lines have to be filled before rcas_row reads them.
        thread_local std::vector<Rgba, DefaultInitAllocator<Rgba>> buf;
        buf.resize(size_t(n + 2) * out.width);
        auto line = [&](uint32_t i) { return buf.data() + size_t(i) * out.width; };
        e.row(uint32_t(wrap(int32_t(b0) - 1, oh, w.repeat_t, w.mirror_t)), line(0));
        for (uint32_t y = b0; y < b1; ++y) e.row(y, line(1 + y - b0));
        e.row(uint32_t(wrap(int32_t(b1), oh, w.repeat_t, w.mirror_t)), line(n + 1));
        for (uint32_t y = b0; y < b1; ++y) {
            const uint32_t i = 1 + y - b0;
            rcas_row(line(i - 1), line(i), line(i + 1), ow, west0, east_last, con,
                     out.pixels.data() + size_t(y) * out.width);
        }
    });
    return out;
}

}  // namespace

Image easu(const Image& image, uint32_t factor, const Wrap& w) {
    const Easu e(image, factor, w);
    Image out = Image::unfilled(e.width(), e.height());
    if (out.width == 0 || out.height == 0) return out;
    pools::parallel_for(out.height, [&](size_t oy) { e.row(uint32_t(oy), out.pixels.data() + oy * out.width); });
    return out;
}

// Reads from the input and writes to a separate image: sharpening in place would feed already
// sharpened rows and pixels to their neighbours.
Image rcas(const Image& image, const Wrap& w, float sharpness) {
    Image out = Image::unfilled(image.width, image.height);
    if (image.width == 0 || image.height == 0) return out;
    const float con = std::exp2(-sharpness);
    const int32_t iw = int32_t(image.width), ih = int32_t(image.height);
    const int32_t west0 = wrap(-1, iw, w.repeat_s, w.mirror_s), east_last = wrap(iw, iw, w.repeat_s, w.mirror_s);
    pools::parallel_for(image.height, [&](size_t row) {
        const int32_t y = int32_t(row);
        const Rgba* px = image.pixels.data();
        rcas_row(px + size_t(wrap(y - 1, ih, w.repeat_t, w.mirror_t)) * image.width, px + size_t(y) * image.width,
                 px + size_t(wrap(y + 1, ih, w.repeat_t, w.mirror_t)) * image.width, iw, west0, east_last, con,
                 out.pixels.data() + size_t(y) * image.width);
    });
    return out;
}

// Filling has to come first, because the filters mix colours without regard to alpha and would
// otherwise draw the hidden colour of transparent texels into visible edges. The work is done on a
// copy, so the caller's image stays as it was.
Image fsr(const Image& image, uint32_t param, float sharpness, float denoise) {
    const Wrap w = Wrap::of_param(param);
    Image work = image;
    work.fill_transparent(w);
    if (denoise > 0) work = smooth(work, w, denoise);
    return easu_rcas(work, 4, w, sharpness);
}

std::vector<uint32_t> upscale_plane(uint32_t width, uint32_t height, std::span<const uint16_t> pixels,
                                    uint32_t factor, float sharpness, float denoise) {
    Image img(width, height);
    // A span of the wrong length is tolerated: surplus words are ignored, and missing ones leave
    // their pixels as the Image constructor made them.
    const size_t n = std::min(img.pixels.size(), pixels.size());
    for (size_t i = 0; i < n; ++i) {
        const uint16_t v = pixels[i];
        // Red is in the low five bits. 0x7C1F becomes red 1, green 0, blue 1 and, with bit 15
        // clear, alpha 0, which marks the pixel for the fill below.
        img.pixels[i] = Rgba{float(v & 31) / 31.0f, float((v >> 5) & 31) / 31.0f, float((v >> 10) & 31) / 31.0f,
                             (v & 0x8000) ? 1.0f : 0.0f};
    }
    const Wrap w = Wrap::plane();
    img.fill_transparent(w);
    if (denoise > 0) img = smooth(img, w, denoise);
    img = easu_rcas(img, factor, w, sharpness);
    std::vector<uint32_t> out(img.pixels.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const Rgba& p = img.pixels[i];
        out[i] = quantise(p[0], 31) | quantise(p[1], 31) << 5 | quantise(p[2], 31) << 10 | 0x8000;
    }
    return out;
}

// A source with a zero side, or with fewer bytes than its size calls for, gives a picture of the
// requested size made of zero words, that is, fully transparent.
std::vector<uint32_t> resample_rgb555(uint32_t src_width, uint32_t src_height, std::span<const uint8_t> rgba,
                                      uint32_t width, uint32_t height) {
    std::vector<uint32_t> out(size_t(width) * height);
    if (src_width == 0 || src_height == 0 || rgba.size() < size_t(src_width) * src_height * 4) return out;
    // Finds the two source texels and the blend between them for one output position. From 2
    // texels to 4, position 0 clamps to 0, position 1 lies at 0.25 between texels 0 and 1, and
    // position 3 lies at 1.25 with both indices held at 1, so nothing past the edge is read.
    auto axis = [](uint32_t i, uint32_t src, uint32_t dst) {
        const float s = std::max((float(i) + 0.5f) * float(src) / float(dst) - 0.5f, 0.0f);
        const float f0 = std::floor(s);
        const uint32_t a = std::min(uint32_t(f0), src - 1), b = std::min(uint32_t(f0) + 1, src - 1);
        return std::tuple{a, b, s - f0};
    };
    auto ch = [&](uint32_t x, uint32_t y, size_t c) { return float(rgba[(size_t(y) * src_width + x) * 4 + c]) / 255.0f; };
    for (uint32_t i = 0; i < height; ++i) {
        const auto [y0, y1, fy] = axis(i, src_height, height);
        for (uint32_t j = 0; j < width; ++j) {
            const auto [x0, x1, fx] = axis(j, src_width, width);
            float v[4];
            for (size_t c = 0; c < 4; ++c) {
                const float top = ch(x0, y0, c) + (ch(x1, y0, c) - ch(x0, y0, c)) * fx;
                const float bottom = ch(x0, y1, c) + (ch(x1, y1, c) - ch(x0, y1, c)) * fx;
                v[c] = top + (bottom - top) * fy;
            }
            out[size_t(i) * width + j] =
                quantise(v[0], 31) | quantise(v[1], 31) << 5 | quantise(v[2], 31) << 10 | (v[3] >= 0.5f ? 0x8000u : 0u);
        }
    }
    return out;
}

}  // namespace vl::texcache
