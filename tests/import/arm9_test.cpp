/*
 * Checks how the ARM9 side of a cartridge image becomes the engine folder: decoding compressed
 * streams, finding the static program and its autoload blocks, and writing overlays, memory map
 * and voice tables. The first tests feed streams straight to blz_decode. Later ones wrap programs
 * in a full image with build_nds and then patch single words of the header, tables or parameters,
 * often at offsets taken from the returned layout. Error messages are mostly compared in full,
 * because the text tells which check refused the input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "import/arm9.hpp"
#include "import/extract.hpp"
#include "support/game_archive.hpp"
#include "support/lz_encode.hpp"
#include "support/nds_image.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vl::test::text_bytes;

// Builds the 8-byte trailer of a stream: a 24-bit compressed length, the trailer's own length, and
// how much longer the output is than the input. The compressed length is counted back from the
// stream's end and includes the trailer, so 6 bytes of stream give 14.
Bytes footer(uint32_t compressed, uint8_t header, uint32_t growth) {
    Bytes f = {uint8_t(compressed), uint8_t(compressed >> 8), uint8_t(compressed >> 16), header};
    vl::bytes::put32(f, growth);
    return f;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Three literals C, B, A read from the top down, then a copy of 11 from 3 bytes above:
// the 14 bytes BCABCABCABCABC, in place over the stream itself.
const Bytes three_and_copy = {0x00, 0x80, 'A', 'B', 'C', 0x10};

// Streams are read from the top down. The flag byte 0x10 is 0001 0000 in binary: three literals,
// then a copy. The pair 0x80, 0x00 gives length 8 + 3 = 11 and distance 0 + 3 = 3. That makes 3 +
// 11 = 14 bytes of output, as many as the 6 stream bytes and the 8 trailer bytes, so the growth is
// 0.
TEST(Blz, HandMadeStreams) {
    struct Case {
        const char* name;
        Bytes data;
        // Where the stream ends within data. The trailer is read just below this point.
        uint64_t end;
        // Left empty when the decoder must refuse the stream.
        std::optional<Bytes> want;
    };
    const Bytes pattern = text_bytes("BCABCABCABCABC");
    // With 0x90 the copy is 9 + 3 = 12 long and 15 bytes come out: growth 1 makes room for them,
    // growth 0 lets them run below the start. Growth 1 with 14 decoded bytes leaves a gap and is
    // refused too. The stream 0x00, 0x00, 0x80 opens with a copy although nothing has been written
    // yet. A compressed length of 0 returns the input unchanged, trailer included.
    const std::vector<Case> cases = {
        {"no compressed part", cat(text_bytes("abcd"), footer(0, 8, 0)), 12, cat(text_bytes("abcd"), footer(0, 8, 0))},
        {"literals and copy", cat(three_and_copy, footer(14, 8, 0)), 14, pattern},
        {"plain prefix kept", cat(text_bytes("xy"), cat(three_and_copy, footer(14, 8, 0))), 16,
         cat(text_bytes("xy"), pattern)},
        {"bytes after the end ignored", cat(cat(three_and_copy, footer(14, 8, 0)), text_bytes("junk")), 14, pattern},
        {"growth", cat(Bytes{0x00, 0x90, 'A', 'B', 'C', 0x10}, footer(14, 8, 1)), 14, text_bytes("ABCABCABCABCABC")},
        {"end below 8", Bytes(7, 0), 7, std::nullopt},
        {"end past data", cat(three_and_copy, footer(14, 8, 0)), 15, std::nullopt},
        {"header past end", cat(three_and_copy, footer(14, 200, 0)), 14, std::nullopt},
        {"length past end", cat(three_and_copy, footer(15, 8, 0)), 14, std::nullopt},
        {"too little data", cat(three_and_copy, footer(14, 8, 1)), 14, std::nullopt},
        {"writes below zero", cat(Bytes{0x00, 0x90, 'A', 'B', 'C', 0x10}, footer(14, 8, 0)), 14, std::nullopt},
        {"copy from past the buffer", cat(Bytes{0x00, 0x00, 0x80}, footer(11, 8, 0)), 11, std::nullopt},
        {"huge growth", cat(three_and_copy, footer(14, 8, 0xFFFFFFFF)), 14, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = vl::extract::blz_decode(c.data, c.end);
        if (c.want) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, *c.want) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, vl::Error::Kind::Damaged);
            EXPECT_EQ(r.error().message, "the ROM looks damaged (BLZ stream)") << c.name;
        }
    }
}

TEST(Blz, EncodedRoundTrip) {
    Bytes data = vl::test::filler(3000, 1);
    const Bytes tail = vl::test::repeating(5000, 2);
    data.insert(data.end(), tail.begin(), tail.end());
    const Bytes stream = vl::test::encode_blz(data, 3000);
    // Makes sure the encoder did shrink the data, so the decoder has copies to resolve.
    ASSERT_LT(stream.size(), data.size());
    const auto r = vl::extract::blz_decode(stream, stream.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, data);
}

// Wraps the program in a full image, since arm9_static takes an image and not a bare program.
Bytes image_with_arm9(const Bytes& arm9, uint32_t load = 0x02000000) {
    vl::test::NdsPlan plan;
    plan.arm9 = arm9;
    plan.arm9_load = load;
    return vl::test::build_nds(plan);
}

// Plants two words: the magic at m and, 8 bytes before it, the address where the compressed part
// ends. So m must be at least 8, and m + 4 must not pass the end of the program.
void put_params(Bytes& program, size_t m, uint32_t compressed_end) {
    vl::bytes::store32(program.data() + m - 8, compressed_end);
    vl::bytes::store32(program.data() + m, 0xDEC00621);
}

TEST(Arm9, StaticImage) {
    // Compressed: the decoded image is the plain one.
    const auto built = vl::test::build_static(vl::test::sized(0x3000, 0x1000));
    // If the stored form were not shorter, the decoding path would not be tried.
    ASSERT_LT(built.stored.size(), built.plain.size());
    auto r = vl::extract::arm9_static(image_with_arm9(built.stored));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, built.plain);

    // The first magic wins: its compressed end of 0 means stored plain, whatever the second says.
    Bytes twice = vl::test::filler(0x400);
    put_params(twice, 0x100, 0);
    put_params(twice, 0x200, 0x02000300);
    r = vl::extract::arm9_static(image_with_arm9(twice));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, twice);

    struct Case {
        const char* name;
        Bytes arm9;
        uint32_t load;
        std::string detail;
    };
    // The compressed end is an address, so it is measured from the load address. 0x01000000 lies
    // below 0x02000000, and 0x02000401 gives offset 0x401, one more than the program's 0x400
    // bytes.
    Bytes below = vl::test::filler(0x400);
    put_params(below, 0x100, 0x01000000);
    Bytes beyond = vl::test::filler(0x400);
    put_params(beyond, 0x100, 0x02000401);
    // With the magic at offset 4, the word 8 bytes before it would lie in front of the program.
    Bytes early = vl::test::filler(0x400);
    vl::bytes::store32(early.data() + 4, 0xDEC00621);
    const std::vector<Case> cases = {
        {"end below load", below, 0x02000000, "BLZ stream"},
        {"end beyond program", beyond, 0x02000000, "BLZ stream"},
        {"magic too early", early, 0x02000000, "module parameters cut short"},
    };
    for (const Case& c : cases) {
        const auto e = vl::extract::arm9_static(image_with_arm9(c.arm9, c.load));
        ASSERT_FALSE(e) << c.name;
        EXPECT_EQ(e.error().message, "the ROM looks damaged (" + c.detail + ")") << c.name;
    }
    Bytes outside = image_with_arm9(twice);
    // The header word at 0x2C is the ARM9 size. The program starts behind the header, so a size
    // equal to the whole image runs past the end.
    vl::bytes::store32(outside.data() + 0x2C, uint32_t(outside.size()));
    const auto e = vl::extract::arm9_static(outside);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "the ROM looks damaged (ARM9 outside the image)");
}

TEST(Arm9, Autoloads) {
    vl::test::StaticPlan with_blocks = vl::test::sized(0x2000);
    // Names come from the address: 0x027E0000 is dtcm and 0x01FF8000 is itcm. The block at
    // 0x02300000 gets no name but keeps its bytes and its place in the list.
    with_blocks.autoloads = {{0x027E0000, text_bytes("dtcm!"), 7}, {0x02300000, text_bytes("other"), 0},
                             {0x01FF8000, text_bytes("itcm"), 0}};
    const auto built = vl::test::build_static(with_blocks);
    const Bytes image = image_with_arm9(built.stored);
    auto blocks = vl::extract::arm9_autoloads(image, built.plain);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 3u);
    EXPECT_EQ((*blocks)[0].name, "dtcm");
    EXPECT_EQ((*blocks)[0].bytes, text_bytes("dtcm!"));
    EXPECT_EQ((*blocks)[0].bss, 7u);
    EXPECT_EQ((*blocks)[1].name, std::nullopt);
    EXPECT_EQ((*blocks)[1].bytes, text_bytes("other"));
    EXPECT_EQ((*blocks)[2].name, "itcm");
    EXPECT_EQ((*blocks)[2].bytes, text_bytes("itcm"));
    EXPECT_EQ((*blocks)[2].address, 0x01FF8000u);

    const auto none = vl::test::build_static(vl::test::sized(0x2000));
    blocks = vl::extract::arm9_autoloads(image_with_arm9(none.stored), none.plain);
    ASSERT_TRUE(blocks);
    EXPECT_TRUE(blocks->empty());

    // The patched program serves as both the stored form and the decoded image, so the two
    // arguments agree.
    Bytes bad = built.plain;
    vl::bytes::store32(bad.data() + vl::test::params_at - 0x14, 0x02001FFE);  // data runs past the image
    const auto e = vl::extract::arm9_autoloads(image_with_arm9(bad), bad);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, vl::Error::Kind::Damaged);
}

class Overlays : public ::testing::Test {
protected:
    vl::test::TempDir tmp;
    // Built from tmp, so it must stay declared after it. The folder is not created here, as
    // write_engine makes it.
    fs::path engine = fs::path(tmp.path()) / "engine";

    // Returns a new plan on each call, so a test can change its copy. Overlay 7 is stored plain
    // and overlay 123 compressed.
    vl::test::NdsPlan plan() {
        vl::test::NdsPlan s;
        s.arm9 = vl::test::build_static({}).stored;
        s.overlays = {{7, 0x02100000, 0, 0, 0, vl::test::filler(0x40, 1), false},
                      {123, 0x02100000, 0, 0, 0, vl::test::repeating(0x400, 2), true}};
        return s;
    }
};

TEST_F(Overlays, NamesAndCompressedSizes) {
    vl::test::NdsLayout layout;
    Bytes image = vl::test::build_nds(plan(), &layout);
    ASSERT_TRUE(vl::extract::write_engine(image, engine));
    EXPECT_EQ(*vl::files::read(engine / "ov07.bin"), vl::test::filler(0x40, 1));
    EXPECT_EQ(*vl::files::read(engine / "ov123.bin"), vl::test::repeating(0x400, 2));
    const std::string map = *vl::files::read_text(engine / "memory_map.json");
    // Keys sort as text, which puts ov07 before ov123 and static last.
    EXPECT_LT(map.find("\"ov07\""), map.find("\"ov123\""));
    EXPECT_LT(map.find("\"ov123\""), map.find("\"static\""));

    // Low 24 bits 0 or beyond the stored length: the whole stored overlay is the stream.
    for (uint32_t low : {0u, 0xFFFFFFu}) {
        // Overlay 123 is the second 32-byte record. Its word at 0x1C holds the compressed length
        // in the low 24 bits and the compressed flag in bit 24.
        vl::bytes::store32(image.data() + layout.ovt + 32 + 0x1C, (1u << 24) | low);
        fs::remove_all(engine);
        ASSERT_TRUE(vl::extract::write_engine(image, engine)) << low;
        EXPECT_EQ(*vl::files::read(engine / "ov123.bin"), vl::test::repeating(0x400, 2));
    }
    // A length cutting the stream short breaks it.
    vl::bytes::store32(image.data() + layout.ovt + 32 + 0x1C, (1u << 24) | 9);
    const auto r = vl::extract::write_engine(image, engine);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the ROM looks damaged (BLZ stream)");
}

// The messages name the overlay id, not the file id: overlay 7 uses entry 0 of the file table.
TEST_F(Overlays, OutsideTheImage) {
    vl::test::NdsLayout layout;
    const Bytes good = vl::test::build_nds(plan(), &layout);
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        std::string detail;
    };
    // A file table entry is 8 bytes, start then end. Word 0x18 of an overlay record is its file
    // id. Header word 0x50 is the overlay table's offset, and 20 bytes before the end there is no
    // room for two 32-byte records.
    const std::vector<Case> cases = {
        {"end past image", layout.fat + 0 * 8 + 4, uint32_t(good.size() + 1), "overlay 7 outside the image"},
        {"end below start", layout.fat + 1 * 8 + 4, 0, "overlay 123 outside the image"},
        {"fat entry past image", layout.ovt + 0x18, 0x10000000, "overlay 7 outside the image"},
        {"table past image", 0x50, uint32_t(good.size() - 20), "overlay table outside the image"},
    };
    for (const Case& c : cases) {
        Bytes image = good;
        vl::bytes::store32(image.data() + c.at, c.value);
        fs::remove_all(engine);
        const auto r = vl::extract::write_engine(image, engine);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, vl::Error::Kind::Damaged);
        EXPECT_EQ(r.error().message, "the ROM looks damaged (" + c.detail + ")") << c.name;
    }
}

// The last table ends at 0x112E00 + 0x3600 = 0x116400, so a static program of that size just holds
// it and one byte less fails.
TEST_F(Overlays, VoiceTablesNeedTheWholeRange) {
    vl::test::NdsPlan s = plan();
    s.overlays.clear();
    s.arm9 = vl::test::build_static(vl::test::sized(0x116400)).stored;
    ASSERT_TRUE(vl::extract::write_engine(vl::test::build_nds(s), engine));
    EXPECT_EQ(vl::files::read(engine / "g7221.pack")->size(), 13976u);
    fs::remove_all(engine);
    s.arm9 = vl::test::build_static(vl::test::sized(0x116400 - 1)).stored;
    const auto r = vl::extract::write_engine(vl::test::build_nds(s), engine);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the ROM looks damaged (voice tables)");
    // The map is written before the voice tables are cut out, and write_engine leaves it in place
    // when that later step fails.
    EXPECT_TRUE(fs::exists(engine / "memory_map.json"));
    EXPECT_FALSE(fs::exists(engine / "g7221.pack"));
}

}  // namespace
