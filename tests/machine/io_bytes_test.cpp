/*
 * Checks that an unset address reads as zero yet stays distinct from a stored zero, and that the
 * sorted entries rebuild an equal container.
 */
#include "machine/io_bytes.hpp"

#include <gtest/gtest.h>

namespace vl {
namespace {

TEST(IoBytes, PresenceIsKeptApartFromValue) {
    IoBytes io;
    for (uint32_t a : {0x04000000u, 0x04001FFFu, 0x04002000u, 0x03FFFFFFu, 0x08000000u}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(io.get(a), 0);
        EXPECT_FALSE(io.contains(a));
        // Storing zero must create an entry; 0x5A then replaces it, so five addresses give size 5.
        io.set(a, 0);
        EXPECT_TRUE(io.contains(a));
        io.set(a, 0x5A);
        EXPECT_EQ(io.get(a), 0x5A);
    }
    EXPECT_EQ(io.size(), 5u);
    const auto e = io.entries();
    ASSERT_EQ(e.size(), 5u);
    // Inserted fourth but listed first: order follows address, not insertion.
    EXPECT_EQ(e.front().first, 0x03FFFFFFu);
    EXPECT_EQ(e.back().first, 0x08000000u);
    EXPECT_TRUE(std::is_sorted(e.begin(), e.end()));

    IoBytes other;
    EXPECT_FALSE(io == other);
    for (auto [a, v] : e) other.set(a, v);
    EXPECT_TRUE(io == other);
}

}  // namespace
}  // namespace vl
