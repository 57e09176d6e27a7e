/*
 * Hands short texts to json_text::parse and compares the parsed value's compact dump, or the error
 * message, with a literal. One value with blanks around it is accepted. An empty text, anything
 * after the value, or a NUL byte at any place is an error.
 */
#include "common/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vl {
namespace {

using namespace std::string_view_literals;

TEST(JsonText, OneValueAndBlanksOnly) {
    struct Case {
        std::string_view text;
        std::string want;  // the value's compact form, or the start of the error
    };
    // The sv suffix keeps the NUL bytes: without it each text would end at its first NUL, and
    // "{}\0garbage" would pass as "{}".
    const Case cases[] = {
        {R"({"a": [1, "x"]})", R"({"a":[1,"x"]})"},
        {" \t\r\n{\"a\": 1} \r\n\t ", R"({"a":1})"},
        {"7", "7"},
        {"{} x", "[json.exception.parse_error.101]"},
        {"{}{}", "[json.exception.parse_error.101]"},
        {"", "[json.exception.parse_error.101]"},
        {"{}\0garbage"sv, "NUL byte at 0x2"},
        {"{}\n\0"sv, "NUL byte at 0x3"},
        {"\0{}"sv, "NUL byte at 0x0"},
        {"[\"a\0b\"]"sv, "NUL byte at 0x3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto j = json_text::parse(c.text);
        const std::string got = j ? j->dump() : j.error().message;
        EXPECT_TRUE(got.starts_with(c.want)) << got;
    }
    // The NUL is at index 3, so the first three bytes alone are the valid text [1].
    const std::vector<uint8_t> bytes = {'[', '1', ']', 0, 'x'};
    EXPECT_EQ(json_text::parse(bytes).error().message, "NUL byte at 0x3");
    EXPECT_EQ(json_text::parse(std::span(bytes).first(3)).value(), nlohmann::json::array({1}));
}

}  // namespace
}  // namespace vl
