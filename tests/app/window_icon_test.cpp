/*
 * Checks the icon's stored PNG bytes first, then the size and transparency of the decoded QImage.
 */
#include <gtest/gtest.h>

#include "app/window_icon.hpp"

namespace vl::game {
namespace {

TEST(WindowIcon, TheStoredPngDecodesTo256SquarePixelsWithAlpha) {
    const auto png = window_icon_png();
    // A PNG signature is 8 bytes, with 'P' second.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    const QImage icon = window_icon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.width(), 256);
    EXPECT_EQ(icon.height(), 256);
    // Transparent corners, an opaque middle.
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(128, 128)), 255);
}

}  // namespace
}  // namespace vl::game
