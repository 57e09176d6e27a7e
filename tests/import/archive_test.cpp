/*
 * Checks the archive unpacker on archives built in memory. Each unpacking test builds its bytes,
 * lets unpack_arc write into a fresh temporary folder, and compares the resulting file tree or the
 * error message. The caller owns the file counter: unpack_arc adds to it and does not reset it.
 * The inputs go from the naming helpers through stored, compressed and nested members to broken
 * tables and nesting that is too deep.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "import/archive.hpp"
#include "support/file_tree.hpp"
#include "support/game_archive.hpp"
#include "support/lz_encode.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using vl::test::ArcMember;
using vl::test::build_archive;
using vl::test::text_bytes;
using Bytes = std::vector<uint8_t>;

// The first four bytes decide and case matters: RGCNxx still gives ncgr, while the three bytes
// RGC, lower-case sbin and empty data fall back to bin.
TEST(Archive, ExtensionFromFirstBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0ACB", "nsbca"}, {"0AMB", "nsbma"}, {"0APB", "nsbtp"}, {"0CVB", "nsbva"}, {"0DMB", "nsbmd"},
        {"0TAB", "nsbta"}, {"0XTB", "nsbtx"}, {"RCMN", "nmcr"},  {"RCSN", "nscr"},  {"RECN", "ncer"},
        {"RGCNxx", "ncgr"}, {"RLCN", "nclr"}, {"RNFN", "nftr"},  {"RNAN", "nanr"},  {"SBIN", "sbin"},
        {"TERM", "term"},  {"BMD0", "bin"},   {"RTFN", "bin"},   {"RGC", "bin"},    {"", "bin"},
        {"sbin", "bin"},
    };
    for (const auto& [magic, ext] : cases) {
        EXPECT_EQ(vl::extract::member_extension(text_bytes(magic)), ext) << magic;
    }
}

// The name is the part behind the last slash of either kind, ends at the first NUL and may come
// out empty. A byte such as 0xE9 is turned into UTF-8, here the pair C3 A9.
TEST(Archive, MemberNames) {
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {text_bytes("dir\\sub\\file.bin"), "file.bin"},
        {text_bytes("a/b"), "b"},
        {text_bytes("ends/"), ""},
        {Bytes(8, 0), ""},
        {Bytes{'a', 'b', 0, 'c'}, "ab"},
        {Bytes{'c', 'a', 'f', 0xE9}, "caf\xC3\xA9"},
        {text_bytes("..\\.."), ".."},
    };
    for (const auto& [field, name] : cases) EXPECT_EQ(vl::extract::member_name(field), name);
}

// An extension is added unless the name already ends in the one its bytes call for, ignoring case.
// So chara.NCGR stays, but foo.nsbmd starts with BMD0, which means bin, and becomes
// 0002_foo.nsbmd.bin.
TEST(Archive, NamingStrideAndCompression) {
    vl::test::TempDir tmp;
    const Bytes plain_rgcn = text_bytes("RGCN plain graphics data");
    Bytes lz_body = text_bytes("SBIN");
    for (int i = 0; i < 60; ++i) lz_body.push_back(uint8_t(i % 5));
    ArcMember mismatched = vl::test::lz_member("bad.bin", lz_body);
    mismatched.unpacked += 1;  // header and record disagree: written as stored
    ArcMember damaged_lz{"broken", {0x10, 0x20, 0, 0, 0x80, 0, 0}, 0x20};  // starts with a reference
    const Bytes archive = build_archive(
        {
            {"gfx\\chara.NCGR", plain_rgcn, 0},
            vl::test::lz_member("", lz_body),
            {"foo.nsbmd", text_bytes("BMD0model"), 0},
            mismatched,
            damaged_lz,
            {"short", text_bytes("TER"), 0},
            {"upper.SBIN", text_bytes("SBINxx"), 0},
            {"..\\..", text_bytes("up"), 0},  // stays a name inside the folder
        },
        16);
    uint64_t counter = 0;
    ASSERT_TRUE(vl::extract::unpack_arc(archive, fs::path(tmp.path()) / "a.bin", counter));
    // Members written as stored count too, so a bad LZ stream costs neither the file nor its
    // number.
    EXPECT_EQ(counter, 8u);
    const auto files = vl::test::file_tree(fs::path(tmp.path()) / "a.bin");
    const std::map<std::string, Bytes> expected = {
        {"0000_chara.NCGR", plain_rgcn},
        {"0001.sbin", lz_body},
        {"0002_foo.nsbmd.bin", text_bytes("BMD0model")},
        {"0003_bad.bin", mismatched.stored},
        {"0004_broken.bin", damaged_lz.stored},
        {"0005_short.bin", text_bytes("TER")},
        {"0006_upper.SBIN", text_bytes("SBINxx")},
        {"0007_...bin", text_bytes("up")},
    };
    EXPECT_EQ(files, expected);
}

TEST(Archive, UnnamedStrideTwelveAndEmptyArchive) {
    vl::test::TempDir tmp;
    uint64_t counter = 0;
    const fs::path root(tmp.path());
    // These records have no name bytes, so the name "ignored" is lost and the number alone names
    // the file.
    ASSERT_TRUE(vl::extract::unpack_arc(build_archive({{"ignored", text_bytes("RLCNx"), 0}, {"", text_bytes("q"), 0}}),
                                        root / "plain", counter));
    EXPECT_EQ(vl::test::file_tree(root / "plain"), (std::map<std::string, Bytes>{{"0000.nclr", text_bytes("RLCNx")},
                                                                   {"0001.bin", text_bytes("q")}}));
    // An archive without records is valid and still makes its folder. The counter keeps the 2 from
    // the call before.
    ASSERT_TRUE(vl::extract::unpack_arc(build_archive({}), root / "empty", counter));
    EXPECT_TRUE(fs::is_directory(root / "empty"));
    EXPECT_TRUE(fs::is_empty(root / "empty"));
    EXPECT_EQ(counter, 2u);
}

TEST(Archive, NestedArchivesBecomeFolders) {
    vl::test::TempDir tmp;
    const Bytes leaf = text_bytes("RNANanim");
    const Bytes level2 = build_archive({{"", leaf, 0}, {"", text_bytes("x"), 0}});
    // The inner archive is LZ-packed, so it can be recognised as an archive only after unpacking.
    const Bytes level1 = build_archive({vl::test::lz_member("deep", level2, true), {"", leaf, 0}}, 8);
    // A 4-12 byte member with the magic is a file, not an archive.
    Bytes small = {0x18, 0x56, 0x01, 0x00, 1, 0, 0, 0};
    const Bytes top = build_archive({{"", level1, 0}, {"", small, 0}});
    uint64_t counter = 0;
    ASSERT_TRUE(vl::extract::unpack_arc(top, fs::path(tmp.path()) / "t", counter));
    // Two files in 0000_deep, their neighbour 0001.nanr and the small member make four. The
    // folders do not count.
    EXPECT_EQ(counter, 4u);
    // A folder is listed as a path with a final slash and no bytes, so the tree comparison covers
    // folders too. Numbering starts again at 0000 inside each one.
    const std::map<std::string, Bytes> expected = {
        {"0000/", {}},
        {"0000/0000_deep/", {}},
        {"0000/0000_deep/0000.nanr", leaf},
        {"0000/0000_deep/0001.bin", text_bytes("x")},
        {"0000/0001.nanr", leaf},
        {"0001.bin", small},
    };
    EXPECT_EQ(vl::test::file_tree(fs::path(tmp.path()) / "t"), expected);
}

TEST(Archive, RecordNumbersPastFourDigits) {
    vl::test::TempDir tmp;
    // The indexes run from 0 to 10000. Four digits is a minimum width, so the last number grows to
    // five digits.
    std::vector<ArcMember> members(10001, ArcMember{"", {}, 0});
    // This name fills its 4-byte field and leaves no room for a NUL to end it.
    members.back() = {"last", text_bytes("TERM"), 0};
    uint64_t counter = 0;
    ASSERT_TRUE(vl::extract::unpack_arc(build_archive(members, 4), fs::path(tmp.path()) / "big", counter));
    EXPECT_EQ(counter, 10001u);
    EXPECT_TRUE(fs::is_regular_file(fs::path(tmp.path()) / "big" / "10000_last.term"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(tmp.path()) / "big" / "9999.bin"));
}

TEST(Archive, DamagedTables) {
    // With 4 name bytes a record takes 12 + 4 = 16 bytes, so record 0 starts at 12 and record 1 at
    // 28. The patches below rely on this.
    const Bytes good = build_archive({{"", text_bytes("abcd"), 0}, {"", text_bytes("efgh"), 0}}, 4);
    auto with = [&](size_t at, uint32_t v) {
        Bytes b = good;
        vl::bytes::store32(b.data() + at, v);
        return b;
    };
    // First offset 20 with two records gives a stride of 4: record 1's fixed part runs past the end.
    Bytes cut_records(24, 0);
    vl::bytes::store32(cut_records.data(), 0x00015618);
    cut_records[4] = 2;
    vl::bytes::store32(cut_records.data() + 12, 20);
    // The first input ends inside the count, and the second has 2 bytes left for a 12-byte record.
    // In the last one, record 1 starts 3 bytes before the end but is 4 bytes long.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes{0x18, 0x56, 0x01, 0x00, 0x01}, "archive record table"},
        {Bytes{0x18, 0x56, 0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, "archive record table"},
        {cut_records, "archive record table"},
        {with(12 + 4, 0xFFFFFFFF), "archive entry outside its archive"},
        {with(12 + 16, uint32_t(good.size()) - 3), "archive entry outside its archive"},
    };
    for (const auto& [bytes, detail] : cases) {
        vl::test::TempDir tmp;
        uint64_t counter = 0;
        const auto r = vl::extract::unpack_arc(bytes, fs::path(tmp.path()) / "x", counter);
        ASSERT_FALSE(r) << detail;
        EXPECT_EQ(r.error().kind, vl::Error::Kind::Damaged);
        EXPECT_EQ(r.error().message, "the ROM looks damaged (" + detail + ")");
    }
}

TEST(Archive, NestingDepthIsLimited) {
    Bytes inner = build_archive({{"", text_bytes("leaf"), 0}});
    // One archive plus max_archive_depth wrappers is the deepest input that must still unpack.
    for (unsigned i = 0; i < vl::extract::max_archive_depth; ++i) inner = build_archive({{"", inner, 0}});
    vl::test::TempDir tmp;
    uint64_t counter = 0;
    ASSERT_TRUE(vl::extract::unpack_arc(inner, fs::path(tmp.path()) / "ok", counter));
    EXPECT_EQ(counter, 1u);
    // The extra level is LZ-packed, so the depth has to be counted through decompression as well.
    const Bytes deeper = build_archive({vl::test::lz_member("", inner)});
    const auto r = vl::extract::unpack_arc(deeper, fs::path(tmp.path()) / "deep", counter);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the ROM looks damaged (archives nested too deep)");
}

}  // namespace
