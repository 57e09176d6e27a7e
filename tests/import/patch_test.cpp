/*
 * Checks how a translation patch is applied to extracted game files: `views` builds the bytes that
 * copy operations may take from, and `apply` runs a whole patch. A patch holds a magic, a header
 * length, a JSON list of files and a zlib stream of operations; each file is put together from
 * copies and inserted bytes and then checked against its SHA-1. New files move into the output
 * once they are complete, so a failing patch leaves the old files in place. The `Patch` fixture
 * gives each test its own folders and collects the progress reports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "import/hex_sha1.hpp"
#include "import/lz.hpp"
#include "import/patchfile.hpp"
#include "support/file_tree.hpp"
#include "support/game_archive.hpp"
#include "support/lz_encode.hpp"
#include "support/pinned_folder.hpp"
#include "support/process.hpp"
#include "support/translation_patch.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vl::test::PatchEntry;
using vl::test::PatchOps;
using vl::test::text_bytes;

// `a` is taken by value, so the caller's vector stays as it is and calls can be nested.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The form of a script once its body is descrambled. The 8-byte head of magic, three key bytes and
// step stays in front unchanged.
Bytes plain_script(const char* magic, std::array<uint8_t, 3> key, uint8_t step, const Bytes& body) {
    Bytes b(magic, magic + 4);
    b.insert(b.end(), key.begin(), key.end());
    b.push_back(step);
    return cat(b, body);
}

TEST(PatchViews, CopySourceOrder) {
    const Bytes body_a = text_bytes("first script body");
    const Bytes body_b = text_bytes("second script body");
    const Bytes body_c = text_bytes("nested script body");
    const Bytes script_a = vl::test::scrambled_script("SBIN", {1, 2, 3}, 4, body_a);
    const Bytes script_b = vl::test::scrambled_script("TXRC", {5, 6, 7}, 8, body_b);
    const Bytes script_c = vl::test::scrambled_script("SBIN", {9, 9, 9}, 1, body_c);
    const Bytes graphics = text_bytes("RGCN graphics that are compressed");
    const Bytes nested = vl::test::build_archive({vl::test::lz_member("", script_c, true)});
     // Claims 0x20 bytes of output, but its first token copies from output that does not exist
     // yet, so decompression fails.
     vl::test::ArcMember broken{"", {0x10, 0x20, 0, 0, 0x80, 0, 0, 0}, 0x20};
    const Bytes archive = vl::test::build_archive({
        vl::test::lz_member("", graphics),  // decompressed and different: appended
        vl::test::lz_member("", script_a),  // appended, then its descrambled form
        {"", script_b, 0},                  // stored plain: only its descrambled form
        {"", nested, 0},                    // walked: its member's two forms
        broken,                             // damaged LZ: stored bytes walked, nothing added
    });
    Bytes view;
    vl::patchfile::views(archive, true, view);
    // The order counts byte for byte: copy offsets in a patch are measured from the start of this
    // view, so a piece that is added, dropped or moved would make the offsets behind it point at
    // other bytes.
    Bytes want = archive;
    want = cat(want, graphics);
    want = cat(want, script_a);
    want = cat(want, plain_script("SBIN", {1, 2, 3}, 4, body_a));
    // The stored form of `script_b` is not added again, because a copy can already reach it inside
    // the archive's own bytes.
    want = cat(want, plain_script("TXRC", {5, 6, 7}, 8, body_b));
    // The nested archive lies uncompressed in the outer one and adds nothing itself. Its member is
    // compressed, so both the unpacked and the descrambled form are new.
    want = cat(want, script_c);
    want = cat(want, plain_script("SBIN", {9, 9, 9}, 1, body_c));
    EXPECT_EQ(view, want);

    // Without append only what the walk finds is added; a lone script adds its plain form.
    Bytes only;
    vl::patchfile::views(script_a, false, only);
    EXPECT_EQ(only, plain_script("SBIN", {1, 2, 3}, 4, body_a));
    // A record whose member runs past the archive ends the walk quietly.
    Bytes cut = archive;
    // Records take 12 bytes each and start at 12, so this is the word at 4 in the second record.
    // The first member has been handled by then, which is why `graphics` is still found.
    vl::bytes::store32(cut.data() + 12 + 12 + 4, 0xFFFF);
    Bytes partial;
    vl::patchfile::views(cut, false, partial);
    EXPECT_EQ(partial, graphics);
    // Fewer than 8 bytes: appended and nothing else.
    Bytes tiny;
    vl::patchfile::views(text_bytes("SBIN"), true, tiny);
    // The magic alone, without the rest of the 8-byte head, yields no plain form.
    EXPECT_EQ(tiny, text_bytes("SBIN"));
    // An archive head of 13 to 15 bytes with records: too short for its first record, so the walk stops.
    for (size_t len : {13, 14, 15}) {
        Bytes head = {0x18, 0x56, 0x01, 0x00, 0x01, 0x00};
        head.resize(len, 0);
        Bytes short_view;
        vl::patchfile::views(head, true, short_view);
        EXPECT_EQ(short_view, head) << len;
    }
}

// An LZ member whose decompressed bytes equal its stored bytes adds nothing to the copy source; the members
// around it still add theirs.
TEST(PatchViews, MemberThatDecompressesToItselfAddsNothing) {
    // An LZ10 stream of 31 bytes that decodes to itself.
    const Bytes quine = {0x10, 31, 0, 0, 0, 0x10, 31, 0, 0, 0, 0x10, 31, 0, 137, 32, 4,
                         137, 32, 4, 0, 2, 0, 2, 0, 1, 0x10, 1, 0x10, 1, 0x10, 1};
    const auto decoded = vl::extract::lz(quine);
    ASSERT_TRUE(decoded);
    // The rest of the test rests on this property, so it is proved first.
    ASSERT_EQ(*decoded, quine);
    const Bytes before = text_bytes("RGCN graphics before");
    const Bytes after = text_bytes("RGCN graphics after");
    const Bytes archive = vl::test::build_archive(
        {vl::test::lz_member("", before), {"", quine, uint32_t(quine.size())}, vl::test::lz_member("", after)});
    Bytes view;
    ASSERT_TRUE(vl::patchfile::views(archive, true, view));
    // Had the member been added, its 31 bytes would stand between `before` and `after`.
    EXPECT_EQ(view, cat(cat(archive, before), after));
}

class Patch : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so `tmp` must stay before `root`,
    // and `root` before the two paths made from it.
    vl::test::TempDir tmp;
    fs::path root{tmp.path()};
    fs::path content = root / "content";
    fs::path output = root / "patch";
    // One element for each progress report: the text, the number reached and the total.
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> calls;

    void SetUp() override {
        // Ten bytes, so a copy from this file has to end at 10 or before.
        vl::files::write(write_parent(content / "fs" / "a.bin"), text_bytes("0123456789"));
        // The old output: its "fs" is only replaced when a new one is complete.
        vl::files::write(write_parent(output / "fs" / "old.txt"), text_bytes("old"));
    }
    // Makes the folder and hands the path back, so that it can be wrapped round the path inside a
    // `write` call.
    static fs::path write_parent(const fs::path& p) {
        fs::create_directories(p.parent_path());
        return p;
    }
    // References are read below `content` and results go to `output`. Reports pile up in `calls`
    // over several applications until a test clears it.
    vl::Result<void> apply(const Bytes& patch) {
        return vl::patchfile::apply(content, patch, output, [this](std::string_view s, uint64_t d, uint64_t t) {
            calls.emplace_back(std::string(s), d, t);
        });
    }
    // No patch here makes `old.txt`, so it disappears as soon as a new `fs` takes the place of the
    // old one.
    bool old_output_intact() { return fs::exists(output / "fs" / "old.txt"); }
};

TEST_F(Patch, AppliesFilesIntoTheOutput) {
    const Bytes script = vl::test::scrambled_script("SBIN", {1, 2, 3}, 4, text_bytes("hello script"));
    vl::files::write(write_parent(content / "assets" / "s.sbin"), script);
    // 8 bytes of head and 12 of text. Entry 3 skips the scrambled file and this head in the view,
    // so its copy takes just the 12 bytes of readable text.
    const Bytes plain = plain_script("SBIN", {1, 2, 3}, 4, text_bytes("hello script"));
    // Stands for what an interrupted run left behind; it must neither stop the new run nor remain
    // after it.
    fs::create_directories(root / "patch.partial" / "stale");
    std::vector<PatchEntry> entries(5);
    // The source is 0123456789: four bytes from 0, the two inserted ones and two from 8 give
    // 0123XY89.
    entries[0] = {"fs/a.bin", "fs/a.bin", PatchOps().copy(0, 4).insert("XY").copy(8, 2), text_bytes("0123XY89")};
    entries[1] = {"text.json", std::nullopt, PatchOps().insert("{\"speakers\":{}}"), text_bytes("{\"speakers\":{}}")};
    // No operations at all still make a file, an empty one.
    entries[2] = {"fs/empty.bin", std::nullopt, PatchOps(), {}};
    // The view is the file, then its plain form; a zero-length copy at the view's end is allowed.
    entries[3] = {"./fs/s.sbin", "./assets/s.sbin",
                  PatchOps().copy(script.size() + 8, plain.size() - 8).copy(script.size() + plain.size(), 0),
                  Bytes(plain.begin() + 8, plain.end())};
    // Offset 9 exists in the original `a.bin` but not in the eight bytes that entry 0 makes for
    // the same path. References are thus read from the content folder and not from results of the
    // same patch.
    entries[4] = {"fs/deep/er/c.bin", "fs/a.bin", PatchOps().copy(9, 1).copy(9, 1), text_bytes("99")};
    ASSERT_TRUE(apply(vl::test::build_patch(entries)));
    EXPECT_FALSE(old_output_intact());
    EXPECT_FALSE(fs::exists(root / "patch.partial"));
    EXPECT_EQ(*vl::files::read(output / "fs" / "a.bin"), text_bytes("0123XY89"));
    EXPECT_EQ(*vl::files::read(output / "text.json"), text_bytes("{\"speakers\":{}}"));
    EXPECT_EQ(*vl::files::read(output / "fs" / "empty.bin"), Bytes{});
    EXPECT_EQ(*vl::files::read(output / "fs" / "s.sbin"), Bytes(plain.begin() + 8, plain.end()));
    EXPECT_EQ(*vl::files::read(output / "fs" / "deep" / "er" / "c.bin"), text_bytes("99"));
    // The count starts at 1 and ends at the total, so the last report is a full 5 of 5.
    const std::vector<std::tuple<std::string, uint64_t, uint64_t>> want = {
        {"Applying the translation", 1, 5}, {"Applying the translation", 2, 5}, {"Applying the translation", 3, 5},
        {"Applying the translation", 4, 5}, {"Applying the translation", 5, 5}};
    EXPECT_EQ(calls, want);
    // The source is never changed.
    EXPECT_EQ(*vl::files::read(content / "fs" / "a.bin"), text_bytes("0123456789"));
}

TEST_F(Patch, EmptyListWritesNothing) {
    const Bytes patch = vl::test::build_patch_raw(R"({"files": []})", {});
    // An old output stays as it is.
    const auto before = vl::test::file_tree(output);
    // With nothing to move in, the old `fs` must not be exchanged for an empty one.
    ASSERT_TRUE(apply(patch));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(vl::test::file_tree(output), before);
    // Without one the output is an empty folder.
    fs::remove_all(output);
    ASSERT_TRUE(apply(patch));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::is_directory(output));
    EXPECT_TRUE(fs::is_empty(output));
    EXPECT_FALSE(fs::exists(root / "patch.partial"));
}

// A path the translation lists twice ends up with the later of its results.
TEST_F(Patch, APathListedTwiceTakesItsLaterResult) {
    std::vector<PatchEntry> entries(3);
    entries[0] = {"fs/a.bin", std::nullopt, PatchOps().insert("first, and longer"), text_bytes("first, and longer")};
    entries[1] = {"text.json", std::nullopt, PatchOps().insert("{}"), text_bytes("{}")};
    // With and without `./` this is the same file. The later result is the shorter one, so bytes
    // left over from the first would show, and its copy gives `012` from the content folder, not
    // `fir` from the first result.
    entries[2] = {"./fs/a.bin", "fs/a.bin", PatchOps().copy(0, 3), text_bytes("012")};
    ASSERT_TRUE(apply(vl::test::build_patch(entries)));
    EXPECT_EQ(*vl::files::read(output / "fs" / "a.bin"), text_bytes("012"));
    EXPECT_EQ(*vl::files::read(output / "text.json"), text_bytes("{}"));
}

TEST_F(Patch, InflatesOnlyWhatTheOperationsNeed) {
    // The body goes on far past the file's operations and its checksum is broken: never reached.
    const PatchOps ops = PatchOps().insert("abc");
    Bytes body = ops.bytes();
    // The multiplier scatters the values so that they compress badly and the stream stays long; a
    // repeated byte would shrink to almost nothing and could be read in one go.
    for (uint32_t i = 0; i < 400000; ++i) body.push_back(uint8_t((i * 2654435761u) >> 24));
    // `ops` covers just the bytes of the one insert, which tells the reader where it may stop
    // inflating.
    nlohmann::json header = {{"files", {{{"path", "x"}, {"ops", ops.bytes().size()}, {"sha1", vl::extract::hex_sha1(text_bytes("abc"))}}}}};
    Bytes patch = vl::test::build_patch_raw(header.dump(), body);
    // A zlib stream ends with its checksum, so this breaks the check and leaves the data as it
    // was.
    patch.back() ^= 0xFF;
    ASSERT_TRUE(apply(patch));
    EXPECT_EQ(*vl::files::read(output / "x"), text_bytes("abc"));
}

TEST_F(Patch, ErrorsInTheirOrder) {
    // Digests are compared as text in lower case: the row with the upper-case digest holds the
    // right value for `abc` and is refused all the same.
    const std::string ok_sha = vl::extract::hex_sha1(text_bytes("abc"));
    const Bytes insert_abc = PatchOps().insert("abc").bytes();
    // Makes a patch with a single file entry; `body` is the operation bytes before compression.
    auto file = [&](nlohmann::json entry, const Bytes& body) {
        return vl::test::build_patch_raw(nlohmann::json{{"files", {entry}}}.dump(), body);
    };
    // The digest is that of `abc` whatever the operations are, so a case that gets as far as the
    // comparison could pass only by producing `abc`.
    auto entry = [&](const std::string& path, const Bytes& ops) {
        return nlohmann::json{{"path", path}, {"ops", ops.size()}, {"sha1", ok_sha}};
    };
    Bytes garbage_body = vl::test::build_patch_raw(entry("x", insert_abc).dump(), {});
    // The header's length is stored at 8 and the header starts at 12, so this cuts the patch
    // exactly where the zlib stream begins.
    garbage_body.resize(12 + vl::bytes::load32(garbage_body.data() + 8));
    // zlib requires the first two bytes, read as one big-endian number, to be a multiple of 31.
    // 0x1234 is 4660, which leaves 10.
    garbage_body.insert(garbage_body.end(), {0x12, 0x34, 0x56});
    // Both the list and the body are wrong here. The expected error is the body's, so the stream
    // is tried before the list is looked at.
    Bytes no_list_and_garbage = vl::test::build_patch_raw(R"({"files": 3})", {});
    no_list_and_garbage.resize(no_list_and_garbage.size() - 8);  // the zlib stream now stops early
    no_list_and_garbage.insert(no_list_and_garbage.end(), {0xFF, 0xFF});
    Bytes truncated = file(entry("x", insert_abc), insert_abc);
    // Removes the four checksum bytes and the last four of the compressed data, so the stream
    // stops before its end mark.
    truncated.resize(truncated.size() - 8);
    // Claims a header of 100 bytes and has two.
    Bytes header_cut = {'V', 'L', 'D', 'E', 'L', 'T', 'A', '1', 100, 0, 0, 0, '{', '}'};
    // A missing digest, or one that is not text, gives this same message, so an entry without a
    // digest cannot be applied.
    const std::string mismatch = ": the result does not match (is the ROM the same release the translation was made for?)";
    struct Case {
        const char* name;
        Bytes patch;
        std::string message;  // a trailing '*' compares only the text before it
    };
    // The order of the checks is part of what is tested, as some rows hold two faults: a bad path
    // is reported before missing operations, and operations cut short before a bad `ref`. `ops`
    // has to be an unsigned integer in the JSON, so -1 and 1.0 are both refused. A copy has to lie
    // within the view: `a.bin` has 10 bytes, so 1 byte from 10 fails, although a zero-length copy
    // at the very end is allowed. Without a `ref` there is nothing to copy from, and even 1 byte
    // from 0 fails. Eleven bytes of 7 bits each pass 64 bits.
    const std::vector<Case> cases = {
        {"eleven bytes", text_bytes("VLDELTA1\0\0\0"), "not a Velmora+ translation file"},
        {"magic", text_bytes("VLDELTA2\0\0\0\0{}"), "not a Velmora+ translation file"},
        {"header cut", header_cut, "header cut short"},
        {"empty header", text_bytes(std::string("VLDELTA1\0\0\0\0", 12)), "[json.exception.parse_error.101]*"},
        {"NUL after the header", vl::test::build_patch_raw(std::string(R"({"files": []})") + '\0', {}),
         "NUL byte at 0xd"},
        {"text after the header", vl::test::build_patch_raw(R"({"files": []} x)", {}),
         "[json.exception.parse_error.101]*"},
        {"body damaged", garbage_body, "translation file damaged: incorrect header check"},
        {"body damaged before no list", no_list_and_garbage, "translation file damaged: *"},
        {"body truncated", truncated, "translation file damaged: *"},
        {"files an object", vl::test::build_patch_raw(R"({"files": {}})", {}), "no file list"},
        {"files missing", vl::test::build_patch_raw(R"({"list": []})", {}), "no file list"},
        {"no path", file({{"ops", 0}}, {}), "file without a path"},
        {"path not text", file({{"path", 5}, {"ops", 0}}, {}), "file without a path"},
        {"two dots", file(entry("a..b", {}), {}), "bad path in the translation file: a..b"},
        {"absolute", file(entry("/etc/x", {}), {}), "bad path in the translation file: /etc/x"},
        {"escape", file(entry("fs/../../x", {}), {}), "bad path in the translation file: fs/../../x"},
        {"backslash", file(entry("fs\\x", {}), {}), "bad path in the translation file: fs\\x"},
        {"empty part", file(entry("fs//x", {}), {}), "bad path in the translation file: fs//x"},
        {"bad path before ops", file({{"path", "/x"}}, {}), "bad path in the translation file: /x"},
        {"no ops", file({{"path", "x"}}, {}), "file without operations"},
        {"negative ops", file({{"path", "x"}, {"ops", -1}}, {}), "file without operations"},
        {"fractional ops", file({{"path", "x"}, {"ops", 1.0}}, {}), "file without operations"},
        {"ops cut short", file({{"path", "x"}, {"ops", 5}, {"ref", "../y"}}, insert_abc), "operations cut short"},
        {"bad ref", file({{"path", "x"}, {"ops", 0}, {"ref", "../secret"}}, {}),
         "bad path in the translation file: ../secret"},
        {"missing ref", file({{"path", "x"}, {"ops", 0}, {"ref", "fs/none.bin"}}, {}),
         "fs/none.bin: No such file or directory (extract the game first)"},
        {"copy past view", file({{"path", "x"}, {"ops", 2}, {"ref", "fs/a.bin"}}, PatchOps().copy(10, 1).bytes()),
         "x: operations do not fit the game's files"},
        {"copy without ref", file(entry("x", PatchOps().copy(0, 1).bytes()), PatchOps().copy(0, 1).bytes()),
         "x: operations do not fit the game's files"},
        {"insert past stream", file(entry("x", Bytes{0x07, 'a'}), Bytes{0x07, 'a'}),
         "x: operations do not fit the game's files"},
        {"number past stream", file(entry("x", Bytes{0x80}), Bytes{0x80}), "x: operations do not fit the game's files"},
        {"offset past stream", file(entry("x", Bytes{0x02}), Bytes{0x02}), "x: operations do not fit the game's files"},
        {"number past 64 bits", file(entry("x", Bytes(11, 0xFF)), Bytes(11, 0xFF)),
         "x: operations do not fit the game's files"},
        {"wrong result", file(entry("x", PatchOps().insert("abd").bytes()), PatchOps().insert("abd").bytes()),
         "x" + mismatch},
        {"no sha1", file({{"path", "x"}, {"ops", insert_abc.size()}}, insert_abc), "x" + mismatch},
        {"sha1 not text", file({{"path", "x"}, {"ops", insert_abc.size()}, {"sha1", 1}}, insert_abc), "x" + mismatch},
        {"upper-case sha1",
         file({{"path", "x"}, {"ops", insert_abc.size()}, {"sha1", "A9993E364706816ABA3E25717850C26C9CD0D89D"}},
              insert_abc),
         "x" + mismatch},
        {"written into a file", [&] {
             // `d` already exists as a file when the second entry needs it as a folder.
             std::vector<PatchEntry> e = {{"d", std::nullopt, PatchOps().insert("abc"), text_bytes("abc")},
                                          {"d/x", std::nullopt, PatchOps().insert("abc"), text_bytes("abc")}};
             return vl::test::build_patch(e);
         }(), "Not a directory"},
        {"a file over a folder", [&] {
             // The other way round: `d` has become a folder by the time it is to be written as a
             // file.
             std::vector<PatchEntry> e = {{"d/x", std::nullopt, PatchOps().insert("abc"), text_bytes("abc")},
                                          {"d", std::nullopt, PatchOps().insert("abc"), text_bytes("abc")}};
             return vl::test::build_patch(e);
         }(), "Is a directory"},
    };
    for (const Case& c : cases) {
        calls.clear();
        const auto r = apply(c.patch);
        ASSERT_FALSE(r) << c.name;
        const std::string& m = r.error().message;
        // The star stands for wording that comes from the JSON or zlib library, which this test
        // does not pin down.
        if (c.message.ends_with('*')) {
            EXPECT_TRUE(m.starts_with(c.message.substr(0, c.message.size() - 1))) << c.name << ": " << m;
        } else {
            EXPECT_EQ(m, c.message) << c.name;
        }
        // The cases share one output folder, so this is checked after each of them; a case that
        // moved something in would otherwise spoil the ones behind it.
        EXPECT_TRUE(old_output_intact()) << c.name;
    }
}

// The output folder is shared with the player: mods live in its "hires" by default, and other files may lie
// beside them. Applying a translation again replaces what the new one makes ("fs" whole, "text.json") and
// nothing else, and takes the record of the old patch away; a failing application changes nothing at all.
TEST_F(Patch, ThePlayersFilesInTheOutputSurviveANewApplication) {
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0xFF};
    vl::files::write(write_parent(output / "hires" / "0a1b2c3d" / "face.png"), png);
    vl::files::write(write_parent(output / "hires" / "bg.png"), cat(png, png));
    fs::create_directories(output / "hires" / "empty");
    fs::create_symlink("hires/bg.png", output / "bg.png");
    vl::files::write(output / "notes.txt", text_bytes("my notes"));
    // An entry an older translation made and this one does not: nothing tells it from the player's.
    vl::files::write(write_parent(output / "fonts" / "f.bin"), text_bytes("older"));
    vl::files::write(output / "text.json", text_bytes("old texts"));
    const fs::path record = output / ".source";
    vl::files::write(record, text_bytes("digits of the old patch"));
    // Starts from everything in the folder and takes out the four entries that the patch replaces
    // or removes. What is left has to come through unchanged.
    auto want = vl::test::file_tree(output);
    // `erase` returns the number of keys it removed, so a key that was not there fails at once
    // instead of weakening the comparison below.
    for (const char* made : {".source", "fs/", "fs/old.txt", "text.json"}) ASSERT_EQ(want.erase(made), 1u) << made;

    std::vector<PatchEntry> entries(2);
    entries[0] = {"fs/a.bin", "fs/a.bin", PatchOps().copy(0, 4), text_bytes("0123")};
    entries[1] = {"text.json", std::nullopt, PatchOps().insert("{}"), text_bytes("{}")};
    // The empty braces pass no progress callback. The last argument names the record that `apply`
    // takes away.
    ASSERT_TRUE(vl::patchfile::apply(content, vl::test::build_patch(entries), output, {}, record));
    // The folder comes back with just the new file in it. The record is not expected again:
    // `apply` removes it and writes none, and the test writes the next one itself.
    want["fs/"] = {};
    want["fs/a.bin"] = text_bytes("0123");
    want["text.json"] = text_bytes("{}");
    EXPECT_EQ(vl::test::file_tree(output), want);
    EXPECT_FALSE(fs::exists(root / "patch.partial"));

    vl::files::write(record, text_bytes("digits of the new patch"));
    const auto whole = vl::test::file_tree(output);
    // The digest now belongs to `{ }` while the operations still insert `{}`. The first entry is
    // in order and comes before this one, so the comparison below also shows that a finished file
    // does not move in when a later one fails.
    entries[1].result = text_bytes("{ }");
    const auto failed = vl::patchfile::apply(content, vl::test::build_patch(entries), output, {}, record);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              "text.json: the result does not match (is the ROM the same release the translation was made for?)");
    // `whole` includes the record, so a failure before the move keeps it, unlike one during the
    // move.
    EXPECT_EQ(vl::test::file_tree(output), whole);
}

// A failure while the new entries move in puts back every entry that had moved: the old output is whole
// again and the player's files are where they were. Only the record is gone, so that the next start applies
// the patch again.
TEST_F(Patch, AFailureWhileTheNewOutputMovesInPutsTheOldOneBack) {
    vl::files::write(write_parent(output / "hires" / "face.png"), text_bytes("drawn"));
    // `zz` is a second top-level folder that both the old output and the new patch have, so the
    // move has to replace two folders and can fail between them.
    vl::files::write(write_parent(output / "zz" / "old.bin"), text_bytes("old"));
    const fs::path record = output / ".source";
    vl::files::write(record, text_bytes("digits"));
    auto want = vl::test::file_tree(output);
    want.erase(".source");
    // "fs" moves in first, then "zz" cannot.
    std::vector<PatchEntry> entries(2);
    entries[0] = {"fs/a.bin", "fs/a.bin", PatchOps().copy(0, 4), text_bytes("0123")};
    entries[1] = {"zz/b.bin", std::nullopt, PatchOps().insert("b"), text_bytes("b")};
    const Bytes patch = vl::test::build_patch(entries);
    {
        // The pin has a block of its own, so that the folder is free again before the second
        // attempt.
        vl::test::PinnedFolder pin(output / "zz");
        // If the folder could still be moved, the patch would simply succeed and the test would
        // show nothing about putting entries back.
        if (!pin.pinned()) GTEST_SKIP() << "no folder can be kept from moving here";
        const auto r = vl::patchfile::apply(content, patch, output, {}, record);
        ASSERT_FALSE(r);
    }
    // `fs` had already been exchanged when `zz` failed, so the tree matches only if `fs/old.txt`
    // is back and `fs/a.bin` is gone again.
    EXPECT_EQ(vl::test::file_tree(output), want);
    // Once the folder can move, the same patch goes in.
    ASSERT_TRUE(vl::patchfile::apply(content, patch, output, {}, record));
    // Both folders are replaced whole, so their old files go, while `hires` stays as it was.
    want.erase("fs/old.txt");
    want.erase("zz/old.bin");
    want["fs/a.bin"] = text_bytes("0123");
    want["zz/b.bin"] = text_bytes("b");
    EXPECT_EQ(vl::test::file_tree(output), want);
}

}  // namespace
