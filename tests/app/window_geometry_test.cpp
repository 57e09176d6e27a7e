#include <gtest/gtest.h>

#include <cmath>

#include "app/window_geometry.hpp"
#include "common/error.hpp"

namespace vl::game {
namespace {

// A picture whose every pixel holds its own coordinates and a tag, so any misplaced copy shows.
std::vector<uint8_t> tagged(uint64_t res, uint8_t tag) {
    const size_t w = 256 * res, h = 192 * res;
    std::vector<uint8_t> p(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* px = &p[(y * w + x) * 4];
            px[0] = uint8_t(x);
            px[1] = uint8_t(y);
            px[2] = uint8_t((x >> 8) | (y >> 8) << 4);
            px[3] = tag;
        }
    return p;
}

std::array<uint8_t, 4> at(const std::vector<uint8_t>& k, uint64_t res, size_t col, size_t row) {
    const size_t i = (row * 384 * res + col) * 4;
    return {k[i], k[i + 1], k[i + 2], k[i + 3]};
}

std::array<uint8_t, 4> expect_px(size_t x, size_t y, uint8_t tag) {
    return {uint8_t(x), uint8_t(y), uint8_t((x >> 8) | (y >> 8) << 4), tag};
}

TEST(FitToScreen, ASavedSizeNeverPassesTheScreen) {
    struct Case {
        std::pair<double, double> saved;
        int screen_width, screen_height, bar;
        std::pair<int, int> want;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{1152.0, 768.0}, 1920, 1080, 30, {1152, 768}},
        {{800.5, 600.9}, 1920, 1080, 30, {800, 600}},
        {{1e12, 100000.0}, 1920, 1080, 30, {1920, 1050}},
        {{1e308, 1e308}, 800, 600, 20, {800, 580}},
        {{32767.0, 64.0}, 800, 600, 20, {800, 64}},
        {{nan, -5.0}, 800, 600, 20, {1, 1}},
        // A screen that reports no room, or more than any window takes.
        {{640.0, 480.0}, 0, 10, 20, {1, 1}},
        {{1e12, 1e12}, 100000, 100000, 20, {32767, 32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.saved.first << " x " << c.saved.second << " on " << c.screen_width
                                        << " x " << c.screen_height);
        EXPECT_EQ(fit_to_screen(c.saved, c.screen_width, c.screen_height, c.bar), c.want);
    }
}

TEST(Compose, CornersOfBothScreensTurnCounterClockwise) {
    for (uint64_t res : {1u, 2u}) {
        SCOPED_TRACE(res);
        const size_t w = 256 * res, h = 192 * res;
        std::vector<uint8_t> k;
        compose(tagged(res, 1), tagged(res, 2), res, k);
        ASSERT_EQ(k.size(), size_t(393216 * res * res));
        // (x, y) of a screen lands at column y (+ h for the bottom screen), row w - 1 - x.
        for (size_t x : {size_t(0), w - 1})
            for (size_t y : {size_t(0), h - 1}) {
                EXPECT_EQ(at(k, res, y, w - 1 - x), expect_px(x, y, 1)) << x << "," << y;
                EXPECT_EQ(at(k, res, h + y, w - 1 - x), expect_px(x, y, 2)) << x << "," << y;
            }
        // The named corners at factor 1, and the full picture is covered by the two screens.
        if (res == 1) {
            EXPECT_EQ(at(k, 1, 0, 0), expect_px(255, 0, 1));
            EXPECT_EQ(at(k, 1, 191, 255), expect_px(0, 191, 1));
            EXPECT_EQ(at(k, 1, 192, 255), expect_px(0, 0, 2));
        }
        size_t untouched = 0;
        for (size_t i = 3; i < k.size(); i += 4) untouched += k[i] == 0;
        EXPECT_EQ(untouched, 0u);
    }
}

// Every pixel, at an odd factor, so that a tile that lands wrong anywhere shows.
TEST(Compose, EveryPixelAtFactor3) {
    const uint64_t res = 3;
    const size_t w = 256 * res, h = 192 * res;
    std::vector<uint8_t> k;
    compose(tagged(res, 1), tagged(res, 2), res, k);
    size_t wrong = 0;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            wrong += at(k, res, y, w - 1 - x) != expect_px(x, y, 1);
            wrong += at(k, res, h + y, w - 1 - x) != expect_px(x, y, 2);
        }
    EXPECT_EQ(wrong, 0u);
}

TEST(Compose, PicturesTooSmallAreABrokenInvariant) {
    std::vector<uint8_t> k;
    auto small = tagged(1, 1);
    small.pop_back();
    EXPECT_THROW(compose(small, tagged(1, 2), 1, k), BrokenInvariant);
    EXPECT_THROW(compose(tagged(1, 1), tagged(1, 2), 2, k), BrokenInvariant);
}

TEST(Letterbox, WideTallAndExactWindows) {
    struct Case {
        float W, H, x, y, w, h;
    };
    const Case cases[] = {
        {1000, 1000, 0, 166.666672f, 1000, 666.666687f},
        {1280, 720, 100, 0, 1080, 720},
        {384, 256, 0, 0, 384, 256},
        {1, 1, 0, 1.0f / 6, 1, 2.0f / 3},
    };
    for (const Case& c : cases) {
        const Viewport v = letterbox(c.W, c.H);
        EXPECT_NEAR(v.x, c.x, 1e-3) << c.W << "x" << c.H;
        EXPECT_NEAR(v.y, c.y, 1e-3) << c.W << "x" << c.H;
        EXPECT_NEAR(v.width, c.w, 1e-3) << c.W << "x" << c.H;
        EXPECT_NEAR(v.height, c.h, 1e-3) << c.W << "x" << c.H;
    }
}

TEST(TouchAt, BottomScreenAxesSwappedTopScreenAndMarginsReleased) {
    struct Case {
        float W, H;
        double cx, cy;
        Touch want;
    };
    const Case cases[] = {
        // One texel per pixel: the bottom half's top-left is DS (255, 0), its bottom-right DS (0, 191).
        {384, 256, 192, 0, {1, 255, 0}},
        {384, 256, 383.5, 255.5, {1, 0, 191}},
        {384, 256, 191.9, 10, {}},   // top screen
        {384, 256, 384, 10, {}},     // right of the picture
        {384, 256, 300, -0.1, {}},   // above
        {384, 256, 300, 256, {}},    // below
        // A wide window: the picture sits between margins of 100 pixels.
        {1280, 720, 100 + 1080 * 0.75, 360, {1, 127, 96}},
        {1280, 720, 50, 360, {}},
        {1280, 720, 1230, 360, {}},
        // A tall one: margins above and below.
        {1000, 1000, 750, 100, {}},
        {1000, 1000, 750, 500, {1, 127, 96}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(touch_at(c.W, c.H, c.cx, c.cy), c.want) << c.W << "x" << c.H << " at " << c.cx << "," << c.cy;
    }
}

}  // namespace
}  // namespace vl::game
