/*
 * Checks latin1_to_utf8 on bytes from both halves of the range: those below 0x80, NUL included,
 * stay one byte, and higher ones become two, so 0xE9 gives C3 A9.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/latin1.hpp"

namespace vl {
namespace {

TEST(Latin1, EachByteBecomesTheCharacterOfTheSameCode) {
    const struct {
        std::vector<uint8_t> bytes;
        std::string utf8;
    } cases[] = {
        {{}, ""},
        {{'T', 'E', 'X', '0'}, "TEX0"},
        {{0x00, 0x7F}, std::string("\0\x7F", 2)},
        {{0x80}, "\u0080"},
        {{'c', 'a', 'f', 0xE9}, "caf\u00e9"},
        {{0xFF, 0xC0}, "\u00ff\u00c0"},
    };
    for (const auto& c : cases) EXPECT_EQ(latin1_to_utf8(c.bytes), c.utf8);
}

}  // namespace
}  // namespace vl
