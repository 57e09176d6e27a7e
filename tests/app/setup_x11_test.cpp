// The first-run set-up of the real program under a virtual X server: SIGINT and SIGTERM while it waits in
// the welcome question or in the file dialog end the program with status 1, leaving no content folder.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using vl::test::tool;

#ifdef VL_VELMORA_EXE

TEST(SetupX11, ASignalInTheWelcomeQuestionOrTheFileDialogEndsTheProgramWithStatusOne) {
    vl::test::Xvfb x;
    if (!x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.ok());
    struct Case {
        int signal;
        bool file_dialog;  // past the question, in the file dialog
    };
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGTERM, true}, Case{SIGINT, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.file_dialog ? " in the file dialog" : " in the question"));
        vl::test::TempDir tmp;
        const fs::path dir = tmp.path();
        const fs::path home = dir / "home";
        const fs::path folder = home / ".local/share/Velmora+";
        const std::vector<std::string> env = vl::test::program_env(x, home);
        const pid_t game = vl::test::spawn({VL_VELMORA_EXE, "--mute"}, env, dir / "game.out", dir / "game.err");
        ASSERT_GT(game, 0);
        const std::string err_path = (dir / "game.err").string();

        const std::string question = vl::test::wait_window("^Velmora\\+$", env, dir);
        EXPECT_FALSE(question.empty());
        if (c.file_dialog) {
            // OK, the question's default button, once the question has the keyboard; then the file dialog shows.
            EXPECT_TRUE(vl::test::wait_focus(question, env, dir));
            EXPECT_EQ(tool({"xdotool", "key", "Return"}, env, dir), 0);
            EXPECT_FALSE(vl::test::wait_window("^Choose your Velmora", env, dir).empty());
        }
        kill(game, c.signal);
        EXPECT_EQ(vl::test::wait_exit(game), 1) << files::read_text(err_path).value_or("");
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_FALSE(fs::exists(folder / "content"));
    }
}

#endif

}  // namespace
}  // namespace vl::game
