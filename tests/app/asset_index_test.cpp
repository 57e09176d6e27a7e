// asset_index, the program that writes a content folder's asset index, as a player runs it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/present_setup.hpp"
#include "common/digest.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "present/assetindex.hpp"
#include "support/nns2d_files.hpp"
#include "support/nns3d_files.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;

#ifdef VL_ASSET_INDEX_EXE

std::string text(const fs::path& p) { return files::read_text(p).value_or("(unreadable)"); }

struct ToolRun {
    int status = -1;  // -2: killed after a minute without an end
    std::string out, err;
};

// Runs asset_index to its end with its two output streams apart (standard output into `out` when given). A
// program that waits for ever is killed after a minute, which no run here comes near; one that reads without
// a bound ends at its first allocation over 1 GiB instead of taking the machine's memory. `closed` (1 or 2):
// that stream is closed when the program starts, and reads as empty. Standard error goes into `err` when given.
ToolRun run_asset_index(const std::vector<std::string>& args, const fs::path& dir, const fs::path& out = {},
                        int closed = -1, const fs::path& err = {}) {
    std::vector<std::string> argv = {VL_ASSET_INDEX_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string bounded =
        "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) + "max_allocation_size_mb=1024";
    const fs::path out_path = closed == 1 ? fs::path() : out.empty() ? dir / "asset_index.out" : out;
    const fs::path err_path = closed == 2 ? fs::path() : err.empty() ? dir / "asset_index.err" : err;
    const pid_t pid = vl::test::spawn(argv, {bounded}, out_path, err_path);
    ToolRun run;
    if (pid < 0) return run;
    run.status = vl::test::wait_exit(pid, 60);
    if (out.empty() && !out_path.empty()) run.out = text(out_path);
    if (err.empty() && !err_path.empty()) run.err = text(err_path);
    return run;
}

TEST(AssetIndexProgram, WritesTheIndexTheStartUpReads) {
    vl::test::TempDir dir;
    const fs::path content = fs::path(dir.path()) / "Velmora+" / "content";
    // One model with a direct-colour texture, which the index names.
    vl::test::Tex0Spec model;
    model.texels = std::vector<uint8_t>(128, 0x5A);
    model.textures = {{"face", 7u << 26}};
    fs::create_directories(content / "assets" / "chara");
    ASSERT_TRUE(files::write(content / "assets" / "chara" / "face.btx0", vl::test::btx0_file(model).bytes));
    {
        // Without an index the start-up says how to make one.
        test::FakeConsole console;
        make_present(View{}, Options{}, content, console);
        ASSERT_EQ(console.text(), no_asset_index_line);
    }

    // The folder as tab completion writes it.
    std::string errors;
    ASSERT_EQ(vl::test::run_tool({VL_ASSET_INDEX_EXE, content.string() + "/"}, &errors), 0) << errors;
    EXPECT_EQ(errors, "wrote " + (content / "index").string() + "\n");
    EXPECT_EQ(text(content / "index" / "textures.json"), assetindex::to_json(assetindex::textures(content)));
    EXPECT_EQ(text(content / "index" / "planes.json"), assetindex::planes_to_json(assetindex::planes(content)));
    test::FakeConsole console;
    auto present = make_present(View{}, Options{}, content, console);
    EXPECT_EQ(console.text(), "");
    ASSERT_EQ(present->texture_names()->size(), 1u);
    EXPECT_EQ(present->texture_names()->begin()->second, "chara/face/face");
}

// Asked for, the usage is the output (standard output, status 0); everything else the program says, errors and
// its report of success, goes to the error stream.
TEST(AssetIndexProgram, RefusesWhatItCannotIndexWithOneLine) {
    vl::test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "content" / "assets");
    ASSERT_TRUE(files::write(root / "content" / "index", std::vector<uint8_t>{1}));
    fs::create_directories(root / "good" / "assets");
    const std::string usage_line = "usage: asset_index CONTENT\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;         // the whole of standard output, or its first line for the usage
        std::string first_line;  // of the error stream; empty: nothing there
        fs::path out_path = {};  // standard output, when not a file of the test's
    };
    const Case cases[] = {
        {{}, 1, "", usage_line},
        {{"a", "b"}, 1, "", usage_line},
        {{"--bogus"}, 1, "", usage_line},
        {{"-x"}, 1, "", usage_line},
        {{"--help", "x"}, 1, "", usage_line},
        {{"--help"}, 0, usage_line, ""},
        {{"-h"}, 0, usage_line, ""},
        // Output that cannot be written is told, and is no success.
        {{"--help"}, 1, "", "asset_index: the usage could not be written: No space left on device\n", "/dev/full"},
        {{(root / "none").string()}, 1, "",
         (root / "none").string() + ": no \"assets\" folder, so not an extracted content folder\n"},
        // "index" is a file here: the folder cannot be made.
        {{(root / "content").string()}, 1, "", (root / "content" / "index").string() + ": "},
        {{(root / "good").string()}, 0, "", "wrote " + (root / "good" / "index").string() + "\n"},
    };
    std::string usage, error_usage;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0] + (c.out_path.empty() ? "" : " > " + c.out_path.string()));
        const ToolRun run = run_asset_index(c.args, root, c.out_path);
        EXPECT_EQ(run.status, c.status);
        if (c.out == usage_line) {
            EXPECT_TRUE(run.out.starts_with(usage_line)) << run.out;
            usage = run.out;
        } else {
            EXPECT_EQ(run.out, c.out);
        }
        if (c.first_line.empty()) {
            EXPECT_EQ(run.err, "");
        } else if (c.first_line == usage_line) {
            EXPECT_TRUE(run.err.starts_with(usage_line)) << run.err;
            error_usage = run.err;
        } else {
            EXPECT_TRUE(run.err.starts_with(c.first_line)) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
        }
    }
    // The usage asked for is the one a mistake gets.
    EXPECT_FALSE(usage.empty());
    EXPECT_EQ(error_usage, usage);
    EXPECT_FALSE(fs::exists(root / "none"));
    EXPECT_EQ(files::read(root / "content" / "index").value(), std::vector<uint8_t>{1});
}

// Started with standard output or standard error closed (a shell's "1>&-"), the program runs as with that
// stream on /dev/null: the usage asked for is a success, a mistake ends with status 1 and the index is written.
TEST(AssetIndexProgram, RunsWithAStandardStreamClosedAsWithItOnDevNull) {
    vl::test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "content" / "assets");
    const fs::path index = root / "content" / "index";
    struct Case {
        int closed;
        std::vector<std::string> args;
        int status;
        std::string said;  // the whole of the stream left open
    };
    const Case cases[] = {
        {1, {"--help"}, 0, ""},
        {2, {"--bogus"}, 1, ""},
        {1, {(root / "content").string()}, 0, "wrote " + index.string() + "\n"},
        {2, {(root / "content").string()}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with {} closed", c.args[0], c.closed));
        fs::remove_all(index);
        const ToolRun run = run_asset_index(c.args, root, {}, c.closed);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(c.closed == 1 ? run.err : run.out, c.said);
        EXPECT_EQ(fs::exists(index / "textures.json"), c.status == 0 && c.args[0] != "--help");
    }
}

// An error stream that refuses writes (a full disk) loses the program's lines and changes nothing else: the
// index is written and the status is the usual one. The usage asked for that cannot be written is still no
// success, also when the message that says so cannot be written either.
TEST(AssetIndexProgram, AnErrorStreamThatRefusesWritesChangesNothingButTheLines) {
    vl::test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "content" / "assets");
    const fs::path index = root / "content" / "index";
    const std::string usage_line = "usage: asset_index CONTENT\n";
    struct Case {
        std::vector<std::string> args;
        bool output_refused;  // standard output on /dev/full too
        int status;
        bool usage_out;  // the usage on standard output
    };
    const Case cases[] = {
        {{(root / "content").string()}, false, 0, false},
        {{}, false, 1, false},
        {{"--bogus"}, false, 1, false},
        {{(root / "none").string()}, false, 1, false},
        {{"--help"}, false, 0, true},
        {{"--help"}, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}{}", c.args.empty() ? "(no arguments)" : c.args[0],
                                 c.output_refused ? ", standard output on /dev/full" : ""));
        fs::remove_all(index);
        const ToolRun run = run_asset_index(c.args, root, c.output_refused ? "/dev/full" : "", -1, "/dev/full");
        EXPECT_EQ(run.status, c.status);
        if (c.usage_out) {
            EXPECT_TRUE(run.out.starts_with(usage_line)) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(fs::exists(index / "textures.json"), c.status == 0 && !c.usage_out);
    }
    EXPECT_FALSE(fs::exists(root / "none"));
}

// The usage asked for on a pipe whose reader has gone is no success either: the program says so and ends with
// status 1, and without a word when standard error refuses too, rather than being ended by the broken pipe.
TEST(AssetIndexProgram, AUsageWhoseReaderHasGoneIsNoSuccess) {
    vl::test::TempDir dir;
    const fs::path err = fs::path(dir.path()) / "asset_index.err";
    for (const fs::path& to : {err, fs::path("/dev/full")}) {
        SCOPED_TRACE(to.string());
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        const pid_t pid = vl::test::spawn({VL_ASSET_INDEX_EXE, "--help"}, {}, ends[1], to);
        ::close(ends[1]);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(vl::test::wait_exit(pid, 60), 1);
        if (to == err) {
            EXPECT_EQ(text(err), "asset_index: the usage could not be written: Broken pipe\n");
        }
    }
}

// A FIFO or a device among the assets is passed over without a wait, as is a file larger than any cartridge:
// the run ends, and its index is that of the assets without the entry.
TEST(AssetIndexProgram, PassesOverWhatIsNoRegularFileOrTooLarge) {
    struct Case {
        const char* name;
        const char* entry;  // below "assets"
        std::function<void(const fs::path& entry)> make;
    };
    // The special files lie between a plane's character file and its screen, where a character file would
    // count. A file too large is unusable, as a damaged one is: there it would take the character file's place.
    const Case cases[] = {
        {"a FIFO", "bg/0002.ncgr", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a link to /dev/zero", "bg/0002.ncgr", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a model larger than any cartridge", "chara/huge.btx0",
         [](const fs::path& p) {
             vl::test::Tex0Spec huge;
             huge.texels = std::vector<uint8_t>(128, 0x77);
             huge.textures = {{"huge", 7u << 26}};
             ASSERT_TRUE(files::write(p, vl::test::btx0_file(huge).bytes));
             fs::resize_file(p, assetindex::max_asset_size + 1);  // sparse: nothing of it is on the disk
         }},
    };
    vl::test::Tex0Spec face;
    face.texels = std::vector<uint8_t>(128, 0x5A);
    face.textures = {{"face", 7u << 26}};
    vl::test::CharSpec chars;
    chars.pixels = std::vector<uint8_t>(256, 0x12);
    vl::test::ScrnSpec screen;
    screen.entries = std::vector<uint8_t>(512, 0x34);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vl::test::TempDir dir;
        const fs::path content = fs::path(dir.path()) / "content";
        fs::create_directories(content / "assets" / "chara");
        fs::create_directories(content / "assets" / "bg");
        ASSERT_TRUE(files::write(content / "assets" / "chara" / "face.btx0", vl::test::btx0_file(face).bytes));
        ASSERT_TRUE(files::write(content / "assets" / "bg" / "0001.ncgr", vl::test::ncgr_file(chars)));
        ASSERT_TRUE(files::write(content / "assets" / "bg" / "0003.nscr", vl::test::nscr_file(screen)));
        const fs::path entry = content / "assets" / c.entry;
        c.make(entry);
        const auto type = fs::symlink_status(entry).type();

        const ToolRun run = run_asset_index({content.string()}, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        if (run.status != 0) continue;
        EXPECT_EQ(run.err, "wrote " + (content / "index").string() + "\n");
        EXPECT_EQ(run.out, "");
        // The entry is left as it was.
        EXPECT_EQ(fs::symlink_status(entry).type(), type);
        fs::remove(entry);
        EXPECT_EQ(text(content / "index" / "textures.json"), assetindex::to_json(assetindex::textures(content)));
        EXPECT_EQ(text(content / "index" / "planes.json"), assetindex::planes_to_json(assetindex::planes(content)));
        // What that index holds: the regular files around the entry.
        const assetindex::TextureNames names = assetindex::load_texture_names(content);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.begin()->second, "chara/face/face");
        const assetindex::PlaneNames planes = assetindex::load_plane_names(content);
        const std::vector<std::pair<uint64_t, std::string>> plane = {{fnv1a64(std::span(chars.pixels)), "bg/0003"}};
        EXPECT_EQ(planes, (assetindex::PlaneNames{{fnv1a64(std::span(screen.entries)), plane}}));
    }
}

#endif

}  // namespace
}  // namespace vl::game
