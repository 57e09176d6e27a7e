// The ink table of proportional text: built from two small fonts when the translation's text file asks for
// it, absent in every other case; and the width rule every measuring native shares.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/files.hpp"
#include "natives/patch_text.hpp"
#include "natives/text.hpp"
#include "support/env_guard.hpp"
#include "support/game_folder.hpp"
#include "support/nftr_files.hpp"
#include "text_machine.hpp"

namespace vl {
namespace {

using natives::InkTable;
using nlohmann::json;

// 8 x 8 glyphs, one bit per pixel, one byte per row.
std::vector<uint8_t> glyph_rows(std::initializer_list<std::pair<int, uint8_t>> rows) {
    std::vector<uint8_t> g(8, 0);
    for (auto [row, bits] : rows) g[size_t(row)] = bits;
    return g;
}

// Glyph 0 is empty, glyph 1 has ink in columns 2 to 5, glyph 2 only in column 0 and has no width record;
// 'A' -> 1, 'B' -> 2, 'C' -> 0, every other code falls back to glyph 1.
std::vector<uint8_t> small_font(int8_t left_of_1, int8_t default_left) {
    test::NftrSpec spec;
    spec.alt_glyph = 1;
    spec.default_left = default_left;
    spec.glyphs = {glyph_rows({}), glyph_rows({{3, 0x3C}, {4, 0x24}}), glyph_rows({{7, 0x80}})};
    spec.widths = {test::WidthRun{0, {{0, 8, 9}, {left_of_1, 8, 9}}}};
    spec.maps = {test::map_pairs({{0x41, 1}, {0x42, 2}, {0x43, 0}})};
    return test::nftr_file(spec).bytes;
}

void write_fonts(test::GameFolder& g) {
    g.content_file("assets/test_font/LC12_UTF8_R90.NFTR", small_font(-1, 3));
    g.content_file("assets/test_font/LC10_UTF8_R90.NFTR", small_font(2, -5));
}

std::pair<int8_t, int8_t> entry(const InkTable& t, int font, uint8_t c) {
    const size_t at = size_t(font) * 190 + size_t(c - 0x20) * 2;
    return {int8_t(t[at]), int8_t(t[at + 1])};
}

const json proportional = json{{"proportional", true}};

TEST(InkTable, EntriesFromInkWidthRecordsAndTheFallbackGlyph) {
    test::GameFolder g;
    write_fonts(g);
    const auto ink = natives::proportional_text_ink(g.content(), proportional);
    ASSERT_TRUE(ink);
    struct Row {
        uint8_t code;
        std::pair<int8_t, int8_t> font0, font1;
    };
    const Row rows[] = {
        {' ', {0, 2}, {0, 1}},   // the space: (0, base - 2)
        {'A', {1, 4}, {4, 7}},   // left offset + first and last inked column
        {'B', {3, 3}, {-5, -5}}, // no width record: the default left offset
        {'C', {0, 2}, {0, 1}},   // an empty glyph measures like the space
        {'D', {1, 4}, {4, 7}},   // unmapped: the fallback glyph
        {'~', {1, 4}, {4, 7}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(entry(*ink, 0, r.code), r.font0) << r.code;
        EXPECT_EQ(entry(*ink, 1, r.code), r.font1) << r.code;
    }
}

TEST(InkTable, NoTableWithoutAProportionalRequestOrWithAMissingFont) {
    test::GameFolder g;
    write_fonts(g);
    EXPECT_FALSE(natives::proportional_text_ink(g.content(), std::nullopt));
    EXPECT_FALSE(natives::proportional_text_ink(g.content(), json::object()));
    EXPECT_FALSE(natives::proportional_text_ink(g.content(), json{{"proportional", false}}));

    test::GameFolder only_one;
    only_one.content_file("assets/test_font/LC12_UTF8_R90.NFTR", small_font(0, 0));
    EXPECT_FALSE(natives::proportional_text_ink(only_one.content(), proportional));

    test::GameFolder damaged;
    damaged.content_file("assets/test_font/LC12_UTF8_R90.NFTR", small_font(0, 0));
    damaged.content_text("assets/test_font/LC10_UTF8_R90.NFTR", "RTFN but not really");
    EXPECT_FALSE(natives::proportional_text_ink(damaged.content(), proportional));
}

// What Machine::new makes of the text file on disk, and the one line a damaged file gives.
struct FileCase {
    std::optional<std::string_view> text;  // none: no file
    bool no_patch;
    bool table;
    const char* line;  // a part of the line on the standard error stream, or null for silence
};

TEST(InkTable, TheTextFileOnDisk) {
    const FileCase cases[] = {
        {R"({"proportional": true})", false, true, nullptr},
        {R"({"proportional": true})", true, false, nullptr},
        {std::nullopt, false, false, nullptr},
        {R"({"proportional": false})", false, false, nullptr},
        {R"({"speakers": {}})", false, false, nullptr},
        {R"({"proportional": "yes"})", false, false, "\"proportional\" is not true or false"},
        {R"({"proportional": 1})", false, false, "\"proportional\" is not true or false"},
        {R"([true])", false, false, "is not a JSON object"},
        {R"({"proportional": tru)", false, false, "is not JSON"},
        {std::string_view("{\"proportional\": true}\0x", 24), false, false, "is not JSON"},
        {R"({"proportional": true} x)", false, false, "is not JSON"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.text.value_or("(no file)"));
        test::EnvGuard no_patch("VL_NO_PATCH", c.no_patch ? std::optional<std::string>("1") : std::nullopt);
        testing::internal::CaptureStderr();
        test::text::TextMachine tm([&](test::NativeRig& rig) {
            write_fonts(rig.folder());
            if (c.text) rig.folder().patch_file("text.json", std::vector<uint8_t>(c.text->begin(), c.text->end()));
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tm.m().ink.has_value(), c.table);
        if (c.line) {
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
            EXPECT_NE(err.find("text.json"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST(InkTable, ProportionalWidths) {
    InkTable t{};
    auto set = [&](int font, uint8_t c, int8_t start, int8_t end) {
        t[size_t(font) * 190 + size_t(c - 0x20) * 2] = uint8_t(start);
        t[size_t(font) * 190 + size_t(c - 0x20) * 2 + 1] = uint8_t(end);
    };
    set(0, ' ', 0, 2);
    set(1, ' ', 0, 1);
    set(0, 'A', 1, 4);
    set(1, 'A', -3, 2);
    set(0, 'B', 5, 2);  // end below start
    set(0, 'C', 3, 3);
    set(0, 0x7E, -128, 127);
    struct Row {
        uint8_t b;
        uint32_t setting;
        uint32_t width;
    };
    const Row rows[] = {
        {' ', 1, 4},   {' ', 0, 3},  {'A', 1, 5},  {'A', 0, 7},  {'A', 2, 7},    {'B', 1, 1},
        {'C', 1, 2},   {0x7E, 1, 257}, {'\\', 1, 0}, {'\\', 0, 0}, {0x0A, 1, 6}, {0x1F, 0, 5},
        {0x7F, 1, 4},  {0x7F, 0, 3},
    };
    for (const Row& r : rows)
        EXPECT_EQ(natives::proportional_width(t, r.setting, r.b), r.width) << int(r.b) << " setting " << r.setting;
}

}  // namespace
}  // namespace vl
