/*
 * Brings texel coordinates inside an image, spreads colour into transparent texels and packs float
 * pixels into bytes. fill_transparent finds its neighbours through wrap, with flags such as
 * Wrap::of_param reads from a parameter word, so colour crosses an edge the way the texture
 * repeats. It works in place and leaves alpha alone, so it belongs before a filter, and to_rgba8
 * after it.
 */
#include "present/image.hpp"

#include <algorithm>
#include <cmath>

#include "common/guest_math.hpp"

namespace vl::texcache {

Wrap Wrap::of_param(uint32_t param) {
    return {(param >> 16 & 1) != 0, (param >> 18 & 1) != 0, (param >> 17 & 1) != 0, (param >> 19 & 1) != 0};
}

// An empty axis gives 0, which is no valid index, so callers check the size first as
// fill_transparent does.
int32_t wrap(int32_t i, int32_t n, bool repeat, bool mirror) {
    if (n <= 0) return 0;
    if (!repeat) return std::clamp(i, 0, n - 1);
    if (mirror) {
        // The period is 2n, its second half running backwards. With n = 4, i = 5 gives 8 - 1 - 5 =
        // 2, and i = -1 becomes 7 and gives 0. 64 bits keep 2n from overflowing.
        const int64_t m = rem_euclid(i, int64_t(2) * n);
        return int32_t(m < n ? m : 2 * int64_t(n) - 1 - m);
    }
    return int32_t(rem_euclid(i, n));
}

void Image::fill_transparent(const Wrap& w) {
    if (width == 0 || height == 0) return;
    static constexpr std::array<std::array<int32_t, 2>, 8> around = {
        {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}}};
    const size_t n = pixels.size();
    std::vector<uint8_t> known(n);
    for (size_t i = 0; i < n; ++i) known[i] = pixels[i][3] > 0;
    // Colours of one pass are written after the whole pass, so a pass reads only the state it began with.
    std::vector<std::pair<size_t, Rgba>> coloured;
    for (int pass = 0; pass < 8; ++pass) {
        coloured.clear();
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const size_t i = size_t(y) * width + x;
                if (known[i]) continue;
                float r = 0, g = 0, b = 0;
                int count = 0;
                for (const auto& d : around) {
                    const int32_t nx = wrap(int32_t(x) + d[0], int32_t(width), w.repeat_s, w.mirror_s);
                    const int32_t ny = wrap(int32_t(y) + d[1], int32_t(height), w.repeat_t, w.mirror_t);
                    const size_t j = size_t(ny) * width + size_t(nx);
                    if (!known[j]) continue;
                    r += pixels[j][0];
                    g += pixels[j][1];
                    b += pixels[j][2];
                    ++count;
                }
                if (count == 0) continue;
                const float c = float(count);
                coloured.push_back({i, Rgba{r / c, g / c, b / c, pixels[i][3]}});
            }
        // Nothing new was reached, so later passes would find nothing either. A wholly transparent
        // or wholly opaque image stops here at once.
        if (coloured.empty()) break;
        for (const auto& [i, px] : coloured) {
            pixels[i] = px;
            known[i] = 1;
        }
    }
}

std::vector<uint8_t> to_rgba8(const Image& image) {
    std::vector<uint8_t> out(image.pixels.size() * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        for (size_t c = 0; c < 4; ++c) out[i * 4 + c] = uint8_t(quantise(image.pixels[i][c], 255.0f));
    return out;
}

}  // namespace vl::texcache
