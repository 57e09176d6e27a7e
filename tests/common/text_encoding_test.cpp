/*
 * Checks the conversions to UTF-8 and the character count against byte strings written out by
 * hand. Replacement and counting split damaged input in the same way: each part that utf8_lossy
 * replaces counts as one character in utf8_length.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/text_encoding.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(TextEncoding, Latin1ToUtf8) {
    EXPECT_EQ(vl::latin1_to_utf8(Bytes{'a', 0x7F, 0x80, 0xE9, 0xFF}), "a\x7F\xC2\x80\xC3\xA9\xC3\xBF");
    EXPECT_EQ(vl::latin1_to_utf8(Bytes{}), "");
}

// A part is the longest start of a valid sequence, or else a single byte. E3 81 could still be
// completed, so it gives one replacement; A0 may not follow ED, so ED A0 80 gives three.
TEST(TextEncoding, Utf8LossyReplacesEachMaximalInvalidPart) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes{'K', 'T', 'Z', 'J'}, "KTZJ"},
        {Bytes{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {Bytes{0xE3, 0x81, 'Z'}, r + "Z"},           // cut three-byte sequence: one replacement
        {Bytes{0xE3, 0x81}, r},                      // cut at the end
        {Bytes{0xC0, 0x80}, r + r},                  // overlong lead, then a lone continuation
        {Bytes{0xED, 0xA0, 0x80}, r + r + r},        // surrogate
        {Bytes{0xF4, 0x90, 0x80, 0x80}, r + r + r + r},  // above U+10FFFF
        {Bytes{0xFF, 'a'}, r + "a"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(vl::utf8_lossy(in), out);
}

// Counts characters, not bytes: the three characters of the third row take nine bytes.
TEST(TextEncoding, Utf8LengthCountsCharacters) {
    const std::pair<std::string_view, size_t> cases[] = {
        {"", 0},
        {"KTZJ", 4},
        {"\u65e5\u672c\u8a9e", 3},
        {"\u00e9t\u00e9", 3},
        {"\xF0\x9F\x98\x80!", 2},
        {"\xE3\x81Z", 2},  // cut three-byte sequence: one character, then Z
        {"\xC0\x80", 2},
        {"\xED\xA0\x80", 3},
        {"\xF4\x90\x80\x80", 4},
    };
    for (const auto& [text, n] : cases) EXPECT_EQ(vl::utf8_length(text), n) << text;
}

}  // namespace
