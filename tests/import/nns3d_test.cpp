/*
 * Checks three readers that build on each other: `file_blocks` finds the blocks of a file,
 * `parse_tex0` reads a texture block at such a position, and `read_dict` reads one dictionary of
 * named entries. Helpers build valid files, and the tests then overwrite single words or cut the
 * bytes. Positions in the block map are those of the tag itself, and the offsets stored in a
 * texture block count from there. The expected errors name the first field that fails, so they fix
 * the order of the reads as well.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "import/nns3d.hpp"
#include "support/nns3d_files.hpp"

namespace vl {
namespace {

using test::DictItem;
using test::Tex0Spec;

// `parse_tex0` takes a shared pointer because its result goes on holding the bytes; they are const
// so that no holder can change them for another.
std::shared_ptr<const std::vector<uint8_t>> shared(std::vector<uint8_t> bytes) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

Tex0Spec two_by_two() {
    Tex0Spec spec;
    // Each texture is described by one word: the low 16 bits are the offset divided by 8, bits
    // 20-22 and 23-25 give width and height as 8 << n, bits 26-28 the format, and bit 29 makes
    // colour 0 transparent. For 0x2D300010 that is 0x10 * 8 = 0x80, 8 << 3 = 64, 8 << 2 = 32 and
    // format 3, with bit 29 set.
    spec.textures = {{"tex_a", 0x2D300010}, {"tex_b", 0x00000000 | (5u << 26) | (7u << 20) | (7u << 23) | 3}};
    // Palette offsets are stored divided by 8 too, so 4 reads back as 32.
    spec.palettes = {{"pal_a", 0}, {"pal_b", 4}};
    // Each area has its own fill byte, so a single byte tells which area an offset leads to.
    spec.texels = std::vector<uint8_t>(16, 0xAA);
    spec.texels4x4 = std::vector<uint8_t>(8, 0xBB);
    spec.index4x4 = std::vector<uint8_t>(4, 0xCC);
    spec.colors = std::vector<uint8_t>(64, 0xDD);
    return spec;
}

TEST(Nns3dBlocks, TagsInFileOrderAndTheLaterDuplicateWins) {
    const auto file = test::nitro3d_file(
        "BMD0", {test::nitro3d_block("MDL0", {1, 2, 3, 4}), test::nitro3d_block("TEX0", {}),
                 test::nitro3d_block("TEX0", {5, 6})});
    auto map = nns3d::file_blocks(file.bytes);
    ASSERT_TRUE(map) << map.error().message;
    EXPECT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("MDL0"), file.block_offsets[0]);
    EXPECT_EQ(map->at("TEX0"), file.block_offsets[2]);
    // 16 bytes of header and three 4-byte offsets: 16 + 12 = 28.
    EXPECT_EQ(file.block_offsets[0], 28u);

    const auto none = test::nitro3d_file("BTX0", {});
    map = nns3d::file_blocks(none.bytes);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->empty());
}

TEST(Nns3dBlocks, Failures) {
    const auto one = test::nitro3d_file("BTX0", {test::nitro3d_block("TEX0", {1, 2, 3, 4})}).bytes;
    auto pointing_past = one;
    // The first block's offset is stored at 16. Three bytes before the end, a 4-byte tag no longer
    // fits.
    bytes::store32(pointing_past.data() + 16, uint32_t(one.size() - 3));
    auto huge_offset = one;
    // Adding the tag's 4 bytes to this in 32 bits would give 3, which looks like a position inside
    // the file.
    bytes::store32(huge_offset.data() + 16, 0xFFFFFFFF);
    auto size_cut = one;
    size_cut.resize(20 + 6);  // the tag at 20 fits, its size field does not
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;
    } cases[] = {
        {"3 bytes", {'B', 'T', 'X'}, "short file"},
        {"13 bytes", std::vector<uint8_t>(13, 0), "read past end at 0xc"},
        {"15 bytes", std::vector<uint8_t>(15, 0), "read past end at 0xe"},
        {"cut in the offset table", std::vector<uint8_t>(one.begin(), one.begin() + 18), "read past end at 0x10"},
        {"tag past the end", pointing_past, "block past end"},
        {"offset near the top of the range", huge_offset, "block past end"},
        {"size field past the end", size_cut, "read past end at 0x18"},
    };
    for (const auto& c : cases) {
        auto map = nns3d::file_blocks(c.file);
        ASSERT_FALSE(map) << c.what;
        EXPECT_EQ(map.error().message, c.error) << c.what;
    }
}

TEST(Nns3dTex0, ReadsBothDictionariesAndTheDataOffsets) {
    const auto file = test::btx0_file(two_by_two());
    auto map = nns3d::file_blocks(file.bytes);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->at("TEX0"), file.tex0);
    const auto data = shared(file.bytes);
    auto tex0 = nns3d::parse_tex0(data, file.tex0);
    ASSERT_TRUE(tex0) << tex0.error().message;

    ASSERT_EQ(tex0->textures.size(), 2u);
    const auto& a = tex0->textures[0];
    EXPECT_EQ(a.name, "tex_a");
    EXPECT_EQ(a.offset, 0x80u);
    EXPECT_EQ(a.width, 64u);
    EXPECT_EQ(a.height, 32u);
    EXPECT_EQ(a.params, 0x2D300010u);
    EXPECT_EQ(a.format, 3u);
    EXPECT_TRUE(a.color0_transparent);
    const auto& b = tex0->textures[1];
    EXPECT_EQ(b.name, "tex_b");
    EXPECT_EQ(b.offset, 0x18u);
    // 7 is the largest size code that three bits hold: 8 << 7 = 1024.
    EXPECT_EQ(b.width, 1024u);
    EXPECT_EQ(b.height, 1024u);
    EXPECT_EQ(b.format, 5u);
    EXPECT_FALSE(b.color0_transparent);

    ASSERT_EQ(tex0->palettes.size(), 2u);
    EXPECT_EQ(tex0->palettes[0].name, "pal_a");
    EXPECT_EQ(tex0->palettes[0].offset, 0u);
    EXPECT_EQ(tex0->palettes[1].name, "pal_b");
    EXPECT_EQ(tex0->palettes[1].offset, 32u);

    EXPECT_EQ(tex0->data, data);  // the same bytes, one more holder
    // The two holders are `data` here and `tex0->data`; had the bytes been copied, the count would
    // still be 1.
    EXPECT_EQ(data.use_count(), 2);
    // The block stores offsets from its own tag, while the result holds positions in the whole
    // file.
    EXPECT_EQ(tex0->tex_data, file.tex0 + file.block.tex_data);
    EXPECT_EQ(tex0->tex4x4_data, file.tex0 + file.block.tex4x4_data);
    EXPECT_EQ(tex0->tex4x4_index, file.tex0 + file.block.tex4x4_index);
    EXPECT_EQ(tex0->pal_data, file.tex0 + file.block.pal_data);
    EXPECT_EQ((*data)[tex0->pal_data], 0xDD);
    EXPECT_EQ((*data)[tex0->tex4x4_index], 0xCC);
}

TEST(Nns3dTex0, DataOffsetsPastTheEndAreKeptAsGiven) {
    auto file = test::btx0_file(two_by_two());
    // The words at 0x14 and 0x38 are the offsets of the texels and the colours. Parsing adds the
    // block's position and accepts a sum beyond the file, so code that reads texels or colours has
    // to check the range itself.
    bytes::store32(file.bytes.data() + file.tex0 + 0x14, 0xFFFFFFF0);
    bytes::store32(file.bytes.data() + file.tex0 + 0x38, 0xFFFFFFFF);
    auto tex0 = nns3d::parse_tex0(shared(file.bytes), file.tex0);
    ASSERT_TRUE(tex0) << tex0.error().message;
    EXPECT_EQ(tex0->tex_data, file.tex0 + 0xFFFFFFF0);
    EXPECT_EQ(tex0->pal_data, file.tex0 + 0xFFFFFFFF);
}

TEST(Nns3dTex0, ACutHeaderNamesTheFieldThatDoesNotFit) {
    const auto file = test::btx0_file(two_by_two());
    const uint64_t b = file.tex0;
    for (const uint64_t field : {0x0Eu, 0x14u, 0x24u, 0x28u, 0x34u, 0x38u}) {
        // Keeps one byte of the field and nothing behind it. That the error still names this field
        // shows that the header is read in rising order.
        std::vector<uint8_t> cut(file.bytes.begin(), file.bytes.begin() + ptrdiff_t(b + field + 1));
        auto tex0 = nns3d::parse_tex0(shared(cut), b);
        ASSERT_FALSE(tex0) << field;
        EXPECT_EQ(tex0.error().message, fmt::format("read past end at {:#x}", b + field));
    }
}

TEST(Nns3dTex0, TheTextureDictionaryFailsFirst) {
    auto file = test::btx0_file(two_by_two());
    const uint64_t b = file.tex0;
    // Both dictionaries broken: the texture dictionary's names past the end, the palette dictionary
    // beyond the file.
    const uint64_t section = b + file.block.tex_dict + 8 + 4 * 3;
    bytes::store16(file.bytes.data() + section + 2, 0xFFF0);
    bytes::store16(file.bytes.data() + b + 0x34, 0xFFF0);
    EXPECT_EQ(nns3d::parse_tex0(shared(file.bytes), b).error().message, "dictionary name past end");
    // The names come after two 16-bit words and two entries of 8 bytes, at 4 + 16 = 20.
    bytes::store16(file.bytes.data() + section + 2, uint16_t(4 + 2 * 8));  // mend the names
    // With the first dictionary whole, the error moves to the palette dictionary. Its count is the
    // byte at 1, hence the + 1.
    EXPECT_EQ(nns3d::parse_tex0(shared(file.bytes), b).error().message,
              fmt::format("read past end at {:#x}", b + 0xFFF0 + 1));
}

TEST(Nns3dTex0, EntriesTooShortForTheirWordsAreRefused) {
    // Builds a texture block by hand, so that the entry sizes of the two dictionaries can be
    // varied separately.
    auto with_entry_sizes = [](uint16_t tex_size, uint16_t pal_size) {
        std::vector<uint8_t> block(0x3C, 0);
        block[0] = 'T', block[1] = 'E', block[2] = 'X', block[3] = '0';
        const auto tex_dict = test::nitro_dict({{"t", {0x10, 0x00, 0x30, 0x2D}}}, tex_size);
        const auto pal_dict = test::nitro_dict({{"p", {0x02, 0x00}}}, pal_size);
        // The dictionary goes at the present end of the block, so its offset has to be stored
        // before the insert below makes the block longer. The same holds for the palettes at 0x34.
        bytes::store16(block.data() + 0x0E, uint16_t(block.size()));
        block.insert(block.end(), tex_dict.begin(), tex_dict.end());
        bytes::store16(block.data() + 0x34, uint16_t(block.size()));
        block.insert(block.end(), pal_dict.begin(), pal_dict.end());
        const auto file = test::nitro3d_file("BTX0", {block});
        return nns3d::parse_tex0(shared(file.bytes), file.block_offsets[0]);
    };
    auto ok = with_entry_sizes(4, 2);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->textures.at(0).params, 0x2D300010u);
    EXPECT_EQ(ok->palettes.at(0).offset, 16u);
    // A texture entry needs 4 bytes for its word and a palette entry 2. Size 0 has to be refused
    // like 3, or the word would be read from bytes that belong to something else.
    EXPECT_EQ(with_entry_sizes(3, 2).error().message, "texture entry too short");
    EXPECT_EQ(with_entry_sizes(0, 2).error().message, "texture entry too short");
    EXPECT_EQ(with_entry_sizes(4, 1).error().message, "palette entry too short");
}

TEST(Nns3dDict, NamesAndEntriesInStoredOrder) {
    const std::string full(16, 'n');
    const std::string latin1 = "caf\xE9";
    const auto dict = test::nitro_dict({{"b", {1, 2, 3}}, {full, {4}}, {latin1, {}}}, 3);
    std::vector<uint8_t> file{0xEE, 0xEE};  // the dictionary need not start the file
    file.insert(file.end(), dict.begin(), dict.end());
    // Offsets inside the dictionary count from its own start, so the two bytes in front of it
    // change nothing in the result.
    auto entries = nns3d::read_dict(file, 2);
    ASSERT_TRUE(entries) << entries.error().message;
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "b");
    EXPECT_EQ((*entries)[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ((*entries)[1].name, full);  // 16 bytes without an ending zero
    EXPECT_EQ((*entries)[1].bytes, (std::vector<uint8_t>{4, 0, 0}));
    // Names are stored in Latin-1 and come out as UTF-8, so this one grows from four bytes to
    // five.
    EXPECT_EQ((*entries)[2].name, "caf\u00e9");
}

TEST(Nns3dDict, Failures) {
    const auto good = test::nitro_dict({{"one", {1, 2, 3, 4}}, {"two", {5, 6, 7, 8}}}, 4);
    // count 2: tree 12 bytes, section at 0x14: size, names offset, 2 x 4 entry bytes, names at 0x20.
    const auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(size)); };
    auto wide_entries = good;
    bytes::store16(wide_entries.data() + 0x14, 0x30);  // the first entry would run to 0x48
    // Even without entries the tree has one 4-byte node: 8 + 4 = 0x0C.
    auto empty_short = test::nitro_dict({}, 4);  // section at 0x0C
    // Leaves the entry size and one byte of the names' offset. That offset is read even when there
    // are no names.
    empty_short.resize(0x0C + 3);
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;
    } cases[] = {
        {"no count", {}, "read past end at 0x1"},
        {"no section offset", cut(7), "read past end at 0x6"},
        {"no entry size", cut(0x15), "read past end at 0x14"},
        {"no name offset", cut(0x17), "read past end at 0x16"},
        {"empty dictionary, section cut", empty_short, "read past end at 0xe"},
        {"entries wider than the file", wide_entries, "dictionary data past end"},
        {"first name cut", cut(0x2F), "dictionary name past end"},
        {"second name cut", cut(0x3F), "dictionary name past end"},
    };
    // Names take 16 bytes each, from 0x20 to 0x30 and from 0x30 to 0x40, so the cuts at 0x2F and
    // 0x3F remove the last byte of one name each.
    for (const auto& c : cases) {
        auto entries = nns3d::read_dict(c.file, 0);
        ASSERT_FALSE(entries) << c.what;
        EXPECT_EQ(entries.error().message, c.error) << c.what;
    }
    EXPECT_TRUE(nns3d::read_dict(good, 0));
    auto empty = nns3d::read_dict(test::nitro_dict({}, 4), 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vl
