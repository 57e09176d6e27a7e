/*
 * Feeds byte packs to Tables::from_pack and checks both outcomes. A pack is the magic VLTB, a
 * count, one address and length pair per table, and then the table bytes in the same order.
 * Damaged packs are put together by hand with header and with_data and must come back as a Damaged
 * error with an exact text. Good ones come from test::vltb_pack and become one image of main RAM
 * from 0x02000000 on, which the tests read back by guest address.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "sound/siren_tables.hpp"
#include "support/siren_builders.hpp"

namespace vl::siren {
namespace {

// The count is written as given and not compared with dir, so a case can promise more tables than
// it lists: header(2, one entry) is a pack whose second directory entry is missing.
std::vector<uint8_t> header(uint32_t count, std::vector<std::pair<uint32_t, uint32_t>> dir) {
    std::vector<uint8_t> out{'V', 'L', 'T', 'B'};
    bytes::put32(out, count);
    for (auto [a, l] : dir) {
        bytes::put32(out, a);
        bytes::put32(out, l);
    }
    return out;
}

// The truncated cases pass an n below the sum of the directory's lengths, such as 3 bytes for a
// table of 4.
std::vector<uint8_t> with_data(std::vector<uint8_t> pack, size_t n) {
    pack.resize(pack.size() + n, 0xAB);
    return pack;
}

TEST(SirenTables, RefusesDamagedPacksWithTheirText) {
    struct Case {
        const char* what;
        std::vector<uint8_t> pack;
        const char* error;
    };
    // Some rows also pin the order of the checks. The table of 0x40000000 bytes comes with only 4
    // bytes of data, yet must be reported as outside main RAM, so the range is checked before the
    // data is counted. The row at 0xFFFFFFF0 ends at 0x10 if the sum is kept in 32 bits, which
    // would slip under an upper bound.
    const std::vector<Case> cases = {
        {"empty file", {}, "not an VLTB table pack"},
        {"three bytes", {'V', 'L', 'T'}, "not an VLTB table pack"},
        {"wrong magic", {'V', 'L', 'T', 'C', 1, 0, 0, 0}, "not an VLTB table pack"},
        {"magic only", {'V', 'L', 'T', 'B'}, "truncated pack"},
        {"count cut short", {'V', 'L', 'T', 'B', 1, 0, 0}, "truncated pack"},
        {"no tables", header(0, {}), "empty pack"},
        {"directory missing", header(1, {}), "truncated pack"},
        {"directory cut short", with_data(header(2, {{0x02000000, 4}}), 4), "truncated pack"},
        // 8 x count wraps to 8 in 32 bits; the directory must still be found missing.
        {"count that wraps", with_data(header(0x20000000, {{0x02000000, 0}}), 0), "truncated pack"},
        {"data cut short", with_data(header(1, {{0x02000000, 4}}), 3), "truncated pack"},
        {"second table cut short", with_data(header(2, {{0x02000000, 4}, {0x02000100, 4}}), 7),
         "truncated pack"},
        {"below main RAM", with_data(header(1, {{0x01FFFFFE, 4}}), 4), "table outside main RAM"},
        {"past main RAM", with_data(header(1, {{0x023FFFFE, 4}}), 4), "table outside main RAM"},
        {"gigabytes asked for", with_data(header(1, {{0x02000000, 0x40000000}}), 4), "table outside main RAM"},
        {"end past 32 bits", with_data(header(1, {{0xFFFFFFF0, 0x20}}), 0x20), "table outside main RAM"},
    };
    for (const Case& c : cases) {
        // An exact-size copy, so that any read past the data trips the address sanitizer.
        const std::vector<uint8_t> exact(c.pack.begin(), c.pack.end());
        const auto result = Tables::from_pack(exact);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().message, c.error) << c.what;
        EXPECT_EQ(result.error().kind, Error::Kind::Damaged) << c.what;
    }
}

// Four table bytes and 16 of padding give 20, so offsets 18 and 19 are the last that exist.
TEST(SirenTables, ImageEndsSixteenBytesPastTheHighestTableAndReadsOutsideAreZero) {
    const auto tables = Tables::from_pack(test::vltb_pack({{0x02000000, {0x34, 0x12, 0x78, 0x56}}}));
    ASSERT_TRUE(tables) << tables.error().message;
    EXPECT_EQ(tables->image().size(), 20u);
    EXPECT_EQ(tables->i16(0x02000000), 0x1234);
    EXPECT_EQ(tables->i16(0x02000002), 0x5678);
    EXPECT_EQ(tables->u32(0x02000000), 0x56781234u);
    // From offset 1 the bytes are 12 78 56 and the first padding zero, lowest byte first.
    EXPECT_EQ(tables->u32(0x02000001), 0x00567812u);  // unaligned reads are plain byte reads
    EXPECT_EQ(tables->i16(0x02000012), 0);             // last two bytes of the padding
    // One byte below the image, one byte left of four, just past the end, an address where adding
    // 4 wraps around, and zero.
    for (uint32_t outside : {0x01FFFFFFu, 0x02000013u, 0x02000014u, 0xFFFFFFFFu, 0u})
        EXPECT_EQ(tables->u32(outside), 0u) << std::hex << outside;
    EXPECT_EQ(tables->i16(0x02000013), 0);
    EXPECT_EQ(tables->i16(0x01FFFFFF), 0);
}

TEST(SirenTables, LaterEntriesOverwriteEarlierOnesAndTheLongestSetsTheSize) {
    const auto tables = Tables::from_pack(test::vltb_pack({
        {0x02000100, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0x02000102, {0xAA, 0xBB}},
        {0x02000080, {9}},
    }));
    ASSERT_TRUE(tables) << tables.error().message;
    // The highest end is 0x100 + 8, set by the first entry. The last entry ends at 0x81, so taking
    // the size from it would cut the image short.
    EXPECT_EQ(tables->image().size(), 0x108u + 16);
    // The second entry replaces bytes 2 and 3 only: 01 02 AA BB.
    EXPECT_EQ(tables->u32(0x02000100), 0xBBAA0201u);
    EXPECT_EQ(tables->u32(0x02000104), 0x08070605u);
    EXPECT_EQ(tables->i16(0x02000080), 9);
    EXPECT_EQ(tables->i16(0x02000082), 0);  // a gap between tables is zero
}

// 0x023FFFFE + 2 is 0x02400000, the first address past main RAM, and is still accepted. The same
// address with four bytes is refused in the damaged packs above.
TEST(SirenTables, ATableMayEndExactlyAtTheEndOfMainRam) {
    const auto tables = Tables::from_pack(test::vltb_pack({{0x023FFFFE, {0xFF, 0x7F}}}));
    ASSERT_TRUE(tables) << tables.error().message;
    EXPECT_EQ(tables->i16(0x023FFFFE), 0x7FFF);
}

}  // namespace
}  // namespace vl::siren
