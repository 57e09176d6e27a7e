// Hostile inputs of a few hundred bytes to a few hundred kilobytes that name the same bytes over and over:
// each reader refuses them with a Damaged error after bounded work, and the old output stays in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "import/extract.hpp"
#include "import/font.hpp"
#include "import/hex_sha1.hpp"
#include "import/nitrofs.hpp"
#include "import/patchfile.hpp"
#include "support/game_archive.hpp"
#include "support/nds_image.hpp"
#include "support/nftr_files.hpp"
#include "support/process.hpp"
#include "support/translation_patch.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vl::test::text_bytes;

std::string damaged(const std::string& detail) { return "the ROM looks damaged (" + detail + ")"; }

class HostileImage : public ::testing::Test {
protected:
    vl::test::TempDir tmp;
    fs::path content = fs::path(tmp.path()) / "content";

    void SetUp() override {
        fs::create_directories(content);
        vl::files::write(content / "old.txt", text_bytes("old"));
    }
    // Extracts and expects the Damaged detail; the old folder must survive.
    void refused(const Bytes& image, const std::string& detail) {
        const auto r = vl::extract::extract(image, content, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, vl::Error::Kind::Damaged);
        EXPECT_EQ(r.error().message, damaged(detail));
        EXPECT_TRUE(fs::exists(content / "old.txt"));
    }
    static Bytes image_with(std::vector<vl::test::NdsFile> files) {
        vl::test::NdsPlan plan;
        plan.files = std::move(files);
        return vl::test::build_nds(plan);
    }
};

TEST_F(HostileImage, NestedArchiveFanOutRunsOutOfFiles) {
    // 4 records at each of 8 levels naming the one archive below: 65536 leaves from about 500 bytes.
    const Bytes nest = vl::test::fan_out_nest(4, 8, text_bytes("leaf data"));
    ASSERT_LT(nest.size(), 1000u);
    refused(image_with({{"nest.arc", nest}}), "archives name more members than the image can hold");
}

TEST_F(HostileImage, OneCompressedMemberNamedByManyRecords) {
    // 64 records name one LZ11 member of 1 MiB: 64 MiB to decompress and write from a few hundred bytes.
    const Bytes zeros(1 << 20, 0);
    const Bytes arc = vl::test::fan_out_archive(64, vl::test::lz_member("", zeros, true));
    ASSERT_LT(arc.size(), 2000u);
    refused(image_with({{"many.arc", arc}}), "tables name more data than the image can hold");
}

TEST_F(HostileImage, OverlayTableNamesOneLargeFileManyTimes) {
    vl::test::NdsPlan plan;
    vl::test::NdsOverlay ov;
    ov.id = 0;
    ov.base = 0x02200000;
    ov.image = vl::test::filler(32 * 1024);
    plan.overlays = {ov};
    vl::test::NdsLayout layout;
    Bytes image = vl::test::build_nds(plan, &layout);
    // A new table of 1000 copies of the one record at the end of the image: 32 MiB of overlays.
    const uint32_t table = uint32_t(image.size());
    for (int i = 0; i < 1000; ++i) image.insert(image.end(), image.begin() + layout.ovt, image.begin() + layout.ovt + 32);
    vl::bytes::store32(image.data() + 0x50, table);
    vl::bytes::store32(image.data() + 0x54, 1000 * 32);
    refused(image, "tables name more data than the image can hold");
}

TEST_F(HostileImage, DuplicateNamesAndAFileThatIsAlsoAFolder) {
    refused(image_with({{"a.bin", text_bytes("first")}, {"a.bin", text_bytes("second")}}), "\"a.bin\" listed twice");
    refused(image_with({{"d/x", text_bytes("a file")}, {"d/x/y", text_bytes("inside")}}),
            "\"d/x\" is both a file and a folder");
    refused(image_with({{"x/y", text_bytes("inside")}, {"x", text_bytes("a file")}}), "\"x\" is both a file and a folder");
}

// The name table alone: main-table entries and sub-tables written by hand.
struct Dir {
    std::vector<std::pair<std::string, int>> entries;  // name, sub-folder index or -1 for a file
};

Bytes fs_image(const std::vector<Dir>& dirs, uint32_t files) {
    Bytes fnt(dirs.size() * 8, 0);
    for (size_t d = 0; d < dirs.size(); ++d) {
        vl::bytes::store32(fnt.data() + d * 8, uint32_t(fnt.size()));
        for (const auto& [name, sub] : dirs[d].entries) {
            fnt.push_back(uint8_t(name.size() | (sub >= 0 ? 0x80 : 0)));
            fnt.insert(fnt.end(), name.begin(), name.end());
            if (sub >= 0) vl::bytes::put16(fnt, uint16_t(0xF000 + sub));
        }
        fnt.push_back(0);
    }
    // Header, name table and allocation table, made at the full size at once: GCC 12 takes the growth of the
    // header for a write out of its bounds.
    const size_t fnt_at = 0x4000, fat_at = fnt_at + fnt.size();
    Bytes img(fat_at + size_t(files) * 8, 0);
    std::memcpy(img.data() + 0x0C, "KTZJ", 4);
    vl::bytes::store32(img.data() + 0x40, uint32_t(fnt_at));
    vl::bytes::store32(img.data() + 0x44, uint32_t(fnt.size()));
    std::copy(fnt.begin(), fnt.end(), img.begin() + std::ptrdiff_t(fnt_at));
    vl::bytes::store32(img.data() + 0x48, uint32_t(fat_at));
    vl::bytes::store32(img.data() + 0x4C, files * 8);
    for (uint32_t i = 0; i < files; ++i) {
        vl::bytes::store32(img.data() + fat_at + i * 8, 0x100);
        vl::bytes::store32(img.data() + fat_at + i * 8 + 4, 0x104);
    }
    return img;
}

TEST(HostileNameTable, FoldersNamedTwiceDoNotFanOut) {
    // Each of 20 folders names the next one twice: a million paths from a table of a few hundred bytes.
    std::vector<Dir> dirs;
    for (int d = 0; d < 20; ++d) dirs.push_back({{{"a", d + 1}, {"b", d + 1}}});
    dirs.push_back({{{"f", -1}}});
    const auto r = vl::extract::nitrofs(fs_image(dirs, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, vl::Error::Kind::Damaged);
    std::string deepest;
    for (int d = 0; d < 19; ++d) deepest += "a/";
    EXPECT_EQ(r.error().message, damaged(fmt::format("folder \"{}b/\" listed twice", deepest)));
    // Two folders naming one sub-folder is the same fault.
    const auto shared = vl::extract::nitrofs(fs_image({{{{"p", 1}, {"q", 2}}}, {{{"s", 3}}}, {{{"s", 3}}}, {{{"f", -1}}}}, 1));
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().message, damaged("folder \"q/s/\" listed twice"));
}

TEST(HostileNameTable, MoreFilesThanIdsCanName) {
    Dir root;
    for (uint32_t i = 0; i <= 0x10000; ++i) root.entries.emplace_back(fmt::format("{:05x}", i), -1);
    const auto r = vl::extract::nitrofs(fs_image({root}, 0x10000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, damaged("more files than a file table can hold"));
    root.entries.pop_back();
    const auto full = vl::extract::nitrofs(fs_image({root}, 0x10000));
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->size(), 0x10000u);
}

class HostilePatch : public ::testing::Test {
protected:
    vl::test::TempDir tmp;
    fs::path root{tmp.path()};
    fs::path content = root / "content";
    fs::path output = root / "patch";

    void SetUp() override {
        fs::create_directories(output);
        vl::files::write(output / "old.txt", text_bytes("old"));
        fs::create_directories(content / "fs");
    }
    void refused(const Bytes& patch, const std::string& message) {
        const auto r = vl::patchfile::apply(content, patch, output, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, message);
        EXPECT_TRUE(fs::exists(output / "old.txt"));
    }
};

TEST_F(HostilePatch, CopySourceOfNestedFanOutIsRefused) {
    // 8 records at each of 7 levels: two million pieces for the copy source's walk from under 1 KB.
    const Bytes nest = vl::test::fan_out_nest(8, 7, text_bytes("leaf data"));
    ASSERT_LT(nest.size(), 1000u);
    Bytes view;
    const auto v = vl::patchfile::views(nest, true, view);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "damaged: its archives name more data than the file can hold");

    vl::files::write(content / "fs" / "nest.arc", nest);
    refused(vl::test::build_patch({{"fs/x.bin", "fs/nest.arc", vl::test::PatchOps().copy(0, 4), Bytes(nest.begin(), nest.begin() + 4)}}),
            "fs/nest.arc: damaged: its archives name more data than the file can hold");
}

TEST_F(HostilePatch, OneCompressedMemberNamedByManyRecords) {
    // Every record names one LZ11 member of 1 MiB whose bytes differ from its stored form.
    Bytes data(1 << 20, 0);
    data[0] = 1;
    const Bytes arc = vl::test::fan_out_archive(64, vl::test::lz_member("", data, true));
    Bytes view;
    const auto v = vl::patchfile::views(arc, true, view);
    ASSERT_FALSE(v);
    EXPECT_LE(view.size(), size_t(33) << 20);
}

TEST_F(HostilePatch, CopiesThatAskForFarMoreThanTheirSource) {
    // 5000 copies of a 1 KiB file: 5 MiB of output from a body that compresses to a few kilobytes.
    const Bytes source = vl::test::filler(1024);
    vl::files::write(content / "fs" / "a.bin", source);
    vl::test::PatchOps ops;
    Bytes result;
    for (int i = 0; i < 5000; ++i) {
        ops.copy(0, source.size());
        result.insert(result.end(), source.begin(), source.end());
    }
    const Bytes patch = vl::test::build_patch({{"fs/a.bin", "fs/a.bin", ops, result}});
    ASSERT_LT(patch.size(), 20000u);
    refused(patch, "fs/a.bin: translation file damaged (its copies give more than the game's files can)");

    // Four times the copy source is always there; a little past it comes from the spare allowance.
    vl::test::PatchOps four;
    Bytes four_result;
    for (int i = 0; i < 5; ++i) {
        four.copy(0, source.size());
        four_result.insert(four_result.end(), source.begin(), source.end());
    }
    ASSERT_TRUE(vl::patchfile::apply(content, vl::test::build_patch({{"fs/a.bin", "fs/a.bin", four, four_result}}),
                                     output, nullptr));
    EXPECT_EQ(*vl::files::read(output / "fs" / "a.bin"), four_result);
}

TEST(HostileFont, CharacterMapChainThatCoversEveryCodeAgainAndAgain) {
    vl::test::NftrSpec spec;
    spec.glyphs = {{0}};
    for (int i = 0; i < 5000; ++i) spec.maps.push_back(vl::test::map_range(0, 0xFFFF, 0));
    const auto font = vl::font::Font::parse(vl::test::nftr_file(spec).bytes);
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error().message, "damaged font: the character map chain gives too many codes");

    // Four links over every code still parse: the budget is four whole code spaces.
    spec.maps.resize(4);
    EXPECT_TRUE(vl::font::Font::parse(vl::test::nftr_file(spec).bytes));
}

TEST(HostileFont, WidthChainThatGivesEveryGlyphAgainAndAgain) {
    vl::test::NftrSpec spec;
    spec.glyphs = {{0}};
    for (int i = 0; i < 5; ++i) spec.widths.push_back({0, std::vector<vl::test::WidthEntry>(0x10000)});
    const auto font = vl::font::Font::parse(vl::test::nftr_file(spec).bytes);
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error().message, "damaged font: the width chain gives too many entries");
}

TEST(HostileFont, ZeroSizeGlyphsWithABlockLongerThanTheFile) {
    vl::test::NftrSpec spec;
    spec.glyph_size = 0;
    auto built = vl::test::nftr_file(spec);
    vl::bytes::store32(built.bytes.data() + built.cglp - 4, 0xFFFFFFFF);  // the CGLP block's size
    const auto font = vl::font::Font::parse(built.bytes);
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error().message, "damaged font: the CGLP block runs past the end of the file");
}

}  // namespace
