#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "app/recorder.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "support/descriptors.hpp"
#include "support/file_tree.hpp"
#include "support/process.hpp"
#include "support/shared_link.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using test::FakeConsole;

TEST(Recorder, WritesEveryInputOfARunByteForByte) {
    vl::test::TempDir dir;
    FakeConsole console;
    const std::vector<uint8_t> save = {1, 2, 3, 0xFF};
    auto rec = Recorder::start(dir.path(), 1'700'000'000, save, 48000, 1000, console);
    ASSERT_TRUE(rec);
    const fs::path run = fs::path(dir.path()) / "recordings" / "1700000000";
    EXPECT_EQ(rec->folder(), run);
    EXPECT_EQ(console.text(), "recording this session: " + run.string() + "\n");
    EXPECT_EQ(files::read(run / "start.sav").value(), save);

    auto pass = [&](PassInput in, std::vector<int16_t> mic, bool sleep, std::vector<std::string> faults, bool reset) {
        rec->before_pass(in);
        rec->after_pass(mic, sleep, faults, reset);
    };
    pass({0x0001, 0, 0, 0, 1000}, {}, false, {}, false);                        // the A key held from the start
    pass({0x0001, 1, 10, 20, 1000}, {0x0001, -2}, false, {}, false);            // press; two microphone samples
    pass({0x0001, 1, 10, 20, 1001}, {}, false, {}, false);                      // hold; the clock moves
    pass({0x8001, 1, 11, 20, 1001}, {}, true, {"bad\nthing", "second"}, false);  // lid; move; sleep; two faults
    pass({0x8000, 0, 0, 0, -5}, {}, false, {}, true);                           // release; clock set back; reset
    pass({0x8000, 0, 0, 0, -5}, {}, false, {}, false);                          // nothing changed
    pass({0x0000, 1, 11, 20, -5}, {}, false, {}, false);                        // a new press where the last ended
    rec->fault("the game thread\nstopped");
    rec->close();
    EXPECT_EQ(rec->pass(), 7u);

    EXPECT_EQ(files::read_text(run / "events.txt").value(),
              "rate 48000\n"
              "rtc 1000\n"
              "0 keys 1\n"
              "1 touch 10 20\n"
              "1 mic 0001fffe\n"
              "2 rtc 1001\n"
              "3 keys 8001\n"
              "3 touch 11 20\n"
              "3 sleep\n"
              "3 fault bad thing\n"
              "3 fault second\n"
              "4 keys 8000\n"
              "4 touch -\n"
              "4 rtc -5\n"
              "4 reset\n"
              "6 keys 0\n"
              "6 touch 11 20\n"
              "7 fault the game thread stopped\n");
}

// The recording stays open for the whole run: a program the player starts from the menus (the desktop's
// opener, the file manager after it, a restarted program) must not get it.
TEST(Recorder, TheOpenRecordingIsClosedOnExec) {
    vl::test::TempDir dir;
    FakeConsole console;
    auto rec = Recorder::start(dir.path(), 1'700'000'000, {}, 48000, 0, console);
    ASSERT_TRUE(rec);
    const std::string events = fs::canonical(rec->folder() / "events.txt").string();
    std::vector<int> held;
    const std::string list = vl::test::own_descriptors();
    for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = list.substr(at, end - at);
        if (line.substr(line.find(' ') + 1) == events) held.push_back(std::stoi(line));
    }
    ASSERT_EQ(held.size(), 1u) << list;
    EXPECT_EQ(::fcntl(held[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

void make_run(const fs::path& recordings, const std::string& name, bool with_events) {
    fs::create_directories(recordings / name);
    if (with_events) {
        ASSERT_TRUE(files::write(recordings / name / "events.txt", {}));
    }
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Recorder, StartingARunKeepsSevenOlderRunsByNameOrder) {
    vl::test::TempDir dir;
    const fs::path recordings = fs::path(dir.path()) / "recordings";
    for (int i = 1000; i <= 1008; ++i) make_run(recordings, std::to_string(i), true);
    make_run(recordings, "999", true);    // sorts after 1008 by bytes, so it is kept longer
    make_run(recordings, "0001", false);  // no events.txt: neither counted nor deleted
    ASSERT_TRUE(files::write(recordings / "notes.txt", {}));
    FakeConsole console;
    ASSERT_TRUE(Recorder::start(dir.path(), 2'000'000'000, {}, 32768, 0, console));
    EXPECT_EQ(names(recordings), (std::vector<std::string>{"0001", "1003", "1004", "1005", "1006", "1007", "1008",
                                                           "2000000000", "999", "notes.txt"}));
}

TEST(Recorder, TwoRunsInOneSecondShareTheFolder) {
    vl::test::TempDir dir;
    FakeConsole console;
    auto first = Recorder::start(dir.path(), 5, std::vector<uint8_t>{1}, 32768, 7, console);
    ASSERT_TRUE(first);
    first->before_pass({1, 0, 0, 0, 7});
    first->close();
    auto second = Recorder::start(dir.path(), 5, std::vector<uint8_t>{2, 2}, 32768, 8, console);
    ASSERT_TRUE(second);
    second->close();
    const fs::path run = fs::path(dir.path()) / "recordings" / "5";
    EXPECT_EQ(files::read_text(run / "events.txt").value(), "rate 32768\nrtc 8\n");
    EXPECT_EQ(files::read(run / "start.sav").value(), (std::vector<uint8_t>{2, 2}));
}

// The recordings go the one way every file of the program goes: behind another user's link in a shared folder
// nothing is recorded, which is told naming the link, and nothing is made or written where it leads. The
// folder owner's link there is followed.
TEST(Recorder, NoRecordingBehindAStrangersLinkInASharedFolder) {
    for (const std::string below : {"", "game"}) {
        vl::test::with_a_shared_link_to_documents(
            below.empty() ? "the settings in the folder the link leads to" : "the settings in a folder there",
            [&](const fs::path& d, const fs::path& documents, uid_t owner) {
                const auto before = vl::test::file_tree(documents);
                FakeConsole console;
                auto rec =
                    Recorder::start(d / "shared" / "n" / below, 5, std::vector<uint8_t>{1, 2}, 32768, 0, console);
                if (owner == vl::test::stranger) {
                    EXPECT_FALSE(rec);
                    EXPECT_EQ(console.text(), "no recording: " + vl::test::not_followed(d / "shared" / "n") + "\n");
                    EXPECT_EQ(vl::test::file_tree(documents), before);
                } else {
                    ASSERT_TRUE(rec) << console.text();
                    rec->close();
                    const fs::path run = documents / below / "recordings" / "5";
                    EXPECT_EQ(files::read(run / "start.sav").value(), (std::vector<uint8_t>{1, 2}));
                    EXPECT_EQ(files::read_text(run / "events.txt").value(), "rate 32768\nrtc 0\n");
                }
            });
    }
}

// The player's recordings are made wherever they were: through his own links, and in a folder of his in a shared
// one, also through his own link there. Inside the recordings folder nothing is followed: a run's files are made
// in the run's own folder.
TEST(Recorder, RecordsThroughThePlayersOwnLinksAndInHisFoldersInASharedOne) {
    struct Case {
        const char* name;
        // The settings' folder to give, made in `d`, and the folder that receives the runs.
        std::function<std::pair<fs::path, fs::path>(const fs::path& d)> make;
    };
    const auto shared = [](const fs::path& d) { return vl::test::shared_folder(d / "shared"); };
    const Case cases[] = {
        {"his link to a folder of his",
         [](const fs::path& d) {
             fs::create_directories(d / "elsewhere");
             fs::create_symlink(d / "elsewhere", d / "link");
             return std::pair(d / "link", d / "elsewhere" / "recordings");
         }},
        {"his folder in a shared one",
         [&](const fs::path& d) { return std::pair(shared(d) / "mine", d / "shared" / "mine" / "recordings"); }},
        {"his link in a shared one",
         [&](const fs::path& d) {
             fs::create_directories(d / "elsewhere");
             fs::create_symlink(d / "elsewhere", shared(d) / "mine");
             return std::pair(d / "shared" / "mine", d / "elsewhere" / "recordings");
         }},
        {"\"recordings\" his link",
         [](const fs::path& d) {
             fs::create_directories(d / "game");
             fs::create_directories(d / "kept");
             fs::create_symlink(d / "kept", d / "game" / "recordings");
             return std::pair(d / "game", d / "kept");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vl::test::TempDir dir;
        const auto [folder, runs] = c.make(dir.path());
        FakeConsole console;
        auto rec = Recorder::start(folder, 5, std::vector<uint8_t>{3}, 32768, 0, console);
        ASSERT_TRUE(rec) << console.text();
        rec->close();
        const fs::path run = runs / "5";
        EXPECT_EQ(files::read(run / "start.sav").value(), std::vector<uint8_t>{3});
        EXPECT_EQ(files::read_text(run / "events.txt").value(), "rate 32768\nrtc 0\n");
    }
}

TEST(Recorder, AFolderThatCannotBeMadeMeansNoRecording) {
    vl::test::TempDir dir;
    ASSERT_TRUE(files::write(fs::path(dir.path()) / "recordings", {}));
    FakeConsole console;
    EXPECT_FALSE(Recorder::start(dir.path(), 5, {}, 32768, 0, console));
    EXPECT_TRUE(console.text().starts_with("no recording: ")) << console.text();
    EXPECT_TRUE(console.text().ends_with("\n"));
}

}  // namespace
}  // namespace vl::game
