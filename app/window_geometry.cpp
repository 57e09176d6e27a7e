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
    out.assign(out_w * w * 4, 0);
    // Source row y becomes column y (or h + y); source column x becomes row w - 1 - x.
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* t = top.data() + y * w * 4;
        const uint8_t* b = bottom.data() + y * w * 4;
        uint8_t* col_t = out.data() + y * 4;
        uint8_t* col_b = out.data() + (h + y) * 4;
        for (size_t x = 0; x < w; ++x) {
            const size_t row = (w - 1 - x) * out_w * 4;
            std::memcpy(col_t + row, t + x * 4, 4);
            std::memcpy(col_b + row, b + x * 4, 4);
        }
    }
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
