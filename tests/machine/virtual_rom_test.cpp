/*
 * Checks how a cartridge image is put together from extracted files, listed regions and optional
 * replacements, and what reading it returns. The tests describe a cartridge with CartridgeFiles,
 * write it into a GameFolder, add patch files where needed, and only then call VirtualRom::open,
 * which reads the lists and settles the ranges. Replacements go behind the original data, and the
 * file table is rewritten to point to them. Reads give zeros wherever no range supplies a byte.
 * VL_NO_PATCH decides whether the patch folder counts, so the guard has to be set up before the
 * image is opened.
 */
#include "machine/virtual_rom.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "machine/ram.hpp"
#include "support/cartridge_files.hpp"
#include "support/env_guard.hpp"
#include "support/game_folder.hpp"

namespace vl {
namespace {

using test::cart_pattern;
using test::CartridgeFiles;
using test::EnvGuard;
using test::GameFolder;

using Spans = std::vector<std::pair<uint32_t, uint32_t>>;

// Reduces the ranges to start and end pairs, which can be compared as a whole, and keeps their
// order so that the tests check the sorting too. Ends are exclusive.
Spans spans(const VirtualRom& v) {
    Spans out;
    for (const auto& r : v.ranges()) out.emplace_back(r.start, r.end);
    return out;
}

// The first argument is taken by value and extended, so the caller's vector stays unchanged and
// calls can be nested to build an expected read piece by piece.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A cartridge whose data ends at 0x01234567: a header region, the table, and three files.
CartridgeFiles translated_cartridge() {
    // The table at 0x400 holds a start and an end of 4 bytes each for three files, so it takes
    // 0x18 bytes and ends at 0x418. The third file starts at 0x01234000 and is 0x567 bytes long,
    // which sets the end of the data.
    CartridgeFiles c;
    c.region("header.bin", 0, cart_pattern(0, 0x200))
        .fat(0x400)
        .file(0, "a/first.bin", 0x1000, cart_pattern(0x1000, 0x40))
        .file(1, "a/second.bin", 0x2000, cart_pattern(0x2000, 0x80))
        .file(2, "third.bin", 0x01234000, cart_pattern(0x01234000, 0x567));
    return c;
}

TEST(VirtualRom, PatchedFilesAreAppendedAndTheTableRewritten) {
    EnvGuard env("VL_NO_PATCH", std::nullopt);
    GameFolder folder;
    const auto cart = translated_cartridge();
    cart.write(folder);
    const auto first = std::vector<uint8_t>{1, 2, 3, 4, 5};
    const auto third = std::vector<uint8_t>(0x300, 0xEE);
    folder.patch_file("fs/a/first.bin", first).patch_file("fs/third.bin", third);

    const VirtualRom v = VirtualRom::open(folder.content());
    // The end of the data, 0x01234567, is rounded up to the next multiple of 0x200, which gives
    // 0x01234600.
    EXPECT_EQ(v.patch_start, 0x01234600u);
    EXPECT_EQ(v.patched, (std::vector<std::string>{"a/first.bin", "third.bin"}));
    // The first replacement is 5 bytes and ends at 0x01234605. The next one starts at the
    // following multiple of 0x200, 0x01234800, and its 0x300 bytes end at 0x01234B00. The original
    // ranges of both replaced files are gone, and the unpatched second file stays in place.
    EXPECT_EQ(spans(v), (Spans{{0, 0x200}, {0x400, 0x418}, {0x2000, 0x2080}, {0x01234600, 0x01234605},
                               {0x01234800, 0x01234B00}}));
    // The three bytes after the 5-byte replacement lie in the gap before the next one, so they
    // read as zeros.
    EXPECT_EQ(v.read(0x01234600, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(v.read(0x01234800, 0x300), third);
    EXPECT_EQ(v.read(0x1000, 4), std::vector<uint8_t>(4, 0));  // the old place is gone
    EXPECT_EQ(v.read(0x2000, 0x80), cart_pattern(0x2000, 0x80));

    auto table = cart.table();
    // File n has its start at offset 8n and its end 4 bytes later, so files 0 and 2 change at
    // offsets 0, 4, 16 and 20. The entry of file 1 must stay as it was.
    bytes::store32(table.data() + 0, 0x01234600);
    bytes::store32(table.data() + 4, 0x01234605);
    bytes::store32(table.data() + 16, 0x01234800);
    bytes::store32(table.data() + 20, 0x01234B00);
    EXPECT_EQ(v.read(0x400, 0x18), table);

    // The rewritten table and the appended files through the cartridge bus, beyond a 16 MiB card.
    Ram ram;
    ram.virtual_rom = v;
    ram.card.card_size = 0x1000000;
    auto command = [&](uint32_t addr) {
        // The command byte 0xB7 is followed by the address with its highest byte first, while the
        // store puts the lowest byte first, so the address bytes are swapped into place. For
        // 0x01234800 the first word is 0x482301B7 and the second is 0.
        ram.write(0x040001A8, 0xB7 | (addr >> 24) << 8 | ((addr >> 16) & 0xFF) << 16 | ((addr >> 8) & 0xFF) << 24, 4);
        ram.write(0x040001AC, addr & 0xFF, 4);
        // This store starts the transfer, so both command words must be written before it.
        ram.write(0x040001A4, 0xA1000000, 4);  // 0x200 bytes
    };
    command(0x8400);  // the table's page, read where the card answers: outside the secure area
    EXPECT_EQ(ram.card.data, v.read(0x8400, 0x200));
    command(0x01234800);
    // One transfer delivers 0x200 bytes, so only that much of the 0x300-byte replacement is
    // expected. The address lies above the card size of 0x1000000 set earlier, yet the appended
    // data must still arrive.
    EXPECT_EQ(ram.card.data, std::vector<uint8_t>(third.begin(), third.begin() + 0x200));
}

TEST(VirtualRom, NoPatchLeavesTheCartridgeAsExtracted) {
    EnvGuard env("VL_NO_PATCH", "");
    GameFolder folder;
    translated_cartridge().write(folder);
    folder.patch_file("fs/a/first.bin", std::vector<uint8_t>{9});
    const VirtualRom v = VirtualRom::open(folder.content());
    // With patching off there is no place for appended files, and patch_start holds the highest
    // 32-bit value. The replacement in the folder is ignored, so the first file keeps its range at
    // 0x1000.
    EXPECT_EQ(v.patch_start, 0xFFFFFFFFu);
    EXPECT_TRUE(v.patched.empty());
    EXPECT_EQ(spans(v), (Spans{{0, 0x200}, {0x400, 0x418}, {0x1000, 0x1040}, {0x2000, 0x2080}, {0x01234000, 0x01234567}}));
    EXPECT_EQ(v.read(0x1000, 0x40), cart_pattern(0x1000, 0x40));
}

TEST(VirtualRom, PatchFolderWithoutReplacementsKeepsTheExtractedTable) {
    EnvGuard env("VL_NO_PATCH", std::nullopt);
    GameFolder folder;
    const auto cart = translated_cartridge();
    cart.write(folder);
    folder.patch_file("fs/unrelated.bin", std::vector<uint8_t>{1});
    folder.patch_file("fs/a/second.bin/inside", std::vector<uint8_t>{1});  // a folder where the file would be
    const VirtualRom v = VirtualRom::open(folder.content());
    // The start of the patch area is worked out although nothing is appended, so patch_start does
    // not tell whether a file was replaced; the patched list does.
    EXPECT_EQ(v.patch_start, 0x01234600u);
    EXPECT_TRUE(v.patched.empty());
    EXPECT_EQ(v.read(0x400, 0x18), cart.table());
    EXPECT_EQ(v.read(0x2000, 0x80), cart_pattern(0x2000, 0x80));
}

TEST(VirtualRom, PatchNeedsTheTable) {
    EnvGuard env("VL_NO_PATCH", std::nullopt);
    struct Case {
        const char* what;
        bool list_table, write_table;
        uint64_t id;
    };
    // The table has 8 bytes, room for file 0 only. Id 7 would need the bytes at offsets 56 to 63.
    // Id 0x100000000 becomes 0 when cut to 32 bits, so the bounds check has to use the full 64-bit
    // value or the wrong entry would be changed.
    const Case cases[] = {
        {"no table region", false, false, 0},
        {"table region without its file", true, false, 0},
        {"id beyond the table", true, true, 7},
        {"id whose low 32 bits are in the table", true, true, 0x100000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameFolder folder;
        CartridgeFiles cart;
        cart.index_entry(nlohmann::json::array({c.id, "f.bin", 0x1000, 0x1010}));
        // A region entry is a start and a length, while a file entry is an id, a name, a start and
        // an end. This only lists the table; its bytes are written separately below, so that the
        // second case can leave them out.
        if (c.list_table) cart.region_entry("fat.bin", nlohmann::json::array({0x400, 8}));
        cart.write(folder);
        folder.content_file("fs/f.bin", cart_pattern(0x1000, 0x10));
        if (c.write_table) folder.content_file("fs/fat.bin", std::vector<uint8_t>(8, 0));
        folder.patch_file("fs/f.bin", std::vector<uint8_t>{7, 7});
        const VirtualRom v = VirtualRom::open(folder.content());
        // A replacement that cannot be entered in the table is skipped altogether, and the file
        // still reads from its original place.
        EXPECT_TRUE(v.patched.empty());
        EXPECT_EQ(v.read(0x1000, 0x10), cart_pattern(0x1000, 0x10));
    }
}

TEST(VirtualRom, FilesSharingAStart) {
    EnvGuard env("VL_NO_PATCH", std::nullopt);
    GameFolder folder;
    CartridgeFiles cart;
    // The empty file is listed after the longer one at the same start, so the ends do not ascend.
    cart.fat(0x200)
        .file(0, "long.bin", 0x1000, cart_pattern(0x1000, 0x100))
        .file(1, "empty.bin", 0x1000, {})
        .file(2, "next.bin", 0x1100, cart_pattern(0x1100, 0x100));
    cart.write(folder);
    {
        const VirtualRom v = VirtualRom::open(folder.content());
        // The read crosses from the longer file into the next one at 0x1100. The empty range at
        // 0x1000 must not hide the longer one that shares its start.
        EXPECT_EQ(v.read(0x1080, 0x100), concat(cart_pattern(0x1080, 0x80), cart_pattern(0x1100, 0x80)));
        EXPECT_EQ(v.read(0x10FF, 1), cart_pattern(0x10FF, 1));
    }
    // Replacing the empty file takes away its own range only: the longer file still reads.
    folder.patch_file("fs/empty.bin", std::vector<uint8_t>{0xAB});
    const VirtualRom v = VirtualRom::open(folder.content());
    EXPECT_EQ(v.patched, std::vector<std::string>{"empty.bin"});
    // Dropping ranges by start address alone would also remove the longer file here, so the
    // replaced file's own range has to be picked out.
    EXPECT_EQ(v.read(0x1000, 0x100), cart_pattern(0x1000, 0x100));
    // The data ends at 0x1200, already a multiple of 0x200, so the replacement goes exactly there.
    // The byte after it is zero.
    EXPECT_EQ(v.read(0x1200, 2), (std::vector<uint8_t>{0xAB, 0}));
}

TEST(VirtualRom, ReadsAcrossRangesGapsAndShortFiles) {
    EnvGuard env("VL_NO_PATCH", "1");
    GameFolder folder;
    CartridgeFiles cart;
    cart.region("a.bin", 0x100, cart_pattern(0x100, 0x100))
        .region("b.bin", 0x200, cart_pattern(0x200, 0x100))
        .region_entry("lone.bin", nlohmann::json::array({0x5000}))
        .file(0, "short.bin", 0x400, cart_pattern(0x400, 0x10), 0x480);
    cart.write(folder);
    const VirtualRom v = VirtualRom::open(folder.content());
    // The read takes the last 0x10 bytes of the first region and the first 0x10 of the next, so
    // one call has to continue across adjoining ranges.
    EXPECT_EQ(v.read(0x1F0, 0x20), concat(cart_pattern(0x1F0, 0x10), cart_pattern(0x200, 0x10)));
    // The 0x80 bytes before the first region are filled with zeros, which keeps the region's bytes
    // at their proper offset in the result.
    EXPECT_EQ(v.read(0x80, 0x90), concat(std::vector<uint8_t>(0x80, 0), cart_pattern(0x100, 0x10)));
    EXPECT_EQ(v.read(0x408, 0x10), concat(cart_pattern(0x408, 8), std::vector<uint8_t>(8, 0)));
    EXPECT_EQ(v.read(0x300, 0x100), std::vector<uint8_t>(0x100, 0));
    // The end of this read would be 0x100000010, which does not fit in 32 bits. The result still
    // has the full requested length.
    EXPECT_EQ(v.read(0xFFFFFFF0, 0x20), std::vector<uint8_t>(0x20, 0));
    EXPECT_TRUE(v.read(0x100, 0).empty());
    // The region listed with a start but no length stays as an empty range at 0x5000.
    EXPECT_EQ(spans(v), (Spans{{0x100, 0x200}, {0x200, 0x300}, {0x400, 0x480}, {0x5000, 0x5000}}));
}

// Where ranges overlap the later one is read, also where its file is short or missing: the earlier range's
// bytes never show through.
TEST(VirtualRom, OverlappingRangesReadTheLaterOneEvenWhenItHasNoBytes) {
    EnvGuard env("VL_NO_PATCH", "1");
    GameFolder folder;
    CartridgeFiles cart;
    cart.region("base.bin", 0x100, cart_pattern(0x100, 0x200))
        .file(0, "short.bin", 0x100, std::vector<uint8_t>(0x10, 0xAA), 0x180)
        .index_entry(nlohmann::json::array({1, "missing.bin", 0x200, 0x240}));
    cart.write(folder);
    const VirtualRom v = VirtualRom::open(folder.content());
    // The short file owns 0x100 to 0x180: its 0x10 bytes come first, then 0x70 zeros. The base
    // region is read again only from 0x180 on.
    EXPECT_EQ(v.read(0x100, 0x90), concat(concat(std::vector<uint8_t>(0x10, 0xAA), std::vector<uint8_t>(0x70, 0)),
                                          cart_pattern(0x180, 0x10)));
    // Eight base bytes lead up to 0x200, the missing file gives 0x40 zeros, and the base returns
    // at 0x240.
    EXPECT_EQ(v.read(0x1F8, 0x50), concat(concat(cart_pattern(0x1F8, 8), std::vector<uint8_t>(0x40, 0)),
                                          cart_pattern(0x240, 8)));
}

// The content folder given with a trailing separator still finds the patch beside it.
TEST(VirtualRom, ContentFolderWithTrailingSeparator) {
    EnvGuard env("VL_NO_PATCH", std::nullopt);
    GameFolder folder;
    translated_cartridge().write(folder);
    folder.patch_file("fs/a/first.bin", std::vector<uint8_t>{1, 2, 3, 4, 5});
    for (const std::string suffix : {"/", "/./", "//"}) {
        SCOPED_TRACE(suffix);
        // The parent of a path that ends in a separator is the folder itself, so taking the parent
        // of the raw text would look for the patch inside the content folder.
        const VirtualRom v = VirtualRom::open(folder.content().string() + suffix);
        EXPECT_EQ(v.patched, std::vector<std::string>{"a/first.bin"});
        EXPECT_EQ(v.read(0x01234600, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    }
}

TEST(VirtualRom, DamagedListsAndUnsafePaths) {
    EnvGuard env("VL_NO_PATCH", std::nullopt);
    {
        GameFolder folder;
        folder.content_text("fs/rom.json", "{ not json");
        folder.content_text("fs/index.json", "{\"an\": \"object\"}");
        // The first list does not parse and the second is an object where an array is needed. Both
        // count as empty, and opening does not throw.
        EXPECT_TRUE(VirtualRom::open(folder.content()).ranges().empty());
    }
    GameFolder folder;
    CartridgeFiles cart;
    // Apart from this table, the entries each have one fault: a name that leads out of the folder,
    // an absolute path, a value of the wrong type or a negative start. One bad entry must not make
    // the rest of its list unusable.
    cart.region("fat.bin", 0x600, std::vector<uint8_t>(16, 0))
        .region_entry("../outside.bin", nlohmann::json::array({0x100, 4}))
        .region_entry("odd.bin", "text")
        .region_entry("neg.bin", nlohmann::json::array({-1, 4}))
        .index_entry(nlohmann::json::array({0, "../outside.bin", 0x300, 0x304}))
        .index_entry(nlohmann::json::array({1, "/etc/passwd", 0x400, 0x404}))
        .index_entry(nlohmann::json::array({"x", 5, 0x500}))
        .index_entry(42);
    cart.write(folder);
    // The file really exists where the relative name would lead, so zeros at 0x100 and 0x300 show
    // that the entries were dropped and not merely that their file was absent.
    folder.content_file("outside.bin", std::vector<uint8_t>{1, 2, 3, 4});
    folder.patch_file("outside.bin", std::vector<uint8_t>{9});  // where patch/fs/../outside.bin would lead
    folder.patch_file("fs/x.bin", std::vector<uint8_t>{9});
    const VirtualRom v = VirtualRom::open(folder.content());
    // Only entries with safe names remain, with zeros where values were not non-negative integers.
    EXPECT_EQ(spans(v), (Spans{{0, 4}, {0, 0}, {0x600, 0x610}}));
    EXPECT_TRUE(v.patched.empty());
    EXPECT_EQ(v.read(0x100, 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(v.read(0x300, 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(v.read(0, 4), std::vector<uint8_t>(4, 0));  // neg.bin lists no file
}

TEST(VirtualRom, ListsWithBytesAfterTheirValueAreDamaged) {
    EnvGuard env("VL_NO_PATCH", std::nullopt);
    // The pairs name a list and a range that only this list supplies, so the range vanishes
    // exactly when that list is rejected.
    const std::pair<const char*, std::pair<uint32_t, uint32_t>> cases[] = {
        {"fs/rom.json", {0, 0x200}},         // the header region
        {"fs/index.json", {0x2000, 0x2080}},  // the second file
    };
    for (const auto& [name, range] : cases) {
        SCOPED_TRACE(name);
        GameFolder folder;
        translated_cartridge().write(folder);
        // The image is opened anew for each count, so the second call sees the changed list on
        // disk.
        const auto count = [&] {
            const Spans s = spans(VirtualRom::open(folder.content()));
            return std::count(s.begin(), s.end(), range);
        };
        // The range must be there while the list is intact; otherwise the zero expected at the end
        // would prove nothing.
        ASSERT_EQ(count(), 1);
        const auto text = files::read_text(folder.content() / name);
        ASSERT_TRUE(text);
        // The length of 3 is given because a string built from the literal alone would stop at the
        // zero byte and add nothing. A reader that ends at that byte would accept the list, so the
        // whole text has to be checked.
        folder.content_text(name, *text + std::string("\0{}", 3));
        EXPECT_EQ(count(), 0);
    }
}

}  // namespace
}  // namespace vl
