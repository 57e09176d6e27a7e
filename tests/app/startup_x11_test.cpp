// The real program's start-up under a virtual X server, where its dialogs can be answered.

#include <gtest/gtest.h>

#include <signal.h>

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
using vl::test::spawn;
using vl::test::tool;
using vl::test::wait_exit;

#ifdef VL_VELMORA_EXE

// A save that is there but cannot be read (here a folder where the save file goes) is not "no save yet":
// the program names it in a dialog and ends with status 1 without starting the game or writing anything.
TEST(StartupX11, ASaveThatCannotBeReadEndsTheProgramWithADialog) {
    vl::test::TempDir tmp;
    const fs::path dir = tmp.path();
    vl::test::Xvfb x;
    if (!x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.ok());
    vl::test::PacedGame paced;
    const fs::path save = fs::canonical(paced.content()).parent_path() / "saves" / "velmora.sav";
    fs::create_directories(save / "inside");
    const fs::path home = dir / "home";
    const fs::path folder = home / ".local/share/Velmora+";
    fs::create_directories(folder);
    const std::vector<std::string> env = vl::test::program_env(x, home);
    const pid_t game =
        spawn({VL_VELMORA_EXE, paced.content().string(), "--mute"}, env, dir / "game.out", dir / "game.err");
    ASSERT_GT(game, 0);

    // The dialog's OK once it has the keyboard.
    const std::string id = vl::test::wait_window("^Velmora", env, dir);
    if (!id.empty() && vl::test::wait_focus(id, env, dir)) tool({"xdotool", "key", "Return"}, env, dir);
    const int status = wait_exit(game);
    const std::string err = files::read_text(dir / "game.err").value_or("");
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("Velmora+: The save file " + save.string() +
                       " could not be read (Is a directory), so the game was not started and the file is left as it "
                       "is. Make it readable, or name another file with --save.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("no save yet"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(save));
    EXPECT_TRUE(fs::exists(save / "inside"));
    EXPECT_FALSE(fs::exists(folder / "settings.json"));
    EXPECT_FALSE(fs::exists(folder / "recordings"));
}

#endif

}  // namespace
}  // namespace vl::game
