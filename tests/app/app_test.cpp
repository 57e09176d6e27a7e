#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/launcher.hpp"
#include "app/signals.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "support/descriptors.hpp"
#include "support/env_guard.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;
using test::FakeConsole;
using test::FakeLauncher;

// The restart test starts this very program again (the launcher restarts the running program), and the
// opener's signal test starts it as the opener. Started so, with VL_TEST_DESCRIPTORS_INTO naming a folder, it
// writes the descriptors it holds there, or with VL_TEST_SIGNALS_INTO its lines "SigBlk" (the signals it
// blocks) and "SigIgn" (those it ignores) of its status, into a file named after its process id, and ends
// before any test runs.
[[maybe_unused]] const bool started_to_report = [] {
    const char* descriptors = std::getenv("VL_TEST_DESCRIPTORS_INTO");
    const char* signals = std::getenv("VL_TEST_SIGNALS_INTO");
    if (!descriptors && !signals) return false;
    std::string report;
    if (descriptors) {
        report = vl::test::own_descriptors();
    } else {
        std::istringstream status(files::read_text("/proc/self/status").value_or(""));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) report += line + "\n";
        }
    }
    const fs::path file = fs::path(descriptors ? descriptors : signals) / std::to_string(::getpid());
    std::error_code ec;
    if (files::write(file.string() + ".part", {reinterpret_cast<const uint8_t*>(report.data()), report.size()}))
        fs::rename(file.string() + ".part", file, ec);
    ::_exit(ec ? 1 : 0);
}();

// The report a start of this program wrote into the folder, once it is there; the program is reaped.
std::optional<std::string> take_report(const fs::path& folder) {
    std::optional<std::string> report;
    vl::test::wait_until([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.find('.') != std::string::npos) continue;
            report = files::read_text(e.path()).value_or("unreadable report");
            fs::remove(e.path(), ec);
            ::waitpid(pid_t(std::stol(name)), nullptr, 0);
            return true;
        }
        return false;
    });
    return report;
}

// Descriptors opened without close-on-exec, as a library may leave them: the lowest free one and one far
// above it. Closed with the object.
struct HeldOpen {
    int low = -1, high = -1;
    explicit HeldOpen(const fs::path& file) {
        low = ::open(file.c_str(), O_RDONLY);
        if (low >= 0) high = ::fcntl(low, F_DUPFD, 1000);
    }
    ~HeldOpen() {
        if (high >= 0) ::close(high);
        if (low >= 0) ::close(low);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool ok() const { return low >= 0 && high >= 0; }
};

TEST(App, TheSettingsAreWrittenOnlyOnceTheMenuBarExists) {
    vl::test::TempDir dir;
    FakeConsole console;
    FakeLauncher launcher;
    App app(console, launcher);
    app.settings.path = fs::path(dir.path()) / "settings.json";
    app.settings.map["theme"] = "dark";
    app.save_view();
    EXPECT_FALSE(fs::exists(*app.settings.path));

    app.menus = MenuState::first(app.view, true);
    app.prefs.volume = 55;
    app.view.window_size = std::pair(800.0, 600.0);
    app.save_view();
    const std::string text = files::read_text(*app.settings.path).value();
    EXPECT_NE(text.find("\"theme\": \"dark\""), std::string::npos);
    EXPECT_NE(text.find("\"volume\": 55"), std::string::npos);
    EXPECT_NE(text.find("\"window_width\": 800.0"), std::string::npos);

    // The window's size, once there is one, replaces the saved size.
    app.window_size = [] { return std::optional(std::pair(1152.0, 768.0)); };
    app.save_view();
    EXPECT_NE(files::read_text(*app.settings.path).value().find("\"window_width\": 1152.0"), std::string::npos);

    // Without a path the map is filled and nothing is written.
    app.settings.path.reset();
    app.prefs.volume = 20;
    app.save_view();
    EXPECT_EQ(app.settings.map["volume"], 20);
    EXPECT_EQ(console.text(), "");

    ASSERT_TRUE(files::write(fs::path(dir.path()) / "file", {}));
    app.settings.path = fs::path(dir.path()) / "file" / "settings.json";
    app.save_view();
    EXPECT_EQ(console.text(), "could not keep the settings: Not a directory\n");
}

// An app whose game thread runs a scripted machine on a fake clock.
struct Running {
    vl::test::TempDir dir;
    FakeClock clock;
    FakeConsole console;
    test::FakeAudio audio;
    FakeLauncher launcher;
    App app{console, launcher};
    test::FrameLog log;

    // `prepare` sees the folder before the game thread starts.
    explicit Running(std::function<uint32_t(Machine&, uint64_t)> script = {},
                     const std::function<void(const fs::path&)>& prepare = {}) {
        if (prepare) prepare(dir.path());
        app.shared = std::make_shared<Shared>();
        app.settings.path = fs::path(dir.path()) / "settings.json";
        app.menus = MenuState::first(app.view, false);
        app.recording = fs::path(dir.path()) / "recordings" / "1";
        fs::create_directories(*app.recording);
        app.save_path = fs::path(dir.path()) / "velmora.sav";
        auto g = std::make_unique<test::Scripted>(clock, log, std::move(script));
        auto [tx, rx] = PassChannel::make();
        app.passes = std::move(rx);
        GameRun run;
        run.game = std::move(g);
        run.save_path = app.save_path;
        run.shared = app.shared;
        run.passes = std::move(tx);
        run.clock = &clock;
        run.console = &console;
        run.audio = &audio;
        app.thread.start(std::move(run));
    }
};

TEST(App, StoppingTwiceIsHarmless) {
    Running r([](Machine& m, uint64_t) {
        m.save_dirty = true;
        m.save[1] = 7;
        return 0u;
    });
    r.app.stop_game(true);  // a save import: the dirty save is not written
    EXPECT_FALSE(r.app.thread.joinable());
    r.app.stop_game(false);  // then the window closes
    EXPECT_FALSE(fs::exists(*r.app.save_path));
    EXPECT_FALSE(fs::exists(*r.app.recording));
    EXPECT_TRUE(fs::exists(fs::path(r.dir.path()) / "recordings"));
    EXPECT_TRUE(fs::exists(*r.app.settings.path));
    while (r.app.passes.try_receive()) {
    }
    EXPECT_TRUE(r.app.passes.closed());
}

// The settings are written only after the game thread has ended with its last save: a failure while
// writing them (here the window's size, which is a broken invariant) cannot lose the save.
TEST(App, TheGameThreadStopsWithItsSaveBeforeTheSettingsAreWritten) {
    Running r([](Machine& m, uint64_t frame) {
        m.save_dirty = true;
        m.save[1] = uint8_t(frame);
        return 0u;
    });
    while (r.app.shared->take_stats().passes == 0) std::this_thread::yield();
    r.app.window_size = []() -> std::optional<std::pair<double, double>> {
        broken_invariant("the window's scale factor is 0");
    };
    EXPECT_THROW(r.app.stop_game(false), BrokenInvariant);
    EXPECT_FALSE(r.app.thread.joinable());
    // The save as the last frame left it.
    const auto save = files::read(*r.app.save_path);
    ASSERT_TRUE(save);
    ASSERT_EQ(save->size(), machine::save_size);
    EXPECT_EQ((*save)[1], uint8_t(r.log.times.size()));
}

TEST(App, TheRecordingStaysAfterAFaultOrWhenKept) {
    for (const bool fault : {false, true}) {
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(fault);
            SCOPED_TRACE(keep);
            Running r([fault](Machine& m, uint64_t frame) {
                if (fault && frame == 2) m.log.push_back("unhandled instruction");
                return 0u;
            });
            r.app.prefs.keep_recordings = keep;
            while (r.app.shared->take_stats().passes == 0 || (fault && !r.app.shared->faulted())) std::this_thread::yield();
            r.app.stop_game(false);
            EXPECT_EQ(fs::exists(*r.app.recording), fault || keep);
        }
    }
}

TEST(App, TheSaveAndTheSettingsAreWrittenThroughThePlayersLinks) {
    constexpr auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
    const char* const names[] = {"velmora.sav", "settings.json"};
    Running r(
        [](Machine& m, uint64_t) {
            m.save_dirty = true;
            m.save[1] = 7;
            return 0u;
        },
        [&](const fs::path& d) {
            // The player keeps both in a synced folder, readable by nobody else.
            fs::create_directory(d / "synced");
            for (const char* name : names) {
                ASSERT_TRUE(files::write(d / "synced" / name, std::vector<uint8_t>{'{', '}'}));
                fs::permissions(d / "synced" / name, private_mode);
                fs::create_symlink(fs::path("synced") / name, d / name);
            }
        });
    while (r.app.shared->take_stats().passes == 0) std::this_thread::yield();
    r.app.prefs.volume = 33;
    r.app.stop_game(false);
    const fs::path d = r.dir.path();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_symlink(d / name));
        EXPECT_EQ(fs::status(d / "synced" / name).permissions(), private_mode);
    }
    const auto save = files::read(d / "synced" / "velmora.sav").value();
    ASSERT_EQ(save.size(), machine::save_size);
    EXPECT_EQ(save[1], 7);
    EXPECT_EQ(load_settings(d / "synced" / "settings.json").value().map["volume"], 33);
    EXPECT_EQ(r.console.text(), "");
}

TEST(App, ARestartDropsTheTranslationSwitchOnlyWhenThisRunSetIt) {
    struct Case {
        bool set_no_patch, english, drop;
    };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                         Case{false, false, false}}) {
        FakeConsole console;
        FakeLauncher launcher;
        App app(console, launcher);
        app.args = {"velmora", "content", "--mute"};
        app.set_no_patch = c.set_no_patch;
        app.prefs.english = c.english;
        app.restart();
        ASSERT_EQ(launcher.restarts.size(), 1u);
        EXPECT_EQ(launcher.restarts[0].first, app.args);
        EXPECT_EQ(launcher.restarts[0].second, c.drop);
    }
}

TEST(App, TheRestartEnvironmentLosesOnlyTheTranslationSwitch) {
    std::string a = "HOME=/home/p", b = "VL_NO_PATCH=1", c = "VL_NO_PATCHES=x";
    char* env[] = {a.data(), b.data(), c.data(), nullptr};
    EXPECT_EQ(restart_environment(env, true), (std::vector<std::string>{"HOME=/home/p", "VL_NO_PATCHES=x"}));
    EXPECT_EQ(restart_environment(env, false), (std::vector<std::string>{a, b, c}));
}

// The opener gets the path as its one argument; one that cannot be started, fails or is killed is kept as a
// failure with the title and the path, one that succeeds is not.
TEST(App, TheLauncherKeepsWhatItsOpenerFailedToOpen) {
    vl::test::TempDir dir;
    const fs::path opener = fs::path(dir.path()) / "opener";
    std::ofstream(opener) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$1\" >> \"$0.log\"\n"
                             "case \"$1\" in\n"
                             "*/exit4) exit 4 ;;\n"
                             "*/killed) kill -9 $$ ;;\n"
                             "esac\n";
    fs::permissions(opener, fs::perms::owner_all);
    ProcessLauncher launcher(opener.string());
    auto log = [&] { return files::read_text(opener.string() + ".log").value_or(""); };
    const fs::path fine = fs::path(dir.path()) / "a folder; with $(spaces)";
    launcher.open(fine, "Show Game Folder");
    ASSERT_TRUE(vl::test::wait_until([&] { return log() == fine.string() + "\n"; })) << log();

    struct Case {
        const char* name;
        std::string reason;
    };
    for (const Case& c : {Case{"exit4", opener.string() + " failed (exit status 4)"},
                          Case{"killed", opener.string() + " was ended by signal 9"}}) {
        const fs::path target = fs::path(dir.path()) / c.name;
        launcher.open(target, "Third-Party Notices");
        std::vector<OpenFailure> seen;
        ASSERT_TRUE(vl::test::wait_until([&] {
            seen = launcher.take_failures();
            return !seen.empty();
        })) << c.name;
        // The opener that succeeded left none.
        EXPECT_EQ(seen, (std::vector<OpenFailure>{{"Third-Party Notices", target, c.reason}})) << c.name;
    }

    ProcessLauncher missing((fs::path(dir.path()) / "no-opener").string());
    missing.open(fine, "Show Game Folder");
    EXPECT_EQ(missing.take_failures(),
              (std::vector<OpenFailure>{{"Show Game Folder", fine,
                                         (fs::path(dir.path()) / "no-opener").string() +
                                             " could not be started (No such file or directory)"}}));
    EXPECT_TRUE(missing.take_failures().empty());
    EXPECT_EQ(log(), fine.string() + "\n" + dir.path() + "/exit4\n" + dir.path() + "/killed\n");
}

// The opener gets 0, 1 and 2 and nothing else of this process: what it holds is what it holds when started
// with only those open, although this process holds descriptors without close-on-exec.
TEST(App, TheOpenerInheritsOnlyTheStandardDescriptors) {
    vl::test::TempDir dir;
    const fs::path opener = fs::path(dir.path()) / "opener";
    vl::test::write_descriptor_lister(opener);
    ASSERT_EQ(vl::test::run_tool({opener.string()}), 0);
    const std::optional<std::string> alone = vl::test::take_descriptor_list(opener);
    ASSERT_TRUE(alone);

    const fs::path held_file = fs::path(dir.path()) / "held open";
    ASSERT_TRUE(files::write(held_file, {}));
    const HeldOpen held(held_file);
    ASSERT_TRUE(held.ok());
    ProcessLauncher launcher(opener.string());
    launcher.open(dir.path(), "Show Game Folder");
    std::optional<std::string> list;
    ASSERT_TRUE(vl::test::wait_until([&] { return (list = vl::test::take_descriptor_list(opener)).has_value(); }));
    EXPECT_EQ(*list, *alone);
}

// The program ignores SIGPIPE, so that a reader of its error stream that goes away does not end it; the opener
// starts with SIGPIPE at its default all the same, as a program started from a shell does, and not blocked
// where the thread that starts it blocks it. Any other signal the thread blocks stays blocked.
TEST(App, TheOpenerStartsWithBrokenPipesAtTheirDefault) {
    vl::test::TempDir dir;
    const fs::path reports = fs::path(dir.path()) / "reports";
    fs::create_directories(reports);
    const vl::test::EnvGuard into("VL_TEST_SIGNALS_INTO", reports.string());
    // This program stands in for the opener: a shell would clear its mask first thing.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ignore_broken_pipes();
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "SIGPIPE and SIGUSR1 blocked" : "nothing blocked");
        std::thread([&] {
            sigset_t mask;
            sigemptyset(&mask);
            if (blocked) {
                sigaddset(&mask, SIGPIPE);
                sigaddset(&mask, SIGUSR1);
            }
            pthread_sigmask(SIG_BLOCK, &mask, nullptr);
            ProcessLauncher launcher(self);
            launcher.open(dir.path(), "Show Game Folder");
        }).join();
        const std::optional<std::string> report = take_report(reports);
        ASSERT_TRUE(report);
        // One bit a signal: SIGPIPE's the 13th, SIGUSR1's the 10th.
        std::istringstream lines(*report);
        std::string blocked_tag, blocked_hex, ignored_tag, ignored_hex;
        lines >> blocked_tag >> blocked_hex >> ignored_tag >> ignored_hex;
        const auto bit = [](const std::string& hex, int signal) {
            return (std::stoull(hex, nullptr, 16) >> (signal - 1)) & 1;
        };
        EXPECT_EQ(bit(ignored_hex, SIGPIPE), 0u) << *report;
        EXPECT_EQ(bit(blocked_hex, SIGPIPE), 0u) << *report;
        EXPECT_EQ(bit(blocked_hex, SIGUSR1), blocked ? 1u : 0u) << *report;
    }
    std::signal(SIGPIPE, SIG_DFL);
}

// The restarted program, likewise, gets 0, 1 and 2 and nothing else of this process.
TEST(App, TheRestartedProgramInheritsOnlyTheStandardDescriptors) {
    vl::test::TempDir dir;
    const fs::path lists = fs::path(dir.path()) / "lists";
    fs::create_directories(lists);
    const vl::test::EnvGuard into("VL_TEST_DESCRIPTORS_INTO", lists.string());
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Should the program not see the variable, it runs no test (and so starts nothing again).
    const std::vector<std::string> args = {self, "--gtest_filter=-*"};
    ASSERT_EQ(vl::test::run_tool(args), 0);
    const std::optional<std::string> alone = take_report(lists);
    ASSERT_TRUE(alone);

    const fs::path held_file = fs::path(dir.path()) / "held open";
    ASSERT_TRUE(files::write(held_file, {}));
    const HeldOpen held(held_file);
    ASSERT_TRUE(held.ok());
    ProcessLauncher launcher;
    launcher.restart(args, false);
    const std::optional<std::string> list = take_report(lists);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, *alone);
}

}  // namespace
}  // namespace vl::game
