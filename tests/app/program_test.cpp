// The real program, started as a process over a synthetic game folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/options.hpp"
#include "app/present_setup.hpp"
#include "common/files.hpp"
#include "machine/machine.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

extern char** environ;

namespace vl::game {
namespace {

namespace fs = std::filesystem;

#ifdef VL_VELMORA_EXE

struct Process {
    pid_t pid = -1;
    std::string err_path;
};

// Starts the program with HOME set to `home`; its standard error goes to a file. Without `offscreen` the
// program has no display at all: none named, and no platform of Qt's that needs none. With `out_log` its
// standard output is appended to that file, as a shell's ">>" does.
Process start(const std::vector<std::string>& args, const fs::path& home, bool offscreen = true,
              const std::string& asan_options = "detect_leaks=0", const fs::path& out_log = {}) {
    Process p;
    p.err_path = (home / "stderr.txt").string();
    std::vector<std::string> argv_text = {VL_VELMORA_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("HOME=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("VL_") &&
            !v.starts_with("QT_QPA_PLATFORM=") && !v.starts_with("SDL_AUDIODRIVER=") &&
            !v.starts_with("ASAN_OPTIONS=") && !v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=") &&
            !v.starts_with("XDG_SESSION_TYPE="))
            env_text.emplace_back(v);
    }
    env_text.push_back("HOME=" + home.string());
    // No display and no sound card: Qt draws offscreen and SDL plays into nothing.
    if (offscreen) env_text.push_back("QT_QPA_PLATFORM=offscreen");
    env_text.push_back("SDL_AUDIODRIVER=dummy");
    // The system's display and bus libraries keep allocations to the end; the program's own leaks are
    // found by the in-process tests.
    env_text.push_back("ASAN_OPTIONS=" + asan_options);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!out_log.empty()) posix_spawn_file_actions_addopen(&actions, 1, out_log.c_str(), O_WRONLY | O_APPEND, 0);
    EXPECT_EQ(posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return p;
}

int wait_for(const Process& p) {
    int status = 0;
    EXPECT_EQ(waitpid(p.pid, &status, 0), p.pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, HelpGoesToTheErrorStream) {
    vl::test::TempDir home;
    const Process p = start({"x", "--help"}, home.path());
    EXPECT_EQ(wait_for(p), 0);
    EXPECT_EQ(files::read_text(p.err_path).value(), std::string(usage_text));
}

TEST(Program, WithoutADisplayTheCommandLineIsCheckedAndTheProgramEndsWithOneLine) {
    vl::test::TempDir home;
    const std::string content = (fs::path(home.path()) / "content").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--scale", "x"}, 1, "--scale needs a number\n"},
        {{content, "--save"}, 1, "--save needs a value\n"},
        {{"--help"}, 0, std::string(usage_text)},
        {{}, 1, "no display could be opened\n"},
        {{content, "--mute"}, 1, "no display could be opened\n"},
    };
    for (const Case& c : cases) {
        const Process p = start(c.args, home.path(), false);
        const std::string line = fmt::format("{}", fmt::join(c.args, " "));
        EXPECT_EQ(wait_for(p), c.status) << line;
        EXPECT_EQ(files::read_text(p.err_path).value_or(""), c.err) << line;
    }
    // Nothing was started: no game folder, no set-up.
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / ".local"));
}

TEST(Program, RunsTheGameUntilTerminatedAndStopsCleanly) {
    vl::test::TempDir home;
    vl::test::PacedGame paced;
    const Process p = start({paced.content().string(), "--mute"}, home.path());
    const fs::path save = fs::canonical(paced.content()).parent_path() / "saves" / "velmora.sav";
    // Wait for the first periodic save write (2 s after the start), then stop.
    for (int i = 0; i < 200 && !fs::exists(save); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(save)) << files::read_text(p.err_path).value_or("");
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p), 0);

    const fs::path folder = fs::path(home.path()) / ".local/share/Velmora+";
    const std::string err = files::read_text(p.err_path).value();
    EXPECT_NE(err.find("battery save: " + save.string() + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("recording this session: " + (folder / "recordings").string()), std::string::npos) << err;
    EXPECT_EQ(err.find("game code stopped"), std::string::npos) << err;
    const auto bytes = files::read(save).value();
    ASSERT_EQ(bytes.size(), machine::save_size);
    EXPECT_NE(bytes[vl::test::PacedGame::save_offset], 0xFF);
    // The settings were written at the stop; the run's recording was deleted.
    EXPECT_TRUE(files::read_text(folder / "settings.json").value().starts_with("{\n  \"anti_aliasing\": false,"));
    EXPECT_TRUE(fs::is_empty(folder / "recordings"));
}

// Stop signals keep coming while the program ends (Ctrl+C pressed again and again): whenever one lands, also
// after main has returned, the program ends as it does for the first one. With the address sanitizer's fake
// stack a write into a finished frame is reported instead of corrupting the stack silently.
TEST(Program, StopSignalsWhileItEndsNeverCrashIt) {
    vl::test::TempDir home;
    vl::test::PacedGame paced;
    for (int run = 0; run < 4; ++run) {
        const Process p = start({paced.content().string(), "--mute", "--no-record"}, home.path(), true,
                                "detect_leaks=0:detect_stack_use_after_return=1");
        std::string err;
        vl::test::wait_until([&] {
            err = files::read_text(p.err_path).value_or("");
            return err.find("battery save: ") != std::string::npos;
        });
        ASSERT_NE(err.find("battery save: "), std::string::npos) << err;
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 60000 && done == 0; ++i) {
            kill(p.pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            done = waitpid(p.pid, &status, WNOHANG);
        }
        if (done == 0) {
            kill(p.pid, SIGKILL);
            (void)waitpid(p.pid, &status, 0);
        }
        err = files::read_text(p.err_path).value_or("");
        ASSERT_TRUE(WIFEXITED(status)) << "run " << run << ": signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                       << "\n" << err;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << run << "\n" << err;
        EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    }
}

// A content folder written with a trailing separator (as tab completion writes it) still finds the
// translation's text settings beside it, in the game folder: here a file that is not JSON, which the run
// reports by its path.
TEST(Program, AContentFolderWithATrailingSeparatorFindsTheGameFolder) {
    vl::test::TempDir home;
    vl::test::PacedGame paced;
    const fs::path text = paced.content().parent_path() / "patch" / "text.json";
    fs::create_directories(text.parent_path());
    ASSERT_TRUE(files::write(text, std::vector<uint8_t>{'{'}));
    const Process p = start({paced.content().string() + "/", "--mute", "--no-record"}, home.path());
    std::string err;
    for (int i = 0; i < 400 && err.find("battery save: ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        err = files::read_text(p.err_path).value_or("");
    }
    kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_for(p), 0);
    err = files::read_text(p.err_path).value_or("");
    EXPECT_NE(err.find(text.string() + ": is not JSON; the game's own text routines are used\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("content/patch"), std::string::npos) << err;
}

// The profile goes wherever the player points it, a FIFO that a reader holds included: the table arrives
// through it and the FIFO stays one.
TEST(Program, TheProfileArrivesThroughAFifo) {
    vl::test::TempDir home;
    vl::test::PacedGame paced;
    const fs::path fifo = fs::path(home.path()) / "profile.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(read_end, 0);
    const Process p = start({paced.content().string(), "--mute", "--no-record", "--profile", fifo.string()},
                            home.path());
    vl::test::wait_until([&] {
        return files::read_text(p.err_path).value_or("").find("battery save: ") != std::string::npos;
    });
    kill(p.pid, SIGTERM);
    // Read while the program writes: the table may be more than a FIFO holds.
    std::string csv;
    int status = 0;
    for (bool ended = false; !ended;) {
        ended = waitpid(p.pid, &status, WNOHANG) == p.pid;
        pollfd ready{read_end, POLLIN, 0};
        if (!ended) ::poll(&ready, 1, 100);
        char buf[4096];
        for (ssize_t n; (n = ::read(read_end, buf, sizeof buf)) > 0;) csv.append(buf, size_t(n));
    }
    ::close(read_end);
    const std::string err = files::read_text(p.err_path).value_or("");
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_TRUE(csv.starts_with("module,addr,name,source,instructions\n")) << csv.substr(0, 200) << "\n" << err;
    EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 1) << err;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(err.find("could not write"), std::string::npos) << err;
}

// An index file that is no regular file (a FIFO nothing writes to, a device) is taken for a missing one: the
// start-up neither waits on it nor reads it without end, and a stop signal ends the program as usual.
TEST(Program, AnIndexFileThatIsNoRegularFileIsTakenForAMissingOne) {
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const fs::path&)> make;
        bool missing_line;  // whether the start-up says that there is no index
    };
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); };
    const Case cases[] = {
        {"textures.json a FIFO", "textures.json", fifo, true},
        {"textures.json a link to /dev/zero", "textures.json",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, true},
        {"planes.json a FIFO", "planes.json", fifo, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vl::test::TempDir home;
        vl::test::PacedGame paced;
        const fs::path index = paced.content() / "index";
        fs::create_directories(index);
        if (c.file != "textures.json") {
            const std::string names = R"({"01": "chara/face/face"})";
            ASSERT_TRUE(files::write(index / "textures.json",
                                     std::span(reinterpret_cast<const uint8_t*>(names.data()), names.size())));
        }
        c.make(index / c.file);
        const auto type = fs::symlink_status(index / c.file).type();
        // A start-up that reads without a bound ends at its first allocation over 1 GiB, not with the machine's
        // memory.
        const Process p = start({paced.content().string(), "--mute", "--no-record"}, home.path(), true,
                                "detect_leaks=0:max_allocation_size_mb=1024");
        std::string err;
        // Printed once the presenter has its names.
        const bool configured = vl::test::wait_until([&] {
            err = files::read_text(p.err_path).value_or("");
            return err.find("3D beyond the DS on the ") != std::string::npos;
        });
        kill(p.pid, SIGTERM);
        const int status = vl::test::wait_exit(p.pid);
        err = files::read_text(p.err_path).value_or("");
        EXPECT_TRUE(configured) << err;
        EXPECT_EQ(status, 0) << err;
        size_t lines = 0;
        for (size_t at = 0; (at = err.find(no_asset_index_line, at)) != std::string::npos; at += 1) ++lines;
        EXPECT_EQ(lines, c.missing_line ? 1u : 0u) << err;
        EXPECT_EQ(fs::symlink_status(index / c.file).type(), type);
    }
}

// `--profile /dev/stdout` with the output appended to a log: the table goes into the log after its earlier
// lines, the log stays the same file, and the summary the program prints afterwards follows the table.
TEST(Program, TheProfileToStandardOutputIsAppendedToTheLog) {
    vl::test::TempDir home;
    vl::test::PacedGame paced;
    const fs::path log = fs::path(home.path()) / "run.log";
    const std::string earlier = "earlier line one\nearlier line two\n";
    ASSERT_TRUE(files::write(log, std::vector<uint8_t>(earlier.begin(), earlier.end())));
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    const Process p = start({paced.content().string(), "--mute", "--no-record", "--profile", "/dev/stdout"},
                            home.path(), true, "detect_leaks=0", log);
    vl::test::wait_until([&] {
        return files::read_text(p.err_path).value_or("").find("battery save: ") != std::string::npos;
    });
    kill(p.pid, SIGTERM);
    const int status = wait_for(p);
    const std::string err = files::read_text(p.err_path).value_or("");
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("could not write"), std::string::npos) << err;

    const std::string text = files::read_text(log).value_or("");
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_TRUE(text.starts_with(earlier + "module,addr,name,source,instructions\n")) << text.substr(0, 300);
    // The table, then the summary and nothing else.
    const size_t summary = text.find("\nprofile: ");
    ASSERT_NE(summary, std::string::npos) << text;
    const std::string table = text.substr(earlier.size(), summary + 1 - earlier.size());
    EXPECT_GT(std::count(table.begin(), table.end(), '\n'), 1) << table;
    EXPECT_EQ(table.find("profile: "), std::string::npos) << table;
    const size_t arrow = text.find(" -> /dev/stdout\n", summary);
    EXPECT_NE(arrow, std::string::npos) << text.substr(summary);
    EXPECT_EQ(text.find("\nprofile: ", summary + 1), std::string::npos) << text.substr(summary);
}

TEST(Program, WithoutContentItAsksForTheGameFile) {
    vl::test::TempDir home;
    const Process p = start({"--mute"}, home.path());
    const fs::path folder = fs::path(home.path()) / ".local/share/Velmora+";
    for (int i = 0; i < 200 && !fs::is_directory(folder); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::is_directory(folder)) << files::read_text(p.err_path).value_or("");
    // The first question is modal: the program waits on it, having shown no error and read nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(waitpid(p.pid, &status, WNOHANG), 0) << files::read_text(p.err_path).value_or("");
    kill(p.pid, SIGKILL);
    (void)waitpid(p.pid, &status, 0);
    const std::string err = files::read_text(p.err_path).value_or("");
    EXPECT_EQ(err.find("Velmora+:"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(folder / "content"));
}

#endif

}  // namespace
}  // namespace vl::game
