/*
 * Runs the whole import on images built in memory and compares the output folder with exact bytes
 * and exact JSON text. The tests follow the importer's path: identify refuses foreign images,
 * extract fills a work folder beside the destination and replaces the old one on success, and
 * installed and usable judge a finished folder by its files. A Recorder collects the progress
 * calls, so their order and counts are checked as well. Much of the expected text is put together
 * here from the plan and layout of the image, so a change of the output format needs a matching
 * change in these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "import/arm9.hpp"
#include "import/extract.hpp"
#include "import/nitrofs.hpp"
#include "import/script.hpp"
#include "support/game_archive.hpp"
#include "support/nds_image.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vl::test::text_bytes;

// One progress report. The equality and stream operators let EXPECT_EQ compare whole lists of
// reports and print them readably when they differ.
struct Call {
    std::string stage;
    uint64_t done, total;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "(" << c.stage << ", " << c.done << ", " << c.total << ")";
}

// Keeps the progress reports in the order they arrive. The callback from op points back to this
// object, so the recorder must stay alive and in place for as long as the callback is in use.
struct Recorder {
    std::vector<Call> calls;
    vl::extract::Progress op() {
        // The stage comes in as a view whose text may be gone after the call, so it is copied into
        // a string.
        return [this](std::string_view s, uint64_t d, uint64_t t) { calls.push_back({std::string(s), d, t}); };
    }
};

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that has a
// result. An unreadable file is recorded as a failure, so the empty bytes returned for it cannot
// pass for an empty file.
Bytes read(const fs::path& p) {
    auto r = vl::files::read(p);
    EXPECT_TRUE(r) << p;
    return r ? *r : Bytes{};
}

std::string read_text(const fs::path& p) {
    const Bytes b = read(p);
    return std::string(b.begin(), b.end());
}

void set32(Bytes& b, size_t at, uint32_t v) { vl::bytes::store32(b.data() + at, v); }

// Makes a zeroed image with just a title and a game code. The size check keeps the 4 code bytes at
// 0x0C inside the buffer. The title needs a size of at least 5, and code must hold at least 4
// bytes.
Bytes image_with(const std::string& code, size_t size) {
    Bytes b(size, 0);
    std::memcpy(b.data(), "TITLE", 5);
    if (size >= 0x10) std::memcpy(b.data() + 0x0C, code.data(), 4);
    return b;
}

// A failed ASSERT leaves this helper but not the test that called it, so the caller's later checks
// still run.
void expect_error(const vl::Result<void>& r, vl::Error::Kind kind, const std::string& text) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kind);
    EXPECT_EQ(r.error().message, text);
}

// 0x4000 is the smallest size accepted, and one byte less is reported as another game and not as
// damage.
TEST(Identify, SizeCodeTitle) {
    EXPECT_TRUE(vl::extract::identify(image_with("KTZJ", 0x4000)));
    auto small = vl::extract::identify(image_with("KTZJ", 0x3FFF));
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().kind, vl::Error::Kind::NotThisGame);
    EXPECT_EQ(small.error().message, "this is not a Velmora+ ROM (too small for a DS ROM)");

    // The code is read as UTF-8 for the message. The byte 0xFF is not valid there and becomes the
    // replacement character, while C3 A9 is a valid pair and passes through.
    const std::vector<std::pair<Bytes, std::string>> codes = {
        {text_bytes("ABCD"), "game code ABCD"},
        {Bytes{'K', 0xFF, 'Z', 'J'}, "game code K\xEF\xBF\xBDZJ"},
        {Bytes{0xE3, 0x81, 'Z', 'J'}, "game code \xEF\xBF\xBDZJ"},  // a cut sequence is one replacement
        {Bytes{0xC3, 0xA9, 'Z', 'J'}, "game code \xC3\xA9ZJ"},
    };
    for (const auto& [code, detail] : codes) {
        Bytes img = image_with("KTZJ", 0x4000);
        std::copy(code.begin(), code.end(), img.begin() + 0x0C);
        auto r = vl::extract::identify(img);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, vl::Error::Kind::NotThisGame);
        EXPECT_EQ(r.error().message, "this is not a Velmora+ ROM (" + detail + ")");
    }

    // Unlike the code, the title is converted byte by byte: a single 0xE9 becomes C3 A9. It ends
    // at the first NUL, so a NUL in front gives an empty title.
    const std::vector<std::pair<Bytes, std::string>> titles = {
        {text_bytes("ABCDEFGHIJKL"), "ABCDEFGHIJKL"},  // no NUL: all twelve
        {Bytes{0, 'A'}, ""},
        {Bytes{'V', 0xE9, 0, 'X'}, "V\xC3\xA9"},
    };
    for (const auto& [title, text] : titles) {
        Bytes img = image_with("KTZJ", 0x4001);
        // Clears the title set by image_with, so the field holds just this case's bytes and zeros.
        std::fill(img.begin(), img.begin() + 12, 0);
        std::copy(title.begin(), title.end(), img.begin());
        auto r = vl::extract::identify(img);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->title, text);
        EXPECT_EQ(r->game_code, "KTZJ");
        // The odd size 0x4001 shows that the image's own length is reported, not a rounded one.
        EXPECT_EQ(r->size, 0x4001u);
        EXPECT_EQ(r->sha1, vl::extract::hex_sha1(img));
    }
}

// Gives each test its own destination, content. The work folder content.partial appears beside it,
// which is why the tests need root as well.
class Extraction : public ::testing::Test {
protected:
    vl::test::TempDir tmp;
    fs::path root{tmp.path()};
    fs::path content = root / "content";
};

TEST_F(Extraction, SampleImageGivesTheWholeFolder) {
    const vl::test::NdsPlan plan = vl::test::sample_nds_plan();
    // Receives the offsets that build_nds chose. The expected JSON and the region checks below are
    // made from them.
    vl::test::NdsLayout layout;
    const Bytes image = vl::test::build_nds(plan, &layout);
    // A stale work folder from an interrupted run must go first.
    fs::create_directories(root / "content.partial" / "stale");
    // An old destination is replaced as a whole.
    fs::create_directories(content / "stale");
    Recorder rec;
    ASSERT_TRUE(vl::extract::extract(image, content, rec.op()));
    EXPECT_FALSE(fs::exists(root / "content.partial"));
    EXPECT_FALSE(fs::exists(content / "stale"));

    // Nine files are fewer than the reporting step of either loop, so each loop reports just its
    // start.
    EXPECT_EQ(rec.calls, (std::vector<Call>{{"Copying game files", 0, 9},
                                            {"Unpacking archives", 0, 9},
                                            {"Reading the game's code", 0, 1},
                                            {"Done", 1, 1}}));

    // The listing, with its ids: overlays take 0 and 1, then each folder's files in a run.
    const auto listed = vl::extract::nitrofs(image);
    ASSERT_TRUE(listed);
    std::vector<std::pair<std::string, uint16_t>> paths;
    for (const auto& f : *listed) paths.emplace_back(f.path, f.id);
    const std::vector<std::pair<std::string, uint16_t>> expected_paths = {
        {"readme.txt", 2},        {"data/caf\xC3\xA9.bin", 3}, {"data/deep/more/leaf.bin", 5},
        {"data/empty.bin", 4},    {"script/intro.sbin", 6},    {"script/LOUD.SBIN", 7},
        {"script/note.txrc", 8},  {"script/other.sbin", 9},    {"arc/pack.bin", 10},
    };
    // The order is not that of the ids: leaf.bin with id 5 comes before empty.bin with id 4,
    // because its subfolder is listed first.
    EXPECT_EQ(paths, expected_paths);

    // fs: every file as stored, the regions, and the two JSON texts byte for byte.
    for (size_t i = 0; i < plan.files.size(); ++i) {
        // The listing and the plan hold the files in the same order, so one index serves both.
        EXPECT_EQ(read(content / "fs" / fs::path((*listed)[i].path)), plan.files[i].bytes) << (*listed)[i].path;
    }
    // Each entry is id, path, start and end, without spaces. The string starts as a single
    // bracket, so a size above 1 means an entry is already there and a comma is due.
    std::string index = "[";
    for (const auto& f : *listed) {
        index += fmt::format("{}[{},\"{}\",{},{}]", index.size() > 1 ? "," : "", f.id, f.path, f.start, f.end);
    }
    index += "]";
    EXPECT_EQ(read_text(content / "fs" / "index.json"), index);
    // Names outside ASCII stand in the JSON as plain UTF-8, not as escape sequences.
    EXPECT_NE(index.find("\"data/caf\xC3\xA9.bin\""), std::string::npos);
    // The pairs here are start and size, whereas index.json holds start and end. Two overlay
    // records take 2 * 32 = 64 bytes, and the signature is the 0x88 = 136 bytes that follow the
    // used part of the image.
    EXPECT_EQ(read_text(content / "fs" / "rom.json"),
              fmt::format("{{\"arm9.bin\":[{},{}],\"fat.bin\":[{},{}],\"fnt.bin\":[{},{}],\"header.bin\":[0,16384],"
                          "\"ovt9.bin\":[{},64],\"signature.bin\":[{},136]}}",
                          layout.arm9, plan.arm9.size(), layout.fat, layout.fat_size, layout.fnt, layout.fnt_size,
                          layout.ovt, layout.used));
    EXPECT_EQ(read(content / "fs" / "header.bin"), Bytes(image.begin(), image.begin() + 0x4000));
    EXPECT_EQ(read(content / "fs" / "arm9.bin"), plan.arm9);
    EXPECT_EQ(read(content / "fs" / "fat.bin"),
              Bytes(image.begin() + layout.fat, image.begin() + layout.fat + layout.fat_size));
    EXPECT_EQ(read(content / "fs" / "signature.bin"), Bytes(image.end() - 0x88, image.end()));
    EXPECT_EQ(read(content / "fs" / "ovt9.bin").size(), 64u);
    EXPECT_EQ(read(content / "fs" / "fnt.bin").size(), layout.fnt_size);

    // assets: scripts descrambled by extension and magic, archives as folders.
    const Bytes plain_script = text_bytes("the plain script body, long enough to matter");
    // Builds the expected form of a descrambled script. The magic and the 4 key bytes behind it
    // stay in the file, followed by the readable body.
    auto plain = [&](const char* magic, Bytes key) {
        // Made at its full size at once: GCC 12 takes the growth of the magic for a write out of its bounds.
        Bytes b(4 + key.size() + plain_script.size());
        std::copy(magic, magic + 4, b.begin());
        std::copy(key.begin(), key.end(), b.begin() + 4);
        std::copy(plain_script.begin(), plain_script.end(), b.begin() + 4 + std::ptrdiff_t(key.size()));
        return b;
    };
    const fs::path assets = content / "assets";
    EXPECT_EQ(read(assets / "readme.txt"), text_bytes("hello"));
    EXPECT_EQ(read(assets / "data" / fs::path("caf\xC3\xA9.bin")), plan.files[1].bytes);
    EXPECT_EQ(read(assets / "data" / "empty.bin"), Bytes{});
    EXPECT_EQ(read(assets / "script" / "intro.sbin"), plain("SBIN", {0x10, 0x20, 0x30, 0x11}));
    EXPECT_EQ(read(assets / "script" / "note.txrc"), plain("TXRC", {5, 6, 7, 1}));
    // Both come out as stored, LOUD.SBIN with its capital extension and other.sbin in spite of its
    // lower-case one. A name that looks like a script is not enough to have the file descrambled.
    EXPECT_EQ(read(assets / "script" / "LOUD.SBIN"), plan.files[5].bytes);
    EXPECT_EQ(read(assets / "script" / "other.sbin"), plan.files[7].bytes);
    // An archive becomes a folder under its full file name, extension included. Scripts inside it
    // are descrambled too, also those in the nested archive.
    const fs::path pack = assets / "arc" / "pack.bin";
    EXPECT_EQ(read(pack / "0000_chara.NCGR"), text_bytes("RGCN chara"));
    EXPECT_EQ(read(pack / "0001_model.nsbmd").size(), 204u);
    EXPECT_EQ(read(pack / "0002.sbin"), plain("SBIN", {9, 8, 7, 3}));
    EXPECT_EQ(read(pack / "0003_inner" / "0000.ncgr"), text_bytes("RGCNinner graphics"));
    EXPECT_EQ(read(pack / "0003_inner" / "0001.sbin"), plain("SBIN", {1, 2, 3, 4}));
    EXPECT_EQ(read(pack / "0004_tiny.bin"), text_bytes("ab"));

    // engine: the images, the map and the voice tables.
    const auto stat = vl::extract::arm9_static(image);
    ASSERT_TRUE(stat);
    EXPECT_EQ(read(content / "engine" / "static.bin"), *stat);
    EXPECT_EQ(read(content / "engine" / "itcm.bin"), vl::test::filler(0x120, 1));
    EXPECT_EQ(read(content / "engine" / "dtcm.bin"), vl::test::filler(0x60, 3));
    EXPECT_EQ(read(content / "engine" / "ov00.bin"), plan.overlays[0].image);
    EXPECT_EQ(read(content / "engine" / "ov07.bin"), plan.overlays[1].image);
    const Bytes pack_bytes = read(content / "engine" / "g7221.pack");
    ASSERT_EQ(pack_bytes.size(), 13976u);
    // After the first 8 bytes come two pairs of address and length: 0x020FBC00 with 0x80, and
    // 0x02112E00 with 0x3600. The tables follow in that order, so the file is 24 + 128 + 13824 =
    // 13976 bytes long.
    EXPECT_EQ(Bytes(pack_bytes.begin(), pack_bytes.begin() + 24),
              (Bytes{'V', 'L', 'T', 'B', 2, 0, 0, 0, 0x00, 0xBC, 0x0F, 0x02, 0x80, 0, 0, 0,
                     0x00, 0x2E, 0x11, 0x02, 0x00, 0x36, 0, 0}));
    // An offset in the static image is the address less the load address 0x02000000, so 0x020FBC00
    // is found at 0xFBC00.
    EXPECT_TRUE(std::equal(pack_bytes.begin() + 24, pack_bytes.begin() + 152, stat->begin() + 0xFBC00));
    EXPECT_TRUE(std::equal(pack_bytes.begin() + 152, pack_bytes.end(), stat->begin() + 0x112E00));

    const std::string map = read_text(content / "engine" / "memory_map.json");
    // Keys are sorted and addresses are decimal: 41811968 is 0x027E0000 and 33521664 is
    // 0x01FF8000. The sinit pair is a start and an end: ov00 has 8 bytes between them, while the
    // equal values of ov07 mean an empty range. The static entry has no bss, and its size 1139712
    // is 0x116400, exactly enough for the voice tables.
    const std::string expected_map = fmt::format(
        R"({{
  "dtcm": {{
    "base": 41811968,
    "bss": 512,
    "sha1": "{}",
    "size": 96
  }},
  "itcm": {{
    "base": 33521664,
    "bss": 0,
    "sha1": "{}",
    "size": 288
  }},
  "ov00": {{
    "base": 35651584,
    "bss": 256,
    "sha1": "{}",
    "sinit": [
      35651600,
      35651608
    ],
    "size": 768
  }},
  "ov07": {{
    "base": 35717120,
    "bss": 0,
    "sha1": "{}",
    "sinit": [
      35717120,
      35717120
    ],
    "size": 2048
  }},
  "static": {{
    "base": 33554432,
    "sha1": "{}",
    "size": 1139712
  }}
}})",
        vl::extract::hex_sha1(vl::test::filler(0x60, 3)), vl::extract::hex_sha1(vl::test::filler(0x120, 1)),
        vl::extract::hex_sha1(plan.overlays[0].image), vl::extract::hex_sha1(plan.overlays[1].image),
        vl::extract::hex_sha1(*stat));
    EXPECT_EQ(map, expected_map);

    const std::string manifest = read_text(content / "manifest.json");
    // The six archive entries are the files that came out of pack.bin: four at its top level and
    // two in 0003_inner. The nested archive itself is not counted.
    EXPECT_EQ(manifest, fmt::format(R"({{
  "extractor_version": 6,
  "rom": {{
    "game_code": "KTZJ",
    "sha1": "{}",
    "size": {},
    "title": "VELMORA"
  }},
  "stages": {{
    "archive_entries": 6,
    "fs": {{
      "files": 9
    }}
  }}
}})",
                                    vl::extract::hex_sha1(image), image.size()));

    // Reads back the version and hash that extract has just written, so the writer and the reader
    // of the manifest are held to the same format.
    const auto inst = vl::extract::installed(content);
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->first, 6u);
    EXPECT_EQ(inst->second, vl::extract::hex_sha1(image));
    EXPECT_TRUE(vl::extract::usable(content));
}

TEST_F(Extraction, ProgressForAHundredFiles) {
    vl::test::NdsPlan plan;
    plan.arm9 = vl::test::build_static({}).stored;
    for (int i = 0; i < 100; ++i) plan.files.push_back({fmt::format("f{:03}.bin", i), text_bytes("x")});
    Recorder rec;
    const auto r = vl::extract::extract(vl::test::build_nds(plan), content, rec.op());
    ASSERT_TRUE(r) << r.error().message;
    // Copying reports at multiples of 64 and unpacking at multiples of 32, both from 0. Neither
    // sends a closing report at 100: the first call of the next stage shows that the loop is over.
    EXPECT_EQ(rec.calls, (std::vector<Call>{{"Copying game files", 0, 100},
                                            {"Copying game files", 64, 100},
                                            {"Unpacking archives", 0, 100},
                                            {"Unpacking archives", 32, 100},
                                            {"Unpacking archives", 64, 100},
                                            {"Unpacking archives", 96, 100},
                                            {"Reading the game's code", 0, 1},
                                            {"Done", 1, 1}}));
    // A plain static image without module parameters is written exactly as stored, without tcm blocks.
    EXPECT_EQ(read(content / "engine" / "static.bin"), plan.arm9);
    EXPECT_FALSE(fs::exists(content / "engine" / "itcm.bin"));
}

TEST_F(Extraction, FailuresKeepTheOldFolderAndGiveTheirKind) {
    const Bytes good = vl::test::build_nds(vl::test::sample_nds_plan());
    vl::test::NdsPlan short_static;
    short_static.arm9 = vl::test::build_static(vl::test::sized(0x116400 - 1)).stored;
    struct Case {
        const char* name;
        Bytes image;
        vl::Error::Kind kind;
        std::string text;
        // Whether the failure comes late enough for the work folder to exist.
        bool work_made;
    };
    Bytes wrong_code = good;
    std::memcpy(wrong_code.data() + 0x0C, "ABCD", 4);
    Bytes fnt_out = good;
    // The header word at 0x40 is the offset of the file name table. Pointing it at the end of the
    // image leaves no bytes for the table.
    set32(fnt_out, 0x40, uint32_t(good.size()));
    vl::test::NdsPlan escaping = vl::test::sample_nds_plan();
    // The path puts a folder named .. into the name table, which would lead out of the output
    // folder if it were followed.
    escaping.files.push_back({"../evil.bin", text_bytes("x")});
    Bytes arm9_out = good;
    set32(arm9_out, 0x2C, uint32_t(good.size()));
    // The first two cases are refused before a work folder is made, and the others leave theirs
    // behind. The voice case must stay last, because the check after the loop looks into the work
    // folder that the final case leaves.
    const std::vector<Case> cases = {
        {"short", Bytes(good.begin(), good.begin() + 0x3FFF), vl::Error::Kind::NotThisGame,
         "this is not a Velmora+ ROM (too small for a DS ROM)", false},
        {"code", wrong_code, vl::Error::Kind::NotThisGame, "this is not a Velmora+ ROM (game code ABCD)", false},
        {"tables", fnt_out, vl::Error::Kind::Damaged, "the ROM looks damaged (file tables outside the image)", true},
        {"escape", vl::test::build_nds(escaping), vl::Error::Kind::Damaged,
         "the ROM looks damaged (unsafe file name \"..\")", true},
        {"arm9", arm9_out, vl::Error::Kind::Damaged, "the ROM looks damaged (ARM9 outside the image)", true},
        {"voice", vl::test::build_nds(short_static), vl::Error::Kind::Damaged, "the ROM looks damaged (voice tables)",
         true},
    };
    for (const Case& c : cases) {
        // The messages from expect_error do not carry the case name, so the trace adds it.
        SCOPED_TRACE(c.name);
        // Removes what the case before left behind, or the work_made check would see the wrong
        // folder.
        fs::remove_all(root / "content.partial");
        fs::create_directories(content);
        // Plays the part of an earlier import. A failed run must leave this text as it is.
        vl::files::write(content / "manifest.json", text_bytes("old"));
        Recorder rec;
        expect_error(vl::extract::extract(c.image, content, rec.op()), c.kind, c.text);
        EXPECT_EQ(read_text(content / "manifest.json"), "old");
        EXPECT_EQ(fs::exists(root / "content.partial"), c.work_made);
        // A failure may come before the first report or after several, but a failed run must not
        // end with Done.
        EXPECT_TRUE(rec.calls.empty() || rec.calls.back().stage != "Done");
    }
    EXPECT_FALSE(fs::exists(root / "evil.bin"));
    // The voice tables fail after the memory map is written.
    EXPECT_TRUE(fs::exists(root / "content.partial" / "engine" / "memory_map.json"));
}

TEST_F(Extraction, InstalledReadsTheManifest) {
    fs::create_directories(content);
    // The version must be a JSON integer and not negative, so 6.0 and "6" are refused. 4294967301
    // is 2^32 + 5 and keeps its low 32 bits, which gives 5. The hash must be a string, but its
    // form is not checked: even x is returned. Text after the closing brace spoils the manifest,
    // also when a NUL stands in between.
    const std::vector<std::pair<std::string, std::optional<std::pair<uint32_t, std::string>>>> cases = {
        {R"({"extractor_version": 6, "rom": {"sha1": "ab"}})", std::pair<uint32_t, std::string>{6, "ab"}},
        {R"({"extractor_version": 4294967301, "rom": {"sha1": "x"}})", std::pair<uint32_t, std::string>{5, "x"}},
        {R"({"extractor_version": -1, "rom": {"sha1": "ab"}})", std::nullopt},
        {R"({"extractor_version": 6.0, "rom": {"sha1": "ab"}})", std::nullopt},
        {R"({"extractor_version": "6", "rom": {"sha1": "ab"}})", std::nullopt},
        {R"({"extractor_version": 6, "rom": {"sha1": 5}})", std::nullopt},
        {R"({"extractor_version": 6})", std::nullopt},
        {R"([6])", std::nullopt},
        {"{not json", std::nullopt},
        {std::string(R"({"extractor_version": 6, "rom": {"sha1": "ab"}})") + '\0' + "x", std::nullopt},
        {R"({"extractor_version": 6, "rom": {"sha1": "ab"}} x)", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        vl::files::write(content / "manifest.json", text_bytes(text));
        EXPECT_EQ(vl::extract::installed(content), want) << text;
    }
    // A missing manifest gives the same empty answer as a broken one.
    fs::remove(content / "manifest.json");
    EXPECT_EQ(vl::extract::installed(content), std::nullopt);
}

TEST_F(Extraction, UsableNeedsEveryFileAsAFile) {
    const std::vector<std::string> needed = {"engine/static.bin", "engine/memory_map.json", "fs/arm9.bin",
                                             "fs/fat.bin", "fs/index.json"};
    // The index of the file to leave out. The last round, with missing equal to 5, leaves nothing
    // out and is the one that must be usable.
    for (size_t missing = 0; missing <= needed.size(); ++missing) {
        for (bool as_folder : {false, true}) {
            fs::remove_all(content);
            for (size_t i = 0; i < needed.size(); ++i) {
                const fs::path p = content / needed[i];
                fs::create_directories(p.parent_path());
                // A folder under the needed name exists as a path but must not count as the file.
                // In the plain rounds nothing is made under that name.
                if (i == missing && as_folder) fs::create_directories(p);
                else if (i != missing) vl::files::write(p, text_bytes("x"));
            }
            EXPECT_EQ(vl::extract::usable(content), missing == needed.size()) << missing << as_folder;
        }
    }
}

}  // namespace
