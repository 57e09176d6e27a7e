#pragma once
// The window icon: a 256 x 256 RGBA PNG stored in the program.

#include <cstdint>
#include <span>

#include <QImage>

namespace vl::game {

std::span<const uint8_t> window_icon_png();

// The decoded icon; a null image when it does not decode to 256 x 256 pixels with alpha (the window then
// has no icon).
QImage window_icon();

}  // namespace vl::game
