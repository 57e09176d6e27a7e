/*
 * Checks the readers for character files (`parse_ncgr`) and screen files (`parse_nscr`) on bytes
 * built by the helpers in `test`. Both find their block by its tag, and `nns2d::blocks` maps such
 * tags to the offsets of the blocks' data, so the block walk is tested first and the fields inside
 * a block after it. Failures are compared as exact text, mostly with the offset of the field that
 * did not fit, which also pins down the order in which fields are read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "import/nns2d.hpp"
#include "support/nns2d_files.hpp"

namespace vl {
namespace {

using test::CharSpec;
using test::ScrnSpec;

// `size` must not exceed the file's length: `resize` would then add zeros, and a read that is
// meant to fail could succeed.
std::vector<uint8_t> cut(std::vector<uint8_t> file, size_t size) {
    file.resize(size);
    return file;
}

TEST(Nns2dBlocks, ReadsTagsReversedAndKeepsTheLaterDuplicate) {
    // CHAR (empty), then a block of size 8, then CHAR again: the map holds the second CHAR.
    const auto file = test::reversed_tag_file(
        "RGCN", {{"CHAR", {}}, {"ABCD", {1, 2, 3, 4}}, {"XYZW", {}}, {"CHAR", {9, 9, 9, 9}}});
    auto map = nns2d::blocks(file.bytes);
    ASSERT_TRUE(map) << map.error().message;
    EXPECT_EQ(map->size(), 3u);
    // 16 bytes of file header and 8 of block header: offsets in the map point behind the block
    // header, at the data.
    EXPECT_EQ(file.data_offsets[0], 24u);
    EXPECT_EQ(file.data_offsets[1], 32u);  // a block of size 8 is followed 8 bytes later
    EXPECT_EQ(map->at("ABCD"), 32u);
    // The ABCD block takes 8 + 4 bytes, from 24 to 36, so the data of XYZW is at 36 + 8 = 44 and
    // that of the second CHAR at 44 + 8 = 52. The first CHAR's 24 is no longer in the map.
    EXPECT_EQ(map->at("XYZW"), 44u);
    EXPECT_EQ(map->at("CHAR"), 52u);
    EXPECT_EQ(*nns2d::block(*map, "ABCD"), 32u);
    EXPECT_EQ(nns2d::block(*map, "DCBA").error().message, "missing block DCBA");
    // Stored bytes are the tag backwards.
    EXPECT_EQ(std::string(file.bytes.begin() + 16, file.bytes.begin() + 20), "RAHC");
}

TEST(Nns2dBlocks, SixteenBytesWithNoBlocksGiveAnEmptyMap) {
    const auto file = test::reversed_tag_file("RGCN", {}).bytes;
    ASSERT_EQ(file.size(), 16u);
    auto map = nns2d::blocks(file);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->empty());
    // No blocks at all is a valid result for the walk; the failure comes when a parser looks for
    // the block it needs.
    EXPECT_EQ(nns2d::parse_ncgr(file).error().message, "missing block CHAR");
    EXPECT_EQ(nns2d::parse_nscr(file).error().message, "missing block SCRN");
}

TEST(Nns2dBlocks, Failures) {
    const auto good = test::reversed_tag_file("RGCN", {{"CHAR", {0, 0, 0, 0}}, {"CPOS", {0, 0, 0, 0}}}).bytes;
    auto two_declared_one_present = test::reversed_tag_file("RGCN", {{"CHAR", {}}}).bytes;
    // The block count is at 0x0E. The file still ends at 0x18, where a second tag would start, yet
    // the expected error names 0x1c: a block's size is checked before its tag.
    two_declared_one_present[0x0E] = 2;
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;
    } cases[] = {
        {"15 bytes", std::vector<uint8_t>(15, 0), "too short"},
        {"cut inside the first size field", cut(good, 0x16), "read past end at 0x14"},
        {"cut inside the second block header", cut(good, 0x20), "read past end at 0x20"},
        {"count larger than the blocks", two_declared_one_present, "read past end at 0x1c"},
        {"size below 8", test::reversed_tag_file("RGCN", {{"CHAR", {}, 7}}).bytes, "bad block size"},
        {"size 0", test::reversed_tag_file("RGCN", {{"CHAR", {}, 0}}).bytes, "bad block size"},
    };
    // A block's size includes its 8-byte header, so 7 is impossible, and 0 would leave the walk
    // standing on the same block.
    for (const auto& c : cases) {
        auto map = nns2d::blocks(c.file);
        // This has to be an ASSERT: it leaves the test before the next line asks a successful
        // result for its error.
        ASSERT_FALSE(map) << c.what;
        EXPECT_EQ(map.error().message, c.error) << c.what;
    }
}

TEST(Nns2dNcgr, ReadsTheCharacterFields) {
    CharSpec spec;
    spec.tiles_high = 3;
    spec.tiles_wide = 0x1234;
    spec.mapping = 0x10;
    spec.pixels = {1, 2, 3, 4, 5, 6};
    auto ncgr = nns2d::parse_ncgr(test::ncgr_file(spec));
    ASSERT_TRUE(ncgr) << ncgr.error().message;
    EXPECT_EQ(ncgr->data, spec.pixels);
    EXPECT_EQ(ncgr->tiles_high, 3u);
    EXPECT_EQ(ncgr->tiles_wide, 0x1234u);
    EXPECT_EQ(ncgr->bits_per_pixel, 4u);
    EXPECT_EQ(ncgr->mapping, 0x10u);
    EXPECT_FALSE(ncgr->linear);
}

TEST(Nns2dNcgr, PixelFormatAndLayoutWords) {
    const struct {
        uint32_t format, layout, bits;
        bool linear;
    } cases[] = {
        {3, 0, 4, false}, {4, 0, 8, false},      {0, 1, 8, true},
        {5, 0x0101, 8, true}, {3, 0x0100, 4, false}, {0x103, 0, 8, false},
    };
    // Format 3 gives 4 bits and the other formats here 8. 0x103 gives 8 too, so the whole word is
    // compared and not just its low byte. The layout word works the other way: 0x0100 is not
    // linear and 0x0101 is.
    for (const auto& c : cases) {
        CharSpec spec;
        spec.format = c.format;
        spec.layout = c.layout;
        auto ncgr = nns2d::parse_ncgr(test::ncgr_file(spec));
        ASSERT_TRUE(ncgr);
        EXPECT_EQ(ncgr->bits_per_pixel, c.bits) << c.format;
        EXPECT_EQ(ncgr->linear, c.linear) << c.layout;
    }
}

TEST(Nns2dNcgr, CharacterBytesAreClippedToTheFile) {
    const std::vector<uint8_t> pixels{10, 11, 12, 13, 14, 15, 16, 17};
    const struct {
        const char* what;
        // Offsets count from the CHAR data, where 24 bytes of fields come before the pixels.
        // Offset 26 is therefore pixel 2, and size 3 gives 12, 13, 14. A range beyond the file is
        // clipped, not refused. With both values at 0xFFFFFFFF, adding in 32 bits would wrap round
        // to a small number and could land inside the file.
        std::optional<uint32_t> size, offset;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"whole", {}, {}, pixels},
        {"part from an offset", 3, 26, {12, 13, 14}},
        {"size past the end", 0xFFFFFFFF, 30, {16, 17}},
        {"offset past the end", 4, 0x1000, {}},
        {"offset at the end", 4, 32, {}},
        {"largest offset and size", 0xFFFFFFFF, 0xFFFFFFFF, {}},
    };
    for (const auto& c : cases) {
        CharSpec spec;
        spec.pixels = pixels;
        spec.size = c.size;
        spec.offset = c.offset;
        auto ncgr = nns2d::parse_ncgr(test::ncgr_file(spec));
        ASSERT_TRUE(ncgr) << c.what;
        EXPECT_EQ(ncgr->data, c.expected) << c.what;
    }
}

TEST(Nns2dNcgr, ACutCharBlockNamesTheFieldThatDoesNotFit) {
    // The CHAR data starts at 0x18; each cut leaves the named field short by one byte. The layout
    // word at +12 is needed whole although only its low byte counts.
    const auto file = test::ncgr_file(CharSpec{});
    // A cut also removes the fields behind the named one, so these messages hold only while the
    // fields are read in file order.
    const struct {
        size_t size;
        const char* error;
    } cases[] = {
        {0x19, "read past end at 0x18"}, {0x1b, "read past end at 0x1a"}, {0x1f, "read past end at 0x1c"},
        {0x23, "read past end at 0x20"}, {0x25, "read past end at 0x24"}, {0x2b, "read past end at 0x28"},
        {0x2f, "read past end at 0x2c"},
    };
    for (const auto& c : cases) {
        auto ncgr = nns2d::parse_ncgr(cut(file, c.size));
        ASSERT_FALSE(ncgr) << c.size;
        EXPECT_EQ(ncgr.error().message, c.error);
    }
    // 0x18 + 24 = 0x30: the fields are whole and the file ends where the pixels would start.
    EXPECT_TRUE(nns2d::parse_ncgr(cut(file, 0x30)));
}

TEST(Nns2dNscr, ReadsTheScreenFields) {
    ScrnSpec spec;
    spec.width = 512;
    spec.height = 256;
    spec.color_mode = 1;
    spec.bg_type = 2;
    spec.entries = {0x01, 0x10, 0x02, 0x20};
    auto nscr = nns2d::parse_nscr(test::nscr_file(spec));
    ASSERT_TRUE(nscr) << nscr.error().message;
    EXPECT_EQ(nscr->data, spec.entries);
    EXPECT_EQ(nscr->width, 512u);
    EXPECT_EQ(nscr->height, 256u);
    EXPECT_EQ(nscr->color_mode, 1u);
    EXPECT_EQ(nscr->bg_type, 2u);

    spec.size = 0x10000;  // more than the file holds: the bytes up to its end
    nscr = nns2d::parse_nscr(test::nscr_file(spec));
    ASSERT_TRUE(nscr);
    EXPECT_EQ(nscr->data, spec.entries);
}

TEST(Nns2dNscr, TheMagicIsNotComparedButTheTagIs) {
    // A wrong file magic alone does not stop the parser, so a caller that cares about it has to
    // compare it itself.
    const auto other_magic = test::reversed_tag_file("ABCD", {{"SCRN", test::scrn_data({})}}).bytes;
    EXPECT_TRUE(nns2d::parse_nscr(other_magic));
    // A block stored as the bytes "SCRN" reads as the tag "NRCS".
    const auto forward = test::reversed_tag_file("RCSN", {{"NRCS", test::scrn_data({})}}).bytes;
    EXPECT_EQ(std::string(forward.begin() + 16, forward.begin() + 20), "SCRN");
    EXPECT_EQ(nns2d::parse_nscr(forward).error().message, "missing block SCRN");
}

TEST(Nns2dNscr, ACutScrnBlockNamesTheFieldThatDoesNotFit) {
    const auto file = test::nscr_file(ScrnSpec{});
    // Four 16-bit fields from 0x18 and one 32-bit field at 0x20; each cut takes the last byte of
    // one of them.
    const struct {
        size_t size;
        const char* error;
    } cases[] = {
        {0x19, "read past end at 0x18"}, {0x1b, "read past end at 0x1a"}, {0x1d, "read past end at 0x1c"},
        {0x1f, "read past end at 0x1e"}, {0x23, "read past end at 0x20"},
    };
    for (const auto& c : cases) {
        auto nscr = nns2d::parse_nscr(cut(file, c.size));
        ASSERT_FALSE(nscr) << c.size;
        EXPECT_EQ(nscr.error().message, c.error);
    }
    // At 0x24 the last field is whole. The screen entries may be cut off entirely, since they are
    // clipped to the file's end.
    EXPECT_TRUE(nns2d::parse_nscr(cut(file, 0x24)));
}

}  // namespace
}  // namespace vl
