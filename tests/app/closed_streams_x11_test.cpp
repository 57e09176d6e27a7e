// The real program started with standard output or standard error closed (a shell's "1>&-" or "2>&-") under a
// virtual X server: the closed number is never taken by its X connection, so nothing meant for the player goes
// into the connection, a stop signal ends the run as usual, and a profile sent to the closed standard output is
// refused with a message.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;

#ifdef VL_VELMORA_EXE

TEST(ClosedStreamsX11, AProgramStartedWithAStreamClosedRunsAndEndsAtAStopSignal) {
    vl::test::TempDir tmp;
    const fs::path dir = tmp.path();
    vl::test::Xvfb x;
    if (!x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.ok());
    const std::string profile_file = (dir / "profile.csv").string();
    struct Case {
        const char* name;
        int closed;
        std::vector<std::string> options;
        std::string line;  // one the error stream holds when it is open; empty: none says it could not write
    };
    const Case cases[] = {
        // The profile's summary goes to standard output.
        {"standard output closed, a profile into a file", 1, {"--profile", profile_file}, ""},
        {"standard error closed", 2, {}, ""},
        {"standard output closed, the profile to /dev/stdout",
         1,
         {"--profile", "/dev/stdout"},
         "profile: could not write /dev/stdout: standard output was closed when the program started; nothing is "
         "written to it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(profile_file);
        vl::test::PacedGame paced;
        const fs::path save = fs::canonical(paced.content()).parent_path() / "saves" / "velmora.sav";
        const fs::path home = dir / "home";
        fs::remove_all(home);
        std::vector<std::string> args = {VL_VELMORA_EXE, paced.content().string(), "--mute"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const fs::path out = c.closed == 1 ? fs::path() : dir / "game.out";
        const fs::path err = c.closed == 2 ? fs::path() : dir / "game.err";
        const pid_t game = vl::test::spawn(args, vl::test::program_env(x, home), out, err);
        ASSERT_GT(game, 0);
        const auto said = [&] { return err.empty() ? std::string() : files::read_text(err).value_or(""); };

        // The game runs once its first periodic save is written.
        const bool ran = vl::test::wait_until([&] { return fs::exists(save); });
        kill(game, SIGTERM);
        const int status = vl::test::wait_exit(game);
        EXPECT_TRUE(ran) << said();
        EXPECT_EQ(status, 0) << said();
        if (c.line.empty()) EXPECT_EQ(said().find("could not write"), std::string::npos) << said();
        else EXPECT_NE(said().find(c.line), std::string::npos) << said();
        // The run came to its profile, and with it to the summary.
        if (c.options.size() == 2 && c.options[1] == profile_file) {
            const std::string table = files::read_text(profile_file).value_or("");
            EXPECT_TRUE(table.starts_with("module,addr,name,source,instructions\n")) << table.substr(0, 200);
        }
    }
}

// Standard error on a pipe whose reader has gone: every line for the player, and every message of the GUI toolkit
// (made many here), is lost, and the program runs and ends as usual: at a stop signal with status 0, or without
// a display with status 1.
TEST(ClosedStreamsX11, AProgramWhoseErrorStreamsReaderHasGoneRunsAndEndsAsUsual) {
    vl::test::TempDir tmp;
    const fs::path dir = tmp.path();
    vl::test::Xvfb x;
    if (!x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.ok());
    const fs::path fifo = dir / "errors";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool display : {true, false}) {
        SCOPED_TRACE(display ? "on the display" : "without a display");
        vl::test::PacedGame paced;
        const fs::path save = fs::canonical(paced.content()).parent_path() / "saves" / "velmora.sav";
        std::vector<std::string> env = vl::test::program_env(x, dir / "home");
        env.push_back("QT_LOGGING_RULES=qt.*.debug=true");
        if (!display) env.push_back("DISPLAY=:65000");
        std::erase_if(env, [&](const std::string& v) { return !display && v == x.display(); });
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const pid_t game = vl::test::spawn({VL_VELMORA_EXE, paced.content().string(), "--mute"}, env,
                                           dir / "game.out", fifo);
        ::close(reader);
        ASSERT_GT(game, 0);
        if (display) {
            EXPECT_TRUE(vl::test::wait_until([&] { return fs::exists(save); }));
            kill(game, SIGTERM);
        }
        EXPECT_EQ(vl::test::wait_exit(game), display ? 0 : 1);
    }
}

#endif

}  // namespace
}  // namespace vl::game
