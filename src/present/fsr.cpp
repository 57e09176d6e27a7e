#include "present/fsr.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "common/pools.hpp"

namespace vl::texcache {

namespace {

constexpr std::array<std::array<float, 2>, 3> presets = {{{0.25f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}}};

// The source with a border of `pad` texels on every side filled by the wrap rules, so that the filters
// read their neighbourhoods without wrapping each tap.
struct Padded {
    int32_t pad = 0;
    size_t stride = 0;
    std::vector<Rgba> px;

    Padded(const Image& img, const Wrap& w, int32_t border) : pad(border), stride(size_t(img.width) + 2 * size_t(border)) {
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

float luma(const Rgba& c) { return 0.5f * c[2] + c[1] + 0.5f * c[0]; }

// One direction cross: (dir x, dir y, len) from the lumas left, centre, right, above and below.
struct Cross {
    float dx = 0, dy = 0, len = 0;
};

float cross_len(float a, float c, float b) {
    const float m = std::max(std::abs(b - c), std::abs(c - a));
    if (m == 0) return 0;
    const float l = std::min(std::abs(b - a) / m, 1.0f);
    return l * l;
}

}  // namespace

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

Image smooth(const Image& image, const Wrap& w, float denoise) {
    Image out(image.width, image.height);
    if (image.width == 0 || image.height == 0) return out;
    const float sigma = std::clamp(denoise, 0.0f, 1.0f) * 0.1f + 0.02f;
    const float k = -0.5f / (sigma * sigma);
    std::array<float, 25> spatial{};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) spatial[size_t((dy + 2) * 5 + dx + 2)] = float(dx * dx + dy * dy) / -4.5f;
    const Padded src(image, w, 2);
    pools::parallel_for(image.height, [&](size_t row) {
        const int32_t y = int32_t(row);
        for (int32_t x = 0; x < int32_t(image.width); ++x) {
            const Rgba& c = src.at(x, y);
            float r = 0, g = 0, b = 0, sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const Rgba& q = src.at(x + dx, y + dy);
                    const float d0 = q[0] - c[0], d1 = q[1] - c[1], d2 = q[2] - c[2];
                    const float wt =
                        std::exp(spatial[size_t((dy + 2) * 5 + dx + 2)] + k * (d0 * d0 + d1 * d1 + d2 * d2));
                    r += wt * q[0];
                    g += wt * q[1];
                    b += wt * q[2];
                    sum += wt;
                }
            out.at(uint32_t(x), uint32_t(y)) = Rgba{r / sum, g / sum, b / sum, c[3]};
        }
    });
    return out;
}

Image easu(const Image& image, uint32_t factor, const Wrap& w) {
    Image out(image.width * factor, image.height * factor);
    if (out.width == 0 || out.height == 0) return out;
    const int32_t iw = int32_t(image.width), ih = int32_t(image.height);
    const Padded src(image, w, 2);

    // Lumas over the padded grid, and the cross of every texel that can be f, g, j or k (-1 .. size).
    const size_t ls = src.stride;
    std::vector<float> lum(src.px.size());
    for (size_t i = 0; i < lum.size(); ++i) lum[i] = luma(src.px[i]);
    auto L = [&](int32_t x, int32_t y) { return lum[size_t(y + 2) * ls + size_t(x + 2)]; };
    const size_t cs = size_t(iw) + 2;
    std::vector<Cross> crosses(cs * (size_t(ih) + 2));
    for (int32_t y = -1; y <= ih; ++y)
        for (int32_t x = -1; x <= iw; ++x) {
            const float lc = L(x, y), ll = L(x - 1, y), lr = L(x + 1, y), la = L(x, y - 1), lb = L(x, y + 1);
            crosses[size_t(y + 1) * cs + size_t(x + 1)] =
                Cross{lr - ll, lb - la, cross_len(ll, lc, lr) + cross_len(la, lc, lb)};
        }
    auto C = [&](int32_t x, int32_t y) -> const Cross& { return crosses[size_t(y + 1) * cs + size_t(x + 1)]; };

    // Base texel and fraction of every output column and row.
    const float inv = 1.0f / float(factor);
    auto split = [&](uint32_t n) {
        std::vector<std::pair<int32_t, float>> v(n);
        for (uint32_t i = 0; i < n; ++i) {
            const float p = (float(i) + 0.5f) * inv - 0.5f;
            const float base = std::floor(p);
            v[i] = {int32_t(base), p - base};
        }
        return v;
    };
    const auto cols = split(out.width), rows = split(out.height);

    struct Tap {
        int32_t x, y;
    };
    // b, c, i, j, f, e, k, l, h, g, o, n
    static constexpr std::array<Tap, 12> taps = {
        {{0, -1}, {1, -1}, {-1, 1}, {0, 1}, {0, 0}, {-1, 0}, {1, 1}, {2, 1}, {2, 0}, {1, 0}, {1, 2}, {0, 2}}};

    pools::parallel_for(out.height, [&](size_t oy) {
        const auto [iy, fy] = rows[oy];
        Rgba* dst = out.pixels.data() + oy * out.width;
        for (uint32_t ox = 0; ox < out.width; ++ox) {
            const auto [ix, fx] = cols[ox];
            const float wf = (1 - fx) * (1 - fy), wg = fx * (1 - fy), wj = (1 - fx) * fy, wk = fx * fy;
            const Cross& cf = C(ix, iy);
            const Cross& cg = C(ix + 1, iy);
            const Cross& cj = C(ix, iy + 1);
            const Cross& ck = C(ix + 1, iy + 1);
            float dx = wf * cf.dx + wg * cg.dx + wj * cj.dx + wk * ck.dx;
            float dy = wf * cf.dy + wg * cg.dy + wj * cj.dy + wk * ck.dy;
            float len = wf * cf.len + wg * cg.len + wj * cj.len + wk * ck.len;
            const float r2 = dx * dx + dy * dy;
            if (r2 < 1.0f / 32768.0f) {
                dx = 1;
                dy = 0;
            } else {
                const float rl = 1.0f / std::sqrt(r2);
                dx *= rl;
                dy *= rl;
            }
            len = 0.5f * len;
            len *= len;
            const float stretch = (dx * dx + dy * dy) / std::max(std::abs(dx), std::abs(dy));
            const float l2x = 1 + (stretch - 1) * len, l2y = 1 - 0.5f * len;
            const float lob = 0.5f - 0.29f * len;
            const float clp = 1.0f / lob;

            float r = 0, g = 0, b = 0, sum = 0;
            for (const Tap& t : taps) {
                const Rgba& q = src.at(ix + t.x, iy + t.y);
                const float tx = float(t.x) - fx, ty = float(t.y) - fy;
                const float vx = (tx * dx + ty * dy) * l2x;
                const float vy = (ty * dx - tx * dy) * l2y;
                const float d2 = std::min(vx * vx + vy * vy, clp);
                const float wb = 0.4f * d2 - 1, wa = lob * d2 - 1;
                const float wt = (1.5625f * wb * wb - 0.5625f) * (wa * wa);
                r += wt * q[0];
                g += wt * q[1];
                b += wt * q[2];
                sum += wt;
            }
            const Rgba& f = src.at(ix, iy);
            const Rgba& gg = src.at(ix + 1, iy);
            const Rgba& j = src.at(ix, iy + 1);
            const Rgba& k = src.at(ix + 1, iy + 1);
            const float rs = 1.0f / sum;
            Rgba o;
            const float acc[3] = {r, g, b};
            for (size_t ch = 0; ch < 3; ++ch) {
                const float lo = std::min(std::min(f[ch], gg[ch]), std::min(j[ch], k[ch]));
                const float hi = std::max(std::max(f[ch], gg[ch]), std::max(j[ch], k[ch]));
                o[ch] = std::clamp(acc[ch] * rs, lo, hi);
            }
            const float top = f[3] + (gg[3] - f[3]) * fx, bottom = j[3] + (k[3] - j[3]) * fx;
            o[3] = top + (bottom - top) * fy;
            dst[ox] = o;
        }
    });
    return out;
}

Image rcas(const Image& image, const Wrap& w, float sharpness) {
    Image out(image.width, image.height);
    if (image.width == 0 || image.height == 0) return out;
    const float con = std::exp2(-sharpness);
    const Padded src(image, w, 1);
    pools::parallel_for(image.height, [&](size_t row) {
        const int32_t y = int32_t(row);
        for (int32_t x = 0; x < int32_t(image.width); ++x) {
            const Rgba& e = src.at(x, y);
            const Rgba& n = src.at(x, y - 1);
            const Rgba& wst = src.at(x - 1, y);
            const Rgba& est = src.at(x + 1, y);
            const Rgba& s = src.at(x, y + 1);
            float lobe = -1e30f;
            for (size_t c = 0; c < 3; ++c) {
                const float mn = std::min(std::min(n[c], wst[c]), std::min(est[c], s[c]));
                const float mx = std::max(std::max(n[c], wst[c]), std::max(est[c], s[c]));
                const float l = std::max(-mn / std::max(4 * mx, 0.000001f), (1 - mx) / std::min(4 * mn - 4, -0.000001f));
                lobe = std::max(lobe, l);
            }
            lobe = std::max(-0.1875f, std::min(lobe, 0.0f)) * con;
            const float rl = 1.0f / (4 * lobe + 1);
            Rgba o;
            for (size_t c = 0; c < 3; ++c)
                o[c] = std::clamp((lobe * (n[c] + wst[c] + est[c] + s[c]) + e[c]) * rl, 0.0f, 1.0f);
            o[3] = e[3];
            out.at(uint32_t(x), uint32_t(y)) = o;
        }
    });
    return out;
}

Image fsr(const Image& image, uint32_t param, float sharpness, float denoise) {
    const Wrap w = Wrap::of_param(param);
    Image work = image;
    work.fill_transparent(w);
    if (denoise > 0) work = smooth(work, w, denoise);
    work = easu(work, 4, w);
    return rcas(work, w, sharpness);
}

std::vector<uint32_t> upscale_plane(uint32_t width, uint32_t height, std::span<const uint16_t> pixels,
                                    uint32_t factor, float sharpness, float denoise) {
    Image img(width, height);
    const size_t n = std::min(img.pixels.size(), pixels.size());
    for (size_t i = 0; i < n; ++i) {
        const uint16_t v = pixels[i];
        img.pixels[i] = Rgba{float(v & 31) / 31.0f, float((v >> 5) & 31) / 31.0f, float((v >> 10) & 31) / 31.0f,
                             (v & 0x8000) ? 1.0f : 0.0f};
    }
    const Wrap w = Wrap::plane();
    img.fill_transparent(w);
    if (denoise > 0) img = smooth(img, w, denoise);
    img = easu(img, factor, w);
    img = rcas(img, w, sharpness);
    std::vector<uint32_t> out(img.pixels.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const Rgba& p = img.pixels[i];
        out[i] = quantise(p[0], 31) | quantise(p[1], 31) << 5 | quantise(p[2], 31) << 10 | 0x8000;
    }
    return out;
}

std::vector<uint32_t> resample_rgb555(uint32_t src_width, uint32_t src_height, std::span<const uint8_t> rgba,
                                      uint32_t width, uint32_t height) {
    std::vector<uint32_t> out(size_t(width) * height);
    if (src_width == 0 || src_height == 0 || rgba.size() < size_t(src_width) * src_height * 4) return out;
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
