/*
 * Checks how texture content is keyed, decoded, dumped to PNG and replaced from PNG, largely by
 * comparing results with bytes built by hand. The key tests hash a masked header, texels, index
 * data and palette with a separate FNV-1a, then tie the memory-reading key() to key_of(), which
 * works on extracted bytes. The path tests fix the order, name first and then key, which the dump
 * and mod tests rely on when they look for files. The file tests work in temporary folders, and
 * those about links and owners also collect the lines that Dumps reports.
 */
#include "present/texcache.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>

#include "common/digest.hpp"
#include "gfx/texel.hpp"
#include "machine/ram.hpp"
#include "present/png.hpp"
#include "support/gx_frames.hpp"
#include "support/file_tree.hpp"
#include "support/png_files.hpp"
#include "support/process.hpp"
#include "support/shared_link.hpp"

namespace vl::texcache {
namespace {

namespace fs = std::filesystem;
using test::tex_param;

// FNV-1a 64 over the bytes given, written out plainly.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
    // The xor comes before the multiply, which makes this FNV-1a rather than FNV-1. The product
    // wraps modulo 2^64 by unsigned arithmetic, and empty input gives the start value.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The i >> 8 term keeps 256-byte pages apart: 7 x 256 is a multiple of 256, so without it byte i
// and byte i + 256 would be equal and a read from the wrong page could pass unnoticed.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
    return v;
}

// Gives each test a folder of its own, named after the process and the test so that test processes
// running side by side do not share one. The tests that write test::TempDir use another type,
// which they create themselves.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               fmt::format("vl_texcache_{}_{}", ::getpid(),
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process with the same id may have left a folder behind; old pictures in it would upset
        // the tests that expect a file to be absent or new.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST(ContentKey, DirectColourHashesItsHeaderAndTwoBytesPerTexel) {
    // 1024 x 1024 direct colour with the colour-0 flag: leading bytes 00 00 F0 3F, then 2 x 2^20 texel bytes.
    const uint32_t param = tex_param(7, 7, 7, 0x1230, 1u << 29 | 3u << 16 | 1u << 30);
    const auto texels = pattern(100, 3);
    // Little-endian 0x3FF00000: bits 20 to 29 hold the two sizes, the format and the colour-0
    // flag. The offset 0x1230 and the bits at 16, 17 and 30 are set in param but must not reach
    // the hash.
    std::vector<uint8_t> expect = {0x00, 0x00, 0xF0, 0x3F};
    // Only 100 texel bytes are supplied, so the rest of the 2 MiB must be hashed as zeros rather
    // than left out.
    std::vector<uint8_t> body(2u << 20, 0);
    std::copy(texels.begin(), texels.end(), body.begin());
    expect.insert(expect.end(), body.begin(), body.end());
    // A palette is passed although direct colour has none; the expected bytes leave it out, so the
    // key must ignore it.
    EXPECT_EQ(key_of(param, texels, {}, pattern(64, 9)), fnv(expect));
    EXPECT_EQ(hex16(0x1f), "000000000000001f");
}

TEST(ContentKey, CoversPaletteBytesOfEachFormatAndNothingMore) {
    struct Case {
        uint32_t format, texel_bytes, palette_bytes;
    };
    // The sizes are for 8 x 8 = 64 texels. Format 2 packs four texels in a byte, giving 16 bytes,
    // and has four 2-byte colours, giving 8; format 4 takes a byte per texel and 256 colours,
    // giving 64 and 512.
    for (const Case& c : {Case{1, 64, 64}, Case{2, 16, 8}, Case{3, 32, 32}, Case{4, 64, 512}, Case{6, 64, 16}}) {
        SCOPED_TRACE(c.format);
        const uint32_t param = tex_param(c.format, 0, 0);
        // The ten spare bytes here and in the palette show that the key takes its lengths from
        // param and not from the size of the input.
        const auto texels = pattern(c.texel_bytes + 10, 1);
        auto pal = pattern(c.palette_bytes + 10, 5);
        // The format starts at bit 26, which is bit 2 of the fourth header byte: format 6 gives
        // 0x18. Both sizes are 0 and add nothing.
        std::vector<uint8_t> expect = {0, 0, 0, uint8_t(c.format << 2)};
        expect.insert(expect.end(), texels.begin(), texels.begin() + c.texel_bytes);
        expect.insert(expect.end(), pal.begin(), pal.begin() + c.palette_bytes);
        EXPECT_EQ(key_of(param, texels, {}, pal), fnv(expect));
        const uint64_t k = key_of(param, texels, {}, pal);
        pal[c.palette_bytes] ^= 0xFF;  // past the palette: ignored
        EXPECT_EQ(key_of(param, texels, {}, pal), k);
        // The last byte that counts. Together with the check before it, this pins the palette
        // length exactly.
        pal[c.palette_bytes - 1] ^= 0xFF;
        EXPECT_NE(key_of(param, texels, {}, pal), k);
    }
}

TEST(ContentKey, CompressedPaletteRunsToTheLargestReferencedGroup) {
    const uint32_t param = tex_param(5, 1, 0);  // 16 x 8: 8 blocks, 16 index bytes
    const auto texels = pattern(32, 2);
    // One little-endian 16-bit entry per 4 x 4 block: the low 14 bits are a palette offset in
    // 4-byte steps, the top two bits the mode. The palette length follows from the largest offset,
    // as offset x 4 + 8.
    std::vector<uint8_t> index(16, 0);
    for (size_t i = 0; i < 16; i += 2) index[i + 1] = 0xC0;  // mode bits only: offset 0
    auto pal = pattern(0x10010, 4);
    const uint64_t k = key_of(param, texels, index, pal);
    // With every offset 0 the length is 0 x 4 + 8 = 8 bytes, so the long palette and its first 8
    // bytes must give one key.
    EXPECT_EQ(k, key_of(param, texels, index, std::span(pal).first(8)));
    pal[8] ^= 1;
    EXPECT_EQ(key_of(param, texels, index, pal), k);
    pal[7] ^= 1;
    EXPECT_NE(key_of(param, texels, index, pal), k);

    // Bytes 6 and 7 are the entry of block 3. One block with a large offset is enough to extend
    // the palette for the whole texture: 0x3FFF x 4 + 8 = 0x10004.
    index[6] = 0xFF, index[7] = 0x3F;  // offset 0x3FFF: 0x10004 palette bytes
    // Taken afresh because both the index data and the palette have changed since k.
    const uint64_t k2 = key_of(param, texels, index, pal);
    pal[0x10004] ^= 1;
    EXPECT_EQ(key_of(param, texels, index, pal), k2);
    pal[0x10003] ^= 1;
    EXPECT_NE(key_of(param, texels, index, pal), k2);
    // Short inputs hash as zeros.
    EXPECT_EQ(key_of(param, {}, {}, {}), key_of(param, std::vector<uint8_t>(32), std::vector<uint8_t>(16),
                                                 std::vector<uint8_t>(8)));
}

TEST(ContentKey, KeyIgnoresOffsetRepeatAndFlipButNotColourZero) {
    std::vector<uint8_t> image(0x80000), palette(0x18000);
    const auto tex = pattern(32, 11);
    std::copy(tex.begin(), tex.end(), image.begin() + 0x100);
    std::copy(tex.begin(), tex.end(), image.begin() + 0x4000);
    const auto pal = pattern(32, 13);
    std::copy(pal.begin(), pal.end(), palette.begin() + 0x40);
    // Palette base 4 means byte 0x40 here, so this format counts in 16-byte units; the four-colour
    // format further down counts in 8-byte units.
    const auto a = key(image, palette, tex_param(3, 0, 0, 0x100), 4);
    // The same texels lie at 0x4000, and the repeat and flip bits (16 to 19) and the two top bits
    // are set. None of these changes the content, so the key must match a.
    const auto b = key(image, palette, tex_param(3, 0, 0, 0x4000, 0xFu << 16 | 3u << 30), 4);
    const auto c = key(image, palette, tex_param(3, 0, 0, 0x100, 1u << 29), 4);
    // The values are dereferenced below, so a missing key has to end the test here.
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    EXPECT_EQ(*a, key_of(tex_param(3, 0, 0), tex, {}, pal));
    // Format 0 means no texture, which gives an empty optional and not the hash of nothing.
    EXPECT_FALSE(key(image, palette, tex_param(0, 0, 0), 0));
}

TEST(ContentKey, KeyWrapsTexelsAtTheEndOfTheImageSpace) {
    std::vector<uint8_t> image = pattern(0x80000, 1), palette(0x18000);
    const uint32_t param = tex_param(4, 0, 0, 0x7FFF8);  // 64 bytes from 8 before the end
    std::vector<uint8_t> texels(image.end() - 8, image.end());
    // 8 bytes come before the end and 56 from the start, 64 in all for 8 x 8 texels of one byte.
    texels.insert(texels.end(), image.begin(), image.begin() + 56);
    EXPECT_EQ(*key(image, palette, param, 0), key_of(param, texels, {}, std::span(palette).first(512)));
}

TEST(ContentKey, KeyReadsCompressedIndexDataWithTheThirdSlotQuirk) {
    std::vector<uint8_t> image(0x80000), palette(0x18000);
    const uint32_t param = tex_param(5, 0, 0, 0x40000);  // 8 x 8 in slot 2
    // Index data at 0x20000 + (0x40000 / 8 & 0x3FFF) x 4 + 0x1000 = 0x21000.
    image[0x21000] = 0x02;
    // Entry 0 of the index data is 2, so the palette runs to 2 x 4 + 8 = 16 bytes. The byte set at
    // 8 lies in the part that counts only if that entry was read.
    std::vector<uint8_t> pal(16);
    pal[8] = 0x55;
    std::copy(pal.begin(), pal.end(), palette.begin());
    std::vector<uint8_t> texels(image.begin() + 0x40000, image.begin() + 0x40010);
    std::vector<uint8_t> index(image.begin() + 0x21000, image.begin() + 0x21008);
    EXPECT_EQ(*key(image, palette, param, 0), key_of(param, texels, index, pal));
    // Without the index data, zeros would stand in for it and the palette would end after 8 bytes.
    // The differing key shows that key() really found the entry at 0x21000.
    EXPECT_NE(*key(image, palette, param, 0), key_of(param, texels, {}, pal));
}

TEST(ContentKey, FourColourPaletteRunningOffTheEndHashesZeros) {
    // Four bytes longer than the palette space used elsewhere, so that half of an 8-byte palette
    // starting at 0x18000 is present and half is missing.
    std::vector<uint8_t> image(0x80000), palette = pattern(0x18004, 7);
    const uint32_t param = tex_param(2, 0, 0);
    const uint32_t base = 0x18000 / 8;  // 4 bytes before the end, in 8-byte units
    std::vector<uint8_t> last(palette.end() - 4, palette.end());
    std::vector<uint8_t> padded = last;
    padded.resize(8, 0);
    EXPECT_EQ(*key(image, palette, param, base), key_of(param, std::vector<uint8_t>(16), {}, padded));
    // key_of fills up a short palette itself, so the caller may pass just the bytes that exist.
    EXPECT_EQ(*key(image, palette, param, base), key_of(param, {}, {}, last));
    // A start past the end is an empty palette, not a read out of bounds.
    EXPECT_EQ(*key(image, palette, param, 0xFFFFFFFF), key_of(param, {}, {}, {}));
}

TEST(Decode, GivesEveryTexelWithTransparentOnesZero) {
    Ram ram;
    ram.vram.mappings[0] = Mapping::tex_image(0);
    // 8 x 8 direct colour: texel i is opaque red i when i is even, transparent when odd.
    for (uint32_t i = 0; i < 64; ++i) {
        // Bit 15 is opacity and the low five bits are red. Odd texels keep their red bits, texel 1
        // being 0x0001, so the test also shows that the colour of a transparent texel is dropped.
        const uint16_t v = uint16_t((i % 2 == 0 ? 0x8000 : 0) | (i % 32));
        ram.vram.banks[0][0x800 + 2 * i] = uint8_t(v);
        ram.vram.banks[0][0x801 + 2 * i] = uint8_t(v >> 8);
    }
    const Image img = decode(ram, tex_param(7, 0, 0, 0x800), 0);
    ASSERT_EQ(img.width, 8u);
    ASSERT_EQ(img.height, 8u);
    for (uint32_t i = 0; i < 64; ++i) {
        const Rgba& p = img.pixels[i];
        if (i % 2) EXPECT_EQ(p, (Rgba{0, 0, 0, 0})) << i;
        else EXPECT_EQ(p, (Rgba{float(i % 32) / 31.0f, 0, 0, 1})) << i;
    }
    const auto bytes = to_rgba8(img);
    // Texel 2 starts at byte 8. Its red is 2 / 31 x 255 = 16.45, which rounds to 16.
    EXPECT_EQ(bytes[4 * 2 + 0], uint8_t(std::lround(2.0 / 31 * 255)));
    EXPECT_EQ(bytes[4 * 2 + 3], 255);
}

TEST(Paths, NameComesFirstAndUnsafeNamesFallBackToTheKey) {
    const fs::path root = "/mods";
    // The order is the order of preference: load_mod tries the name's file before the key's.
    EXPECT_EQ(hires_paths(root, "textures", 0x1f, std::string("a/b")),
              (std::vector<fs::path>{"/mods/textures/a/b.png", "/mods/textures/000000000000001f.png"}));
    EXPECT_EQ(hires_paths(root, "planes", 0xABCDEF0123456789, std::nullopt),
              (std::vector<fs::path>{"/mods/planes/abcdef0123456789.png"}));
    // Names that climb out, are absolute, or have a backslash, an empty part or a NUL are all
    // refused. The last one needs its explicit length, since a plain C string would end at the NUL
    // and become the acceptable name "a".
    const std::vector<std::string> bad_names = {"../x", "/etc/passwd", "a/../../b", "a\\b", "", "a//b", "a/",
                                                std::string("a\0b", 3)};
    for (const std::string& bad : bad_names) {
        SCOPED_TRACE(bad);
        // A refused name adds no path at all, so the key's path is the only entry and not the
        // second.
        EXPECT_EQ(hires_paths(root, "sprites", 2, bad), (std::vector<fs::path>{"/mods/sprites/0000000000000002.png"}));
    }
}

// Both coordinates show in the colours, so swapped axes or a shifted row would be noticed. Alpha
// is 0 where x + y is a multiple of 3, as at (0, 0), while the colour there stays set.
Image sample_image(uint32_t w, uint32_t h) {
    Image img(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.at(x, y) = Rgba{float(x) / float(w), float(y) / float(h), 0.5f, (x + y) % 3 ? 1.0f : 0.0f};
    return img;
}

using Dump = TempDir;

TEST_F(Dump, WritesAPngOnceAndNeverOverwrites) {
    const Dumps dumps(root);
    const Image img = sample_image(5, 3);
    dumps.dump("textures", 0x42, std::string("chara/face"), img);
    const fs::path p = root / "textures/chara/face.png";
    auto back = png::read_rgba(p);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->width, 5u);
    EXPECT_EQ(back->height, 3u);
    EXPECT_EQ(back->rgba, to_rgba8(img));

    // The same target with a picture of another size: a width still 5 proves that the first file
    // was kept.
    dumps.dump("textures", 0x42, std::string("chara/face"), sample_image(2, 2));
    EXPECT_EQ(png::read_rgba(p)->width, 5u);
}

TEST_F(Dump, LeavesAnythingAtTheTargetAlone) {
    fs::create_directories(root / "planes");
    // An empty file is no valid PNG, yet it must stay empty: whatever stands at the target blocks
    // the dump, and its content is not judged.
    std::ofstream(root / "planes/0000000000000007.png").close();
    fs::create_directories(root / "planes/0000000000000008.png");
    const Dumps dumps(root);
    dumps.dump("planes", 7, std::nullopt, sample_image(2, 2));
    dumps.dump("planes", 8, std::nullopt, sample_image(2, 2));
    EXPECT_EQ(fs::file_size(root / "planes/0000000000000007.png"), 0u);
    EXPECT_TRUE(fs::is_directory(root / "planes/0000000000000008.png"));
}

TEST_F(Dump, RefusedNameIsDumpedUnderTheKey) {
    // Joined to the textures folder without a check, this name would land in the root as
    // escape.png.
    Dumps(root).dump("textures", 0x99, std::string("../escape"), sample_image(2, 2));
    EXPECT_FALSE(fs::exists(root / "escape.png"));
    EXPECT_FALSE(fs::exists(root / "textures/../escape.png"));
    EXPECT_TRUE(png::read_rgba(root / "textures/0000000000000099.png"));
}

// A link that another user made in a shared folder is not followed by a dump, wherever it stands: on the way to
// the dump folder or as a folder of its pictures. It is told once, naming it, and nothing is made or written
// where it leads; the folder owner's link there is followed.
TEST(Dumps, AStrangersLinkOnTheWayIsToldOnceAndNothingIsWrittenWhereItLeads) {
    struct Case {
        const char* name;
        bool behind;  // the dump folder behind the link; else the shared folder is the dump folder and the link
                      // stands at "textures"
    };
    for (const Case& c : {Case{"the dump folder behind the link", true}, Case{"the link as a picture folder", false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path d = dir.path();
        const fs::path documents = d / "home" / "Documents";
        fs::create_directories(documents);
        const fs::path shared = d / "shared";
        // The stranger must come first. His pass expects the documents folder to be empty, and the
        // owner's pass then writes pictures into it without its being cleared between the two.
        for (const uid_t owner : {test::stranger, test::folder_owner}) {
            SCOPED_TRACE(owner == test::stranger ? "a stranger's link" : "the owner's link");
            fs::remove_all(shared);
            // Giving a link to another user needs rights that an ordinary account lacks, so the
            // test is skipped where that fails. Mode 01777 makes the folder writable for everyone,
            // with the sticky bit.
            if (!test::shared_folder_with_link(shared, 01777, c.behind ? "n" : "textures", documents, owner))
                GTEST_SKIP() << "links of another user cannot be made here: " << std::strerror(errno);
            const fs::path root = c.behind ? shared / "n" / "dumps" : shared;
            std::vector<std::string> told;
            // The callback gathers every reported line, so the size of told shows whether a
            // refusal was repeated.
            const Dumps dumps(root, [&](const std::string& line) { told.push_back(line); });
            dumps.dump("textures", 0x42, std::string("chara/face"), sample_image(2, 2));
            dumps.dump("textures", 0x43, std::nullopt, sample_image(2, 2));
            dumps.dump("planes", 7, std::nullopt, sample_image(2, 2));
            // Where the owner's link takes the textures.
            const fs::path textures = c.behind ? documents / "dumps" / "textures" : documents;
            if (owner == test::stranger) {
                const fs::path link = c.behind ? shared / "n" : shared / "textures";
                // With the dump folder behind the link all three dumps meet it; with the link at
                // "textures" two do. Either way there is one line.
                ASSERT_EQ(told.size(), 1u);
                EXPECT_TRUE(told[0].starts_with("texture dumps: ")) << told[0];
                EXPECT_TRUE(told[0].ends_with(test::not_followed(link) + "\n")) << told[0];
                EXPECT_TRUE(test::file_tree(documents).empty());
                // The rest of a shared dump folder is used as any other.
                EXPECT_EQ(fs::exists(shared / "planes" / "0000000000000007.png"), !c.behind);
            } else {
                EXPECT_EQ(told, std::vector<std::string>{});
                EXPECT_TRUE(png::read_rgba(textures / "chara" / "face.png"));
                EXPECT_TRUE(png::read_rgba(textures / "0000000000000043.png"));
            }
        }
    }
}

// Another user's folder in a shared one is his to fill with links (here one to the player's documents): it is
// not taken for the dump folder, which is told once, naming it, and nothing is written there or where his links
// lead.
TEST(Dumps, AnotherUsersFolderInASharedOneIsNotUsed) {
    test::TempDir dir;
    const fs::path d = dir.path();
    const fs::path documents = d / "home" / "Documents";
    fs::create_directories(documents);
    const fs::path his = test::shared_folder(d / "shared") / "dumps";
    fs::create_directories(his);
    fs::create_symlink(documents, his / "textures");
    // lchown changes the link itself, where chown would follow it and change the documents folder.
    // A group of -1 leaves the group as it is.
    if (::lchown((his / "textures").c_str(), test::stranger, gid_t(-1)) != 0 ||
        ::chown(his.c_str(), test::stranger, gid_t(-1)) != 0)
        GTEST_SKIP() << "what another user made cannot be made here: " << std::strerror(errno);
    // Taken after the owners are set, so that any later difference comes from the dumps.
    const auto before = test::file_tree(his);
    std::vector<std::string> told;
    const Dumps dumps(his, [&](const std::string& line) { told.push_back(line); });
    dumps.dump("textures", 0x42, std::nullopt, sample_image(2, 2));
    dumps.dump("planes", 7, std::nullopt, sample_image(2, 2));
    // Only "textures" is a link, but "planes" is refused as well, because the dump folder itself
    // is not accepted. Two dumps still give one line.
    EXPECT_EQ(told, std::vector<std::string>{"texture dumps: " + his.string() +
                                             " is a folder that another user made in a folder everyone may write "
                                             "to; it is not used\n"});
    EXPECT_TRUE(test::file_tree(documents).empty());
    EXPECT_EQ(test::file_tree(his), before);
}

// The player's own dump folder works wherever it did: in his folders, through his own links, and in a folder of
// his in a shared one, also through his own link there.
TEST(Dumps, ThePlayersOwnFoldersAndLinksAreFollowed) {
    struct Case {
        const char* name;
        // The dump folder to give, made in `d`, and where its pictures land.
        std::function<std::pair<fs::path, fs::path>(const fs::path& d)> make;
    };
    // Calling this makes the folder as well as naming it, so each case that needs a shared folder
    // calls it once and then spells out the path.
    const auto shared = [](const fs::path& d) { return test::shared_folder(d / "shared"); };
    const Case cases[] = {
        {"a folder of his", [](const fs::path& d) { return std::pair(d / "a" / "dumps", d / "a" / "dumps"); }},
        {"his link to a folder of his",
         [](const fs::path& d) {
             fs::create_directories(d / "elsewhere");
             fs::create_symlink(d / "elsewhere", d / "link");
             return std::pair(d / "link" / "dumps", d / "elsewhere" / "dumps");
         }},
        {"his folder in a shared one",
         [&](const fs::path& d) { return std::pair(shared(d) / "mine", d / "shared" / "mine"); }},
        {"his link in a shared one",
         [&](const fs::path& d) {
             fs::create_directories(d / "elsewhere");
             fs::create_symlink(d / "elsewhere", shared(d) / "mine");
             return std::pair(d / "shared" / "mine" / "dumps", d / "elsewhere" / "dumps");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since several of them create "elsewhere" or "shared".
        test::TempDir dir;
        const auto [root, lands] = c.make(dir.path());
        std::vector<std::string> told;
        const Dumps dumps(root, [&](const std::string& line) { told.push_back(line); });
        dumps.dump("sprites", 9, std::nullopt, sample_image(3, 2));
        // Read through the real location and not through root, which proves that the link led
        // where it should.
        const auto back = png::read_rgba(lands / "sprites" / "0000000000000009.png");
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->width, 3u);
        EXPECT_EQ(told, std::vector<std::string>{});
    }
}

using Mods = TempDir;

TEST_F(Mods, ConvertEveryColourTypeToRgba8) {
    struct Case {
        const char* what;
        test::PngSpec spec;
        std::vector<uint8_t> rgba;
    };
    std::vector<Case> cases;
    {
        // The pixels are palette indices 1 and 0, so the second colour comes out first.
        test::PngSpec s{2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {10, 20, 30, 40, 50, 60}, {}, {}};
        cases.push_back({"palette without transparency", s, {40, 50, 60, 255, 10, 20, 30, 255}});
        // The single alpha value belongs to palette entry 0. Entry 1 has none and stays opaque, as
        // PNG lays down for a shorter transparency table.
        s.trns_alpha = {128};
        cases.push_back({"palette with transparency", s, {40, 50, 60, 255, 10, 20, 30, 128}});
    }
    {
        // 16-bit grey: 0x1234 and the transparent 0xABCD.
        test::PngSpec s{2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xAB, 0xCD}, {}, {}, {0xABCD}};
        // Each 16-bit sample keeps its high byte, 0x1234 becoming 0x12, and the pixel equal to the
        // transparent grey gets alpha 0 but keeps its colour.
        cases.push_back({"16-bit grey with transparency", s, {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 0}});
    }
    {
        test::PngSpec s{4, 1, PNG_COLOR_TYPE_GRAY, 2, {0b00011011}, {}, {}, {}};
        // The byte holds the samples 0, 1, 2 and 3 from the high bits down; scaled by 255 / 3 = 85
        // they give 0, 85, 170 and 255.
        cases.push_back({"2-bit grey", s, {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}});
    }
    {
        test::PngSpec s{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {7, 9}, {}, {}, {}};
        cases.push_back({"grey with alpha", s, {7, 7, 7, 9}});
        test::PngSpec t{1, 1, PNG_COLOR_TYPE_RGB, 16, {1, 2, 3, 4, 5, 6}, {}, {}, {}};
        cases.push_back({"16-bit RGB", t, {1, 3, 5, 255}});
    }
    // Raised before use, so each case has its own key and file name, starting at 1, and cannot
    // load the picture of another.
    uint64_t k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++k;
        test::write_png(root / "textures" / (hex16(k) + ".png"), c.spec);
        EXPECT_TRUE(has_mod(root, "textures", k, std::nullopt));
        auto m = load_mod(root, "textures", k, std::nullopt);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->width, c.spec.width);
        EXPECT_EQ(m->height, 1u);
        EXPECT_EQ(m->rgba, c.rgba);
    }
}

TEST_F(Mods, NameFileWinsAndADamagedOneFallsBackToTheKeyFile) {
    test::write_rgba_png(root / "sprites/hero/idle.png", 1, 1, {1, 2, 3, 4});
    test::write_rgba_png(root / "sprites/0000000000000005.png", 1, 1, {9, 9, 9, 9});
    const std::optional<std::string> name = "hero/idle";
    EXPECT_EQ(load_mod(root, "sprites", 5, name)->rgba, (std::vector<uint8_t>{1, 2, 3, 4}));

    // Truncated: the signature and part of the header survive.
    auto bytes = test::write_rgba_png(root / "sprites/hero/idle.png", 1, 1, {1, 2, 3, 4});
    // Opening with trunc and writing half of the bytes leaves a file that exists but cannot be
    // decoded.
    std::ofstream(root / "sprites/hero/idle.png", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() / 2));
    auto direct = png::read_rgba(root / "sprites/hero/idle.png");
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, Error::Kind::Damaged);
    // A damaged file under the name does not end the search; the key's file is tried next.
    EXPECT_EQ(load_mod(root, "sprites", 5, name)->rgba, (std::vector<uint8_t>{9, 9, 9, 9}));

    fs::remove(root / "sprites/0000000000000005.png");
    EXPECT_FALSE(load_mod(root, "sprites", 5, name));
    // has_mod looks only for a file and load_mod decodes it, so a true answer here does not
    // promise a picture.
    EXPECT_TRUE(has_mod(root, "sprites", 5, name));  // a file stands there, damaged or not
}

TEST_F(Mods, AFolderIsNoModAndANamelessKeyIsAbsent) {
    fs::create_directories(root / "planes/0000000000000003.png");
    EXPECT_FALSE(has_mod(root, "planes", 3, std::nullopt));
    EXPECT_FALSE(load_mod(root, "planes", 3, std::nullopt));
    // Neither x.png nor the key's file exists, so having a name does not make a mod present.
    EXPECT_FALSE(has_mod(root, "planes", 4, std::string("x")));
}

// A PNG whose header claims a picture far beyond the limit; no pixel data follows.
std::vector<uint8_t> huge_header_png(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Writes one PNG chunk: length, type, data and checksum. The length counts the data alone
    // while the CRC covers type and data, which is why both are gathered in body first.
    auto chunk = [&](const char* type, std::vector<uint8_t> data) {
        const uint32_t n = uint32_t(data.size());
        // PNG integers are big-endian, so the highest byte goes out first.
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    // Bit depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
    // interlacing. Four bytes a pixel are what the size limit is measured against.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    // Just the two-byte zlib header. The size has to be refused from IHDR, since there are no
    // pixels to decode.
    chunk("IDAT", {0x78, 0x9C});
    chunk("IEND", {});
    return out;
}

TEST_F(Mods, OversizedPicturesAreRefusedBeforeDecoding) {
    const fs::path p = root / "textures/0000000000000001.png";
    fs::create_directories(p.parent_path());
    const auto bytes = huge_header_png(8192, 4096);  // 128 MiB of RGBA
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto r = png::read_rgba(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Damaged);
    // The kind alone would not do, as the missing pixel data could also count as damage; the text
    // shows that the size was the reason.
    EXPECT_NE(r.error().message.find("larger than 64 MiB"), std::string::npos) << r.error().message;
    EXPECT_FALSE(load_mod(root, "textures", 1, std::nullopt));

    auto missing = png::read_rgba(root / "nothing.png");
    ASSERT_FALSE(missing);
    // A missing file is an Io error and not Damaged, so callers can tell the two apart.
    EXPECT_EQ(missing.error().kind, Error::Kind::Io);
}

TEST_F(Mods, WriterRefusesAnExistingFileAndWrongSizes) {
    const fs::path p = root / "x.png";
    ASSERT_TRUE(png::write_rgba_new(p, 1, 1, std::vector<uint8_t>{1, 2, 3, 4}));
    // The size is right this time, so the existing file is the only ground for refusal, and the
    // read that follows shows its old pixels.
    EXPECT_FALSE(png::write_rgba_new(p, 1, 1, std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(png::read_rgba(p)->rgba, (std::vector<uint8_t>{1, 2, 3, 4}));
    // 2 x 1 pixels need 8 bytes and only 4 are given. The refusal must not leave an empty or
    // partial file behind.
    EXPECT_FALSE(png::write_rgba_new(root / "y.png", 2, 1, std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(fs::exists(root / "y.png"));
}

}  // namespace
}  // namespace vl::texcache
