#pragma once
// The arithmetic of the window: the two screens turned into one picture, the letterboxed place of that
// picture in the window, and the mouse mapped back to the touch screen. Pure functions, so that the window
// and the tests share them.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vl::game {

// The picture of both screens is 384 x 256 times the resolution factor.
constexpr uint32_t picture_width = 384;
constexpr uint32_t picture_height = 256;

// The top and bottom pictures (RGBA8, 256 res x 192 res, rows top to bottom) each turned 90 degrees
// counter-clockwise, the top screen into the left half and the bottom screen into the right half of one
// RGBA8 picture of 384 res x 256 res. `out` is resized to it and every pixel written (a picture kept from the
// last redraw is reused without clearing); pictures smaller than their size are a broken
// invariant.
void compose(std::span<const uint8_t> top, std::span<const uint8_t> bottom, uint64_t res, std::vector<uint8_t>& out);

struct Viewport {
    float x = 0, y = 0, width = 0, height = 0;
};

// The largest window side that window systems take (X11's limit): a saved window size is never read larger.
constexpr double max_window_side = 32767;

// The saved size of the picture (logical points) as the window's first size on a screen whose free area is
// `screen_width` x `screen_height` points, with a menu bar of `bar` points above the picture: no side larger
// than the screen shows, none below 1, in whole points.
std::pair<int, int> fit_to_screen(std::pair<double, double> saved, int screen_width, int screen_height, int bar);

// Where the picture goes in a window of W x H physical pixels: as large as fits, keeping 3:2, centred.
Viewport letterbox(float window_width, float window_height);

struct Touch {
    uint16_t pressed = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    bool operator==(const Touch&) const = default;
};

// The touch for the mouse at (x, y) physical pixels in a window of W x H: released outside the bottom
// screen's half of the picture (the top screen and the margins included).
Touch touch_at(float window_width, float window_height, double cursor_x, double cursor_y);

}  // namespace vl::game
