/*
 * Builds small NFTR fonts in memory, passes their bytes to font::Font::parse and compares the
 * parsed fields, the glyph bitmaps or the error text with values worked out by hand. sample() is
 * the shared starting point: several tests change a few of its fields before test::nftr_file turns
 * it into bytes, while the failure table patches copies of the finished bytes at offsets the
 * builder reports. Bitmap tests parse first and then call glyph_bitmap, which unpacks and turns
 * the pixels. A parse result has to be checked before it is dereferenced, so an ASSERT stands
 * ahead of the field checks.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "import/font.hpp"
#include "support/nftr_files.hpp"
#include "support/nns2d_files.hpp"

namespace vl {
namespace {

using Rows = std::vector<std::vector<uint8_t>>;
using test::NftrSpec;

// The tests repeat these numbers as expected values, so a change here has to be carried over to
// them. An 8 x 2 cell at 1 bit per pixel takes 16 bits, hence the 2 bytes in each glyph. The width
// runs overlap on glyph 1 and two maps give code 0x41, so the order in which links are applied
// shows in the result.
NftrSpec sample() {
    NftrSpec spec;
    spec.line_feed = -3;
    spec.alt_glyph = 0x0102;
    spec.default_left = -1;
    spec.default_width = 200;
    spec.default_advance = 7;
    spec.height = 11;
    spec.cell_width = 8;
    spec.cell_height = 2;
    spec.glyphs = {{0x80, 0x01}, {0xFF, 0x00}, {0x00, 0xFF}};
    spec.widths = {{0, {{1, 5, 6}, {-2, 255, -128}}}, {1, {{3, 4, 5}, {0, 1, 2}}}};
    spec.maps = {test::map_range(0x41, 0x43, 0), test::map_table(0x61, {2, 0xFFFF, 1}),
                 test::map_pairs({{0x3000, 1}, {0x41, 2}}, 2), test::map_pairs({{0x20, 0}}, 5)};
    return spec;
}

// Appends a block to a built font and counts it in the header.
std::vector<uint8_t> with_block(std::vector<uint8_t> file, const char (&stored_tag)[5], std::vector<uint8_t> data) {
    // The array has a fifth char, the closing zero, which must stay out of the file. Tags are
    // stored backwards: a CGLP block is passed as "PLGC".
    file.insert(file.end(), stored_tag, stored_tag + 4);
    // The stored size covers the 8 bytes of tag and size as well as the data, so 64 data bytes
    // give 72.
    bytes::put32(file, uint32_t(8 + data.size()));
    file.insert(file.end(), data.begin(), data.end());
    // Without the higher block count at 0x0E the new block would lie outside the counted ones, and
    // a test that expects it to be ignored would pass for the wrong reason.
    bytes::store16(file.data() + 0x0E, uint16_t(bytes::load16(file.data() + 0x0E) + 1));
    return file;
}

TEST(FontParse, ReadsHeaderWidthsAndEveryMapKind) {
    const auto built = test::nftr_file(sample());
    auto font = font::Font::parse(built.bytes);
    ASSERT_TRUE(font) << font.error().message;
    EXPECT_EQ(font->line_feed, -3);
    EXPECT_EQ(font->alt_glyph, 0x0102u);
    EXPECT_EQ(font->default_left, -1);
    EXPECT_EQ(font->default_width, 200u);
    EXPECT_EQ(font->default_advance, 7);
    EXPECT_EQ(font->height, 11u);
    EXPECT_EQ(font->cell_width, 8u);
    EXPECT_EQ(font->cell_height, 2u);
    EXPECT_EQ(font->bits_per_pixel, 1u);
    EXPECT_EQ(font->rotation, 0u);
    EXPECT_EQ(font->glyph_size, 2u);
    EXPECT_EQ(font->glyph_count, 3u);
    // Glyphs are kept packed, one straight after another, so glyph g starts at byte g *
    // glyph_size: glyph 1 at byte 2.
    EXPECT_EQ(font->glyphs, (std::vector<uint8_t>{0x80, 0x01, 0xFF, 0x00, 0x00, 0xFF}));

    // Two chained width runs; glyph 1 appears in both and the later run wins.
    ASSERT_EQ(font->widths.size(), 3u);
    const auto width = [&](uint32_t g) {
        const auto& w = font->widths.at(g);
        return std::tuple(w.left, w.width, w.advance);
    };
    EXPECT_EQ(width(0), std::tuple(1, 5u, 6));
    EXPECT_EQ(width(1), std::tuple(3, 4u, 5));
    EXPECT_EQ(width(2), std::tuple(0, 1u, 2));

    const std::map<uint16_t, uint32_t> expected{
        {0x41, 2},  // the range gave glyph 0, the later pair list replaced it
        {0x42, 1}, {0x43, 2}, {0x61, 2}, {0x63, 1}, {0x3000, 1},
        {0x20, 0},  // a kind other than 0, 1 or 2 is a pair list too
    };
    // Comparing the whole map also catches codes that should not be there.
    EXPECT_EQ(font->glyph_of, expected);  // 0x62 held 0xFFFF: unmapped
}

// Widths go by glyph index alone: 0x100 gets an entry although the font holds three glyphs. Left
// and advance are signed bytes and width is unsigned, so 0xFE reads as -2, 0x80 as -128 and 0xFF
// as 255.
TEST(FontParse, SignedWidthFieldsAndTheFirstGlyphOffset) {
    NftrSpec spec = sample();
    spec.widths = {{0x100, {{-2, 255, -128}}}};
    // Code 0x11 is one past the first code, so its glyph is 0xFFFF + 1 = 0x10000, which needs a
    // map value wider than 16 bits.
    spec.maps = {test::map_range(0x10, 0x11, 0xFFFF)};
    auto font = font::Font::parse(test::nftr_file(spec).bytes);
    ASSERT_TRUE(font) << font.error().message;
    const auto& w = font->widths.at(0x100);
    EXPECT_EQ(w.left, -2);
    EXPECT_EQ(w.width, 255u);
    EXPECT_EQ(w.advance, -128);
    // A range does not wrap its glyph indexes at 16 bits.
    EXPECT_EQ(font->glyph_of.at(0x11), 0x10000u);
}

TEST(FontParse, EmptyChainsAndRangesBackwards) {
    NftrSpec spec = sample();
    // A run whose last glyph is one below its first holds no entries: last - first + 1 wraps to 0.
    spec.widths = {{5, {}, 4}};
    // A range that ends below its start gives no codes and is not an error.
    spec.maps = {test::map_range(0x50, 0x40, 3)};
    spec.maps.push_back(test::map_table(0x60, {1}));
    // The table still stores one value, but its last code is now one below its first, 0x5F against
    // 0x60, so that value must not be mapped.
    spec.maps.back().last = 0x5F;
    auto font = font::Font::parse(test::nftr_file(spec).bytes);
    ASSERT_TRUE(font) << font.error().message;
    EXPECT_TRUE(font->widths.empty());
    EXPECT_TRUE(font->glyph_of.empty());
}

TEST(FontParse, VersionBelowOneTwoHasNoHeight) {
    NftrSpec spec = sample();
    // The sample asks for a height of 11, so the 0 below comes from the version and not from an
    // unset field.
    spec.version = 0x0101;
    auto font = font::Font::parse(test::nftr_file(spec).bytes);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->height, 0u);
}

TEST(FontParse, TheFirstBlockOfATagCounts) {
    const auto built = test::nftr_file(sample());
    // A later CGLP claiming many more glyphs and a later FINF with other values are both ignored.
    auto file = with_block(built.bytes, "PLGC", std::vector<uint8_t>(64, 0));
    file = with_block(file, "FNIF", std::vector<uint8_t>(24, 0x7F));
    auto font = font::Font::parse(file);
    ASSERT_TRUE(font) << font.error().message;
    // Using the later block's size of 72 with the sample's 2-byte glyphs would give (72 - 16) / 2
    // = 28 instead.
    EXPECT_EQ(font->glyph_count, 3u);
    EXPECT_EQ(font->line_feed, -3);
}

TEST(FontParse, Failures) {
    const auto built = test::nftr_file(sample());
    const auto& good = built.bytes;
    // The builder's offsets point at a block's data, just past its tag and size. The links inside
    // the font hold the same kind of offset, so the cases below can store them unchanged.
    const uint64_t f = built.finf;
    const uint64_t g = built.cglp;
    // Each patch starts from a fresh copy, so a case differs from the good font in one field and
    // its error has one cause.
    const auto patched32 = [&](uint64_t at, uint32_t v) {
        auto b = good;
        bytes::store32(b.data() + at, v);
        return b;
    };
    const auto patched16 = [&](uint64_t at, uint16_t v) {
        auto b = good;
        bytes::store16(b.data() + at, v);
        return b;
    };
    // The tag sits 8 bytes before the data, with the 4-byte size between them.
    const auto retagged = [&](uint64_t data, const char* stored) {
        auto b = good;
        std::copy(stored, stored + 4, b.begin() + ptrdiff_t(data - 8));
        return b;
    };
    const auto size = uint32_t(good.size());
    uint64_t table_end = built.cmap[1] + 12;  // the first table slot that does not fit
    while (table_end + 2 <= size) table_end += 2;
    // A read error names the offset where the failing read starts. With the width link at size - 3
    // the first 2-byte field fits and the second, at size - 1, does not. With the map link at size
    // - 9 the 4-byte link field 8 bytes in is the one that fails. The backward width run has first
    // 5 and last 2, so last - first + 1 wraps to a huge count, not to 0, and reading goes on to
    // the end of the file.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;
    } cases[] = {
        {"3 bytes", {'R', 'T', 'F'}, "not an NFTR"},
        {"forward magic", patched32(0, 0x5254464E), "not an NFTR"},
        {"8 bytes", {'R', 'T', 'F', 'N', 0xFF, 0xFE, 0x02, 0x01}, "read past end at 0xc"},
        {"block list cut", std::vector<uint8_t>(good.begin(), good.begin() + 22), "read past end at 0x14"},
        {"FINF stored forward", retagged(f, "FINF"), "no FINF"},
        {"CGLP stored forward", retagged(g, "CGLP"), "no CGLP"},
        {"FINF cut", test::reversed_tag_file("RTFN", {{"FINF", {0, 5}}}).bytes, "read past end at 0x1a"},
        {"CGLP offset past the end", patched32(f + 8, size - 3), fmt::format("read past end at {:#x}", size - 1)},
        {"width link past the end", patched32(f + 12, size - 3), fmt::format("read past end at {:#x}", size - 1)},
        {"map link past the end", patched32(built.cmap[0] + 8, size - 9),
         fmt::format("read past end at {:#x}", size - 1)},
        {"table past the end", patched16(built.cmap[1] + 2, 0x7000), fmt::format("read past end at {:#x}", table_end)},
        {"width run backwards reads to the end", patched16(built.cwdh[1], 5),
         fmt::format("read past end at {:#x}", size)},
        {"width chain loops", patched32(built.cwdh[1] + 4, uint32_t(built.cwdh[0])),
         fmt::format("width chain loops at {:#x}", built.cwdh[0])},
        {"width link to itself", patched32(built.cwdh[0] + 4, uint32_t(built.cwdh[0])),
         fmt::format("width chain loops at {:#x}", built.cwdh[0])},
        {"map chain loops", patched32(built.cmap[3] + 8, uint32_t(built.cmap[1])),
         fmt::format("character map chain loops at {:#x}", built.cmap[1])},
    };
    for (const auto& c : cases) {
        auto font = font::Font::parse(c.file);
        ASSERT_FALSE(font) << c.what;
        EXPECT_EQ(font.error().message, c.error) << c.what;
    }
}

// A FINF, then the last counted block: a CGLP of one 8 x 1 cell at 1 bit per pixel whose size field is
// `cglp_size`, then 8 spare bytes so the cell fields stay readable whatever the size says.
std::vector<uint8_t> font_with_cglp_size(uint32_t cglp_size) {
    std::vector<uint8_t> finf(24, 0);
    bytes::store32(finf.data() + 8, 56);  // FINF data at 24, CGLP data at 48 + 8
    auto file = test::reversed_tag_file("RTFN", {{"FINF", finf}, {"CGLP", {8, 1, 1, 0, 0, 8, 1, 0}, cglp_size}});
    // The 56 stored in the FINF is fixed by hand; this catches a builder layout that no longer
    // agrees with it.
    EXPECT_EQ(file.data_offsets[1], 56u);
    // The file ends at 64 before this and at 72 after it, so a block that starts at 48 can claim
    // at most 24 bytes.
    file.bytes.resize(file.bytes.size() + 8, 0xFF);
    return file.bytes;
}

TEST(FontParse, TheGlyphBlockMustHoldItsHeaderAndItsGlyphs) {
    // Tag, size and cell fields take 16 bytes, the smallest size allowed; the rest is one-byte
    // glyphs, so 24 gives 8. A size of 25 ends at 48 + 25 = 73, one past the file. 0xFFFFFFFF
    // needs a sum wider than 32 bits: there 48 + size would wrap to 47 and seem to fit.
    const struct {
        uint32_t size;
        const char* error;  // nullptr: parses
        uint64_t glyphs;
    } cases[] = {
        {16, nullptr, 0},
        {24, nullptr, 8},  // the 8 spare bytes, one glyph each
        {15, "CGLP block too short", 0},
        {4, "CGLP block too short", 0},
        {0, "CGLP block too short", 0},
        {25, "glyph data past end", 0},
        {0xFFFFFFFF, "glyph data past end", 0},
    };
    for (const auto& c : cases) {
        auto font = font::Font::parse(font_with_cglp_size(c.size));
        if (c.error) {
            ASSERT_FALSE(font) << c.size;
            EXPECT_EQ(font.error().message, c.error) << c.size;
        } else {
            ASSERT_TRUE(font) << c.size << ": " << font.error().message;
            EXPECT_EQ(font->glyph_count, c.glyphs);
            EXPECT_EQ(font->glyphs.size(), c.glyphs);
        }
    }
}

TEST(FontParse, EmptyGlyphCellsAreRefused) {
    for (const auto& [w, h] : {std::pair(0, 8), std::pair(8, 0), std::pair(0, 0)}) {
        NftrSpec spec = sample();
        spec.cell_width = uint8_t(w);
        spec.cell_height = uint8_t(h);
        // The size is set to the real length of the sample's glyphs, so the zero cell side is what
        // gets refused.
        spec.glyph_size = 2;
        auto font = font::Font::parse(test::nftr_file(spec).bytes);
        ASSERT_FALSE(font) << w << "x" << h;
        EXPECT_EQ(font.error().message, "empty glyph cell");
    }
}

TEST(FontGlyph, BitDepths) {
    // Pixels are read from the top bit down and run on across bytes and rows without padding. In
    // "2 bits across rows" 0x1B is 0, 1, 2, 3 and 0xC0 starts with 3, 0, so the second row begins
    // inside the first byte. At 12 bits, 0xABC and 0xDEF keep 0xBC and 0xEF.
    const struct {
        const char* what;
        uint8_t bits, cell_width, cell_height;
        std::vector<uint8_t> glyph;
        // Set where the size must not follow from the cell: 16 pixels at 1 bit need 2 bytes, so a
        // size of 1 leaves the second row without data.
        std::optional<uint16_t> glyph_size;
        Rows rows;
    } cases[] = {
        {"1 bit", 1, 8, 2, {0x80, 0x01}, {}, {{1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}}},
        {"2 bits", 2, 4, 1, {0xE4}, {}, {{3, 2, 1, 0}}},
        {"2 bits across rows", 2, 3, 2, {0x1B, 0xC0}, {}, {{0, 1, 2}, {3, 3, 0}}},
        {"3 bits across bytes", 3, 3, 1, {0b10100111, 0b01000000}, {}, {{5, 1, 6}}},
        {"4 bits", 4, 2, 2, {0x1F, 0xA0}, {}, {{1, 15}, {10, 0}}},
        {"8 bits", 8, 2, 1, {0x7F, 0xFE}, {}, {{0x7F, 0xFE}}},
        {"12 bits keep their low byte", 12, 2, 1, {0xAB, 0xCD, 0xEF}, {}, {{0xBC, 0xEF}}},
        {"0 bits", 0, 2, 2, {}, 1, {{0, 0}, {0, 0}}},
        {"bits past the glyph are 0", 1, 8, 2, {0xFF}, 1, {{1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        NftrSpec spec;
        spec.bits_per_pixel = c.bits;
        spec.cell_width = c.cell_width;
        spec.cell_height = c.cell_height;
        spec.glyph_size = c.glyph_size;
        spec.glyphs = {c.glyph};
        auto font = font::Font::parse(test::nftr_file(spec).bytes);
        ASSERT_TRUE(font) << c.what << ": " << font.error().message;
        const auto bitmap = font->glyph_bitmap(0);
        EXPECT_EQ(bitmap.rows, c.rows) << c.what;
        EXPECT_EQ(bitmap.width, c.rows[0].size()) << c.what;
        EXPECT_EQ(bitmap.height, c.rows.size()) << c.what;
    }
}

TEST(FontGlyph, RotationTurnsCounterClockwise) {
    // Each step of rotation is a quarter turn, so 1 and 3 swap width and height. With 1 the right
    // column, 3 over 6, becomes the top row; the 1 x 3 column becomes a single row with its top
    // pixel at the left.
    const struct {
        uint8_t cell_width, cell_height;
        std::vector<uint8_t> glyph;
        uint8_t rotation;
        Rows rows;
    } cases[] = {
        // 4 bits per pixel: 1 2 3 / 4 5 6
        {3, 2, {0x12, 0x34, 0x56}, 0, {{1, 2, 3}, {4, 5, 6}}},
        {3, 2, {0x12, 0x34, 0x56}, 1, {{3, 6}, {2, 5}, {1, 4}}},
        {3, 2, {0x12, 0x34, 0x56}, 2, {{6, 5, 4}, {3, 2, 1}}},
        {3, 2, {0x12, 0x34, 0x56}, 3, {{4, 1}, {5, 2}, {6, 3}}},
        {1, 3, {0x12, 0x30}, 1, {{1, 2, 3}}},
    };
    for (const auto& c : cases) {
        NftrSpec spec;
        spec.bits_per_pixel = 4;
        spec.cell_width = c.cell_width;
        spec.cell_height = c.cell_height;
        spec.rotation = c.rotation;
        spec.glyphs = {c.glyph};
        auto font = font::Font::parse(test::nftr_file(spec).bytes);
        ASSERT_TRUE(font) << font.error().message;
        EXPECT_EQ(font->rotation, c.rotation);
        const auto bitmap = font->glyph_bitmap(0);
        EXPECT_EQ(bitmap.rows, c.rows) << int(c.rotation);
        EXPECT_EQ(bitmap.width, c.rows[0].size());
        EXPECT_EQ(bitmap.height, c.rows.size());
    }

    // One bit per pixel, an 8 x 2 cell turned once: 2 wide, 8 high.
    NftrSpec spec = sample();
    // Glyph 0 lights the left pixel of its first row and the right pixel of its second. After the
    // turn the right column, 0 over 1, is the top row and the left column, 1 over 0, is the bottom
    // one.
    spec.rotation = 1;
    auto font = font::Font::parse(test::nftr_file(spec).bytes);
    ASSERT_TRUE(font);
    const auto bitmap = font->glyph_bitmap(0);
    EXPECT_EQ(bitmap.width, 2u);
    EXPECT_EQ(bitmap.height, 8u);
    EXPECT_EQ(bitmap.rows.front(), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(bitmap.rows.back(), (std::vector<uint8_t>{1, 0}));
}

TEST(FontGlyph, IndexesPastTheGlyphsGiveAnEmptyBitmap) {
    auto font = font::Font::parse(test::nftr_file(sample()).bytes);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->glyph_bitmap(2).rows, (Rows{{0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}}));
    // 3 is the first index past the end. The largest 64-bit value catches a bounds check that
    // overflows: g + 1 would wrap to 0 and pass as in range.
    for (const uint64_t g : {uint64_t(3), uint64_t(0xFFFFFFFFFFFFFFFF)}) {
        const auto bitmap = font->glyph_bitmap(g);
        EXPECT_EQ(bitmap.width, 0u);
        EXPECT_EQ(bitmap.height, 0u);
        EXPECT_TRUE(bitmap.rows.empty());
    }
}

}  // namespace
}  // namespace vl
