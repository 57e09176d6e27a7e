/*
 * Builds small cartridge images in memory, runs them through `vl::extract::nitrofs` and compares
 * the file list or the error text that comes back. `make_fnt` encodes folders as a name table,
 * `make_image` puts that table and the file ranges behind a 0x4000-byte header, and several tests
 * then overwrite single header words. File ids tie the two tables together: a folder's first id
 * plus a file's position among the files of that folder picks its range. The last test hands the
 * list on to `write_fs_tables` and reads back what it wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "import/nitrofs.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A name-table entry: a file, or a sub-directory when `dir` is set.
struct E {
    std::string name;
    // Folder ids count from 0xF000, the root, so 0xF001 is the second row of the main table.
    std::optional<uint16_t> dir;
};

// Main table for the directories, each starting at file id `first[d]`, then their sub-tables.
Bytes make_fnt(const std::vector<std::vector<E>>& dirs, const std::vector<uint16_t>& first) {
    // One 8-byte row for each folder, reserved first because the sub-table offsets count from the
    // start of the table. Bytes 6 and 7 of a row stay zero.
    Bytes out(dirs.size() * 8, 0);
    for (size_t d = 0; d < dirs.size(); ++d) {
        // `out.size()` is where this folder's sub-table is about to start: with two folders the
        // first offset is 16. `out.data()` is fetched anew each time, since the appends below may
        // move the buffer.
        vl::bytes::store32(out.data() + d * 8, uint32_t(out.size()));
        vl::bytes::store16(out.data() + d * 8 + 4, first[d]);
        for (const E& e : dirs[d]) {
            // The top bit marks a folder and the low seven bits hold the name's length, so names
            // must stay under 128 bytes. The folder `sub` gives 0x83; a folder with an empty name
            // gives 0x80, which differs from the ending zero.
            out.push_back(uint8_t(e.name.size() | (e.dir ? 0x80 : 0)));
            out.insert(out.end(), e.name.begin(), e.name.end());
            if (e.dir) vl::bytes::put16(out, *e.dir);
        }
        out.push_back(0);
    }
    return out;
}

// Row `i` of `fat` is the start and end of the file with id `i`; the end is not part of the file.
struct FsImage {
    Bytes fnt;
    std::vector<std::pair<uint32_t, uint32_t>> fat;
    bool fnt_last = false;  // FNT at the very end instead of the FAT
};

Bytes make_image(const FsImage& f) {
    // Made at its full size at once: GCC 12 takes the growth of the header for a write out of its bounds.
    const size_t fat_size = f.fat.size() * 8;
    // With the name table last, its final byte is the image's final byte, so a table cut short
    // runs out of the image instead of into the FAT rows.
    const size_t fnt_at = f.fnt_last ? 0x4000 + fat_size : 0x4000;
    const size_t fat_at = f.fnt_last ? 0x4000 : 0x4000 + f.fnt.size();
    Bytes img(0x4000 + f.fnt.size() + fat_size, 0);
    std::memcpy(img.data() + 0x0C, "KTZJ", 4);
    vl::bytes::store32(img.data() + 0x40, uint32_t(fnt_at));
    vl::bytes::store32(img.data() + 0x44, uint32_t(f.fnt.size()));
    std::copy(f.fnt.begin(), f.fnt.end(), img.begin() + std::ptrdiff_t(fnt_at));
    vl::bytes::store32(img.data() + 0x48, uint32_t(fat_at));
    vl::bytes::store32(img.data() + 0x4C, uint32_t(fat_size));
    for (size_t i = 0; i < f.fat.size(); ++i) {
        const auto [start, end] = f.fat[i];
        vl::bytes::store32(img.data() + fat_at + i * 8, start);
        // An end of 0xFFFFFFFF in the table means "the image's length".
        vl::bytes::store32(img.data() + fat_at + i * 8 + 4, end == 0xFFFFFFFF ? uint32_t(img.size()) : end);
    }
    return img;
}

std::string damaged(const std::string& detail) { return "the ROM looks damaged (" + detail + ")"; }

TEST(NitroFs, ListsNestedFoldersInTableOrder) {
    // root: a, sub/ (b, deeper/ (c)), d; ids per folder run from its first id
    const Bytes fnt = make_fnt({{{"a"}, {"sub", 0xF001}, {"d"}},
                                {{"b"}, {"deeper", 0xF002}},
                                {{std::string("caf\xE9")}}},
                               {10, 20, 30});
    // The highest id in use is 30, hence 31 rows. `a` is 10 and `d` is 11, because the folder
    // between them takes no file id.
    std::vector<std::pair<uint32_t, uint32_t>> fat(31, {0x100, 0x100});
    fat[10] = {0x100, 0x110};
    fat[11] = {0x200, 0x200};  // empty file
    fat[20] = {0x300, 0x301};
    fat[30] = {0x0, 0xFFFFFFFF};  // ends at the image's end
    const Bytes img = make_image({fnt, fat});
    const auto files = vl::extract::nitrofs(img);
    ASSERT_TRUE(files) << files.error().message;
    // Depth first: the contents of `sub` come where `sub` stands, before `d`, although `d` has a
    // lower id than they have. The Latin-1 byte 0xE9 comes out as the UTF-8 pair 0xC3 0xA9.
    const std::vector<vl::extract::FsFile> expected = {
        {"a", 0x100, 0x110, 10},
        {"sub/b", 0x300, 0x301, 20},
        {"sub/deeper/caf\xC3\xA9", 0, uint32_t(img.size()), 30},
        {"d", 0x200, 0x200, 11},
    };
    EXPECT_EQ(*files, expected);
}

TEST(NitroFs, DamagedTables) {
    const std::vector<std::pair<uint32_t, uint32_t>> one = {{0x100, 0x104}};
    struct Case {
        const char* name;
        Bytes image;
        std::string detail;
    };
    std::vector<Case> cases;
    {
        Bytes img = make_image({make_fnt({{{"a"}}}, {0}), one});
        vl::bytes::store32(img.data() + 0x40, uint32_t(img.size()));
        cases.push_back({"fnt at the end", img, "file tables outside the image"});
        Bytes fat_past = make_image({make_fnt({{{"a"}}}, {0}), one});
        // The single FAT row of 8 bytes is the last thing in the image, so a size of 9 passes the
        // end by one.
        vl::bytes::store32(fat_past.data() + 0x4C, 9);
        cases.push_back({"fat past the end", fat_past, "file tables outside the image"});
    }
    cases.push_back({"end below start", make_image({make_fnt({{{"d", 0xF001}}, {{"x"}}}, {0, 0}), {{0x110, 0x100}}}),
                     "d/x outside the image"});
    // Not 0xFFFFFFFF, which `make_image` would turn into the valid image length.
    cases.push_back({"end past image", make_image({make_fnt({{{"x"}}}, {0}), {{0x100, 0x7FFFFFFF}}}),
                     "x outside the image"});
    // Id 0x4000 puts the row 0x20000 bytes into the FAT, far past the end of an image of little
    // more than 0x4000 bytes.
    cases.push_back({"fat entry past image", make_image({make_fnt({{{"x"}}}, {0x4000}), one}), "x outside the image"});
    // 0xF000 is the root itself, so following `me` would lead back to it without end.
    cases.push_back({"self loop", make_image({make_fnt({{{"me", 0xF000}}}, {0}), one}), "directory loop"});
    {
        // No ending byte: the walk runs off the end of the image.
        Bytes fnt = make_fnt({{{"a"}}}, {0});
        fnt.pop_back();
        cases.push_back({"cut short", make_image({fnt, one, true}), "name table cut short"});
        Bytes name_cut = make_fnt({{{"abc"}}}, {0});
        // The full table is 8 + 1 + 3 + 1 = 13 bytes; 10 remain, which leaves the length 3 and one
        // letter.
        name_cut.resize(name_cut.size() - 3);
        cases.push_back({"name cut", make_image({name_cut, one, true}), "name table cut short"});
        Bytes id_cut = make_fnt({{{"d", 0xF001}}}, {0});
        // Takes the ending zero and one of the two bytes of the folder id.
        id_cut.resize(id_cut.size() - 2);
        cases.push_back({"dir id cut", make_image({id_cut, one, true}), "name table cut short"});
        // Row 0xFF would lie 0x7F8 bytes into the name table, and the image ends long before that.
        cases.push_back({"missing dir entry", make_image({make_fnt({{{"d", 0xF0FF}}}, {0}), one, true}),
                         "name table cut short"});
    }
    // The explicit length 3 keeps the zero byte inside the name; built from the plain literal, the
    // string would stop after `a`.
    for (const std::string& bad : std::vector<std::string>{".", "..", std::string("a\0b", 3), "a\\b", "a/b"}) {
        cases.push_back({"unsafe file", make_image({make_fnt({{{bad}}}, {0}), one}),
                         fmt::format("unsafe file name {:?}", bad)});
    }
    cases.push_back({"unsafe dir", make_image({make_fnt({{{"..", 0xF001}}, {{"x"}}}, {0, 0}), one}),
                     "unsafe file name \"..\""});
    cases.push_back({"empty dir name", make_image({make_fnt({{{"", 0xF001}}, {{"x"}}}, {0, 0}), one}),
                     "unsafe file name \"\""});
    for (const char* own : {"index.json", "rom.json", "header.bin", "fnt.bin", "fat.bin", "ovt9.bin",
                            "signature.bin", "arm9.bin"}) {
        cases.push_back({own, make_image({make_fnt({{{own}}}, {0}), one}),
                         fmt::format("name \"{}\" clashes with the extraction's own files", own)});
    }
    for (const Case& c : cases) {
        const auto r = vl::extract::nitrofs(c.image);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, vl::Error::Kind::Damaged) << c.name;
        EXPECT_EQ(r.error().message, damaged(c.detail)) << c.name;
    }
    // The same names below the top are the cartridge's own business.
    EXPECT_TRUE(vl::extract::nitrofs(make_image({make_fnt({{{"d", 0xF001}}, {{"index.json"}}}, {0, 0}), one})));
}

TEST(NitroFs, NestingDepth) {
    // A straight line of `levels` folders below the root with one file in the last. Row `d` points
    // to row `d + 1`, so no folder is met twice.
    auto chain = [](size_t levels) {
        std::vector<std::vector<E>> dirs;
        for (size_t d = 0; d < levels; ++d) dirs.push_back({{"d", uint16_t(0xF000 + d + 1)}});
        dirs.push_back({{"f"}});
        return make_image({make_fnt(dirs, std::vector<uint16_t>(dirs.size(), 0)), {{0x100, 0x101}}});
    };
    const auto ok = vl::extract::nitrofs(chain(32));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 1u);
    // 32 times `d/` and then `f`: 65 characters.
    EXPECT_EQ(ok->front().path.size(), 32u * 2 + 1);
    // Nothing loops here, yet 33 levels give the same message as a real loop, so a caller cannot
    // tell the depth limit from a cycle.
    const auto deep = vl::extract::nitrofs(chain(33));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, damaged("directory loop"));
}

TEST(NitroFs, HeaderRegionsAndRomJson) {
    vl::test::TempDir tmp;
    const fs::path dir = fs::path(tmp.path()) / "fs";
    Bytes img = make_image({make_fnt({{{"a"}}}, {0}), {{0x100, 0x104}}});
    const uint32_t len = uint32_t(img.size());
    vl::bytes::store32(img.data() + 0x80, len);            // signature at the very end: empty
    vl::bytes::store32(img.data() + 0x50, len - 4);        // overlay table clipped
    vl::bytes::store32(img.data() + 0x54, 64);
    vl::bytes::store32(img.data() + 0x20, 0x200);
    vl::bytes::store32(img.data() + 0x2C, 0x10);
    const auto files = vl::extract::nitrofs(img);
    ASSERT_TRUE(files);
    ASSERT_TRUE(vl::extract::write_fs_tables(img, *files, dir));
    EXPECT_EQ(*vl::files::read(dir / "signature.bin"), Bytes{});
    // The file holds the 4 bytes that exist, while `rom.json` below still records the 64 that the
    // header claims.
    EXPECT_EQ(vl::files::read(dir / "ovt9.bin")->size(), 4u);
    EXPECT_EQ(*vl::files::read(dir / "arm9.bin"), Bytes(img.begin() + 0x200, img.begin() + 0x210));
    EXPECT_EQ(*vl::files::read(dir / "header.bin"), Bytes(img.begin(), img.begin() + 0x4000));
    // Id, path, start and end, in decimal: 0x100 is 256 and 0x104 is 260.
    EXPECT_EQ(*vl::files::read_text(dir / "index.json"), fmt::format("[[0,\"a\",256,260]]"));
    EXPECT_EQ(*vl::files::read_text(dir / "rom.json"),
              fmt::format("{{\"arm9.bin\":[512,16],\"fat.bin\":[{},8],\"fnt.bin\":[16384,{}],"
                          "\"header.bin\":[0,16384],\"ovt9.bin\":[{},64],\"signature.bin\":[{},136]}}",
                          vl::bytes::load32(img.data() + 0x48), vl::bytes::load32(img.data() + 0x44), len - 4, len));

    // A region starting exactly at the image's length gave an empty file above; one byte further
    // is an error.
    vl::bytes::store32(img.data() + 0x50, len + 1);
    const auto r = vl::extract::write_fs_tables(img, *files, fs::path(tmp.path()) / "again");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, damaged("ovt9.bin outside the image"));
}

}  // namespace
