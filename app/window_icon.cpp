/*
 * Compiles the icon's PNG bytes into the program as a constant array, which one function exposes
 * undecoded and the other decodes afresh on each call.
 */
#include "app/window_icon.hpp"

namespace vl::game {

namespace {

constexpr uint8_t icon_png[] = {
#include "icon_png.inc"
};

}  // namespace

std::span<const uint8_t> window_icon_png() { return icon_png; }

QImage window_icon() {
    QImage image;
    if (!image.loadFromData(icon_png, int(sizeof icon_png), "PNG")) return {};
    if (image.width() != 256 || image.height() != 256 || !image.hasAlphaChannel()) return {};
    return image;
}

}  // namespace vl::game
