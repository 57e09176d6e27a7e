// The real program end to end under a virtual X server: its window captured through the server, a bound
// key and a click on the bottom screen sent through the server and found in the run recording, and Ctrl+Q
// ending it with the settings and the save written.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/files.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using vl::test::read_xwd;
using vl::test::spawn;
using vl::test::tool;
using vl::test::wait_exit;

#ifdef VL_VELMORA_EXE

TEST(WindowX11, PictureKeysTouchAndQuitThroughTheXServer) {
    vl::test::TempDir tmp;
    const fs::path dir = tmp.path();
    vl::test::Xvfb x;
    if (!x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.ok());
    const std::string display = x.display();

    vl::test::PacedGame paced;
    const fs::path home = dir / "home";
    const fs::path folder = home / ".local/share/Velmora+";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << R"({"keep_recordings": true})";
    // No session bus: the D-Bus library would otherwise fork to start one, which can hang a sanitised program.
    const std::vector<std::string> env = {display, "HOME=" + home.string(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                                          "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    const pid_t game = spawn({VL_VELMORA_EXE, paced.content().string(), "--mute", "--scale", "1"}, env,
                             dir / "game.out", dir / "game.err");
    ASSERT_GT(game, 0);

    std::string id;
    ASSERT_EQ(tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Velmora"}, env, dir, &id), 0);
    id = id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // passes arrive and are drawn

    ASSERT_EQ(tool({"xwd", "-id", id, "-silent", "-out", (dir / "shot.xwd").string()}, env, dir), 0);
    const auto shot = read_xwd(dir / "shot.xwd");
    ASSERT_TRUE(shot);
    // The menu bar sits above the picture of 384 x 256.
    EXPECT_EQ(shot->width, 384u);
    ASSERT_GT(shot->height, 256u);
    const uint32_t bar = shot->height - 256;
    EXPECT_LT(bar, 64u);
    // The synthetic game never turns its displays on, and a DS display that is off shows white: both
    // screens fill the picture edge to edge (the letterbox margins would be black).
    for (auto [x, y] : {std::pair{0u, 0u}, {383u, 0u}, {0u, 255u}, {383u, 255u}, {191u, 128u}, {192u, 128u}})
        EXPECT_EQ(shot->rgb(x, bar + y), (std::array<uint8_t, 3>{255, 255, 255})) << x << "," << y;

    // A (bound to "x") held, then a click on the bottom screen at (300, 100) of the picture: DS (155, 108). Each is held
    // for a second: a press and release that both land between two turns of a loaded machine are never seen.
    EXPECT_EQ(tool({"xdotool", "windowfocus", "--sync", id, "keydown", "x", "sleep", "1", "keyup", "x"}, env, dir), 0);
    EXPECT_EQ(tool({"xdotool", "mousemove", "--window", id, "300", std::to_string(100 + bar), "mousedown", "1", "sleep",
                    "1", "mouseup", "1"},
                   env, dir),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tool({"xdotool", "key", "--window", id, "ctrl+q"}, env, dir), 0);
    const int status = wait_exit(game, 30);
    const std::string err = files::read_text(dir / "game.err").value_or("");
    EXPECT_EQ(status, 0) << err;

    EXPECT_TRUE(fs::exists(folder / "settings.json"));
    EXPECT_NE(files::read_text(folder / "settings.json").value_or("").find("\"keep_recordings\": true"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(fs::canonical(paced.content()).parent_path() / "saves" / "velmora.sav")) << err;
    std::string events;
    for (const auto& run : fs::directory_iterator(folder / "recordings"))
        events += files::read_text(run.path() / "events.txt").value_or("");
    EXPECT_NE(events.find(" keys 1\n"), std::string::npos) << events;
    EXPECT_NE(events.find(" touch 155 108\n"), std::string::npos) << events;
}

// A saved window size no screen can show (100000 points, 1e12 points) gives a window that fits the screen,
// and the size written back at the quit is the one the window had.
TEST(WindowX11, ASavedSizeBeyondTheScreenIsFittedToIt) {
    vl::test::TempDir tmp;
    const fs::path dir = tmp.path();
    vl::test::Xvfb x("800x600x24");
    if (!x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.ok());
    vl::test::PacedGame paced;
    const fs::path home = dir / "home";
    const fs::path folder = home / ".local/share/Velmora+";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << R"({"window_width": 100000, "window_height": 1e12})";
    const std::vector<std::string> env = {x.display(), "HOME=" + home.string(), "SDL_AUDIODRIVER=dummy",
                                          "ASAN_OPTIONS=detect_leaks=0",
                                          "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    const pid_t game = spawn({VL_VELMORA_EXE, paced.content().string(), "--mute", "--no-record"}, env, dir / "game.out",
                             dir / "game.err");
    ASSERT_GT(game, 0);

    std::string id;
    ASSERT_EQ(tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Velmora"}, env, dir, &id), 0);
    id = id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(tool({"xwd", "-id", id, "-silent", "-out", (dir / "shot.xwd").string()}, env, dir), 0);
    const auto shot = read_xwd(dir / "shot.xwd");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 800u);
    EXPECT_EQ(shot->height, 600u);

    EXPECT_EQ(tool({"xdotool", "windowfocus", "--sync", id, "key", "ctrl+q"}, env, dir), 0);
    const int status = wait_exit(game, 30);
    const std::string err = files::read_text(dir / "game.err").value_or("");
    EXPECT_EQ(status, 0) << err;
    const std::string settings = files::read_text(folder / "settings.json").value_or("");
    EXPECT_NE(settings.find("\"window_width\": 800.0"), std::string::npos) << settings;
    const size_t at = settings.find("\"window_height\": ");
    ASSERT_NE(at, std::string::npos) << settings;
    const double height = std::stod(settings.substr(at + 17));
    EXPECT_GT(height, 500.0) << settings;
    EXPECT_LT(height, 600.0) << settings;  // the menu bar takes the rest
}

#endif

}  // namespace
}  // namespace vl::game
