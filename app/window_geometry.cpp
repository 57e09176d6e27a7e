#include "app/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/error.hpp"

namespace vl::game {

void compose(std::span<const uint8_t> top, std::span<const uint8_t> bottom, uint64_t res, std::vector<uint8_t>& out) {
    const size_t w = size_t(256 * res), h = size_t(192 * res);
    if (top.size() < w * h * 4 || bottom.size() < w * h * 4) broken_invariant("the presenter's pictures are too small");
    const size_t out_w = 2 * h;  // 384 res
    // Every pixel is written below, so a picture kept from the last redraw is not cleared first.
    out.resize(out_w * w * 4);
    // Source row y becomes column y (or h + y); source column x becomes row w - 1 - x. Done one screen at a
    // time in tiles of 8 x 8 pixels (both sides are multiples of 8), so that the eight rows written and the
    // eight read stay in cache.
    constexpr size_t tile = 8;
    for (size_t half = 0; half < 2; ++half) {
        const uint8_t* src = half ? bottom.data() : top.data();
        uint8_t* dst = out.data() + half * h * 4;
        for (size_t x0 = 0; x0 < w; x0 += tile) {
            const size_t x1 = std::min(x0 + tile, w);
            for (size_t y0 = 0; y0 < h; y0 += tile) {
                const size_t y1 = std::min(y0 + tile, h);
                for (size_t x = x0; x < x1; ++x) {
                    uint8_t* row = dst + (w - 1 - x) * out_w * 4;
                    for (size_t y = y0; y < y1; ++y) std::memcpy(row + y * 4, src + (y * w + x) * 4, 4);
                }
            }
        }
    }
}

std::pair<int, int> fit_to_screen(std::pair<double, double> saved, int screen_width, int screen_height, int bar) {
    const auto fit = [](double side, int room) {
        const double most = std::clamp(double(room), 1.0, max_window_side);
        if (!(side >= 1.0)) return 1;  // not a number too
        return int(std::min(side, most));
    };
    return {fit(saved.first, screen_width), fit(saved.second, screen_height - bar)};
}

namespace {

float scale_of(float w, float h) {
    const float sx = w / 384.0f;
    if (std::isnan(sx)) return sx;
    return std::min(sx, h * 0.00390625f);
}

}  // namespace

Viewport letterbox(float W, float H) {
    const float s = scale_of(W, H);
    return Viewport{(W - 384.0f * s) * 0.5f, (H - 256.0f * s) * 0.5f, 384.0f * s, 256.0f * s};
}

Touch touch_at(float W, float H, double cx, double cy) {
    const float s = scale_of(W, H);
    const float w = 384.0f * s, h = 256.0f * s;
    const double u = (double((W - w) * -0.5f) + cx) / double(w);
    const double v = (double((H - h) * -0.5f) + cy) / double(h);
    const double px = u * 384.0, py = v * 256.0;
    // NaN fails every comparison below, so a degenerate window gives no touch.
    if (!(px >= 192.0 && px < 384.0 && py >= 0.0 && py < 256.0)) return {};
    const double dx = std::min(std::max(0.0, 255.0 - py), 255.0);
    const double dy = std::min(std::max(0.0, px - 192.0), 191.0);
    return Touch{1, uint16_t(dx), uint16_t(dy)};
}

}  // namespace vl::game
