// The real program end to end under a virtual X server: its window captured through the server, a bound
// key and a click on the bottom screen sent through the server and found in the run recording, and Ctrl+Q
// ending it with the settings and the save written; and the picture drawn without OpenGL when the server's
// OpenGL runs on the CPU, a new frame in every capture.

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/files.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using vl::test::program_env;
using vl::test::read_xwd;
using vl::test::spawn;
using vl::test::tool;
using vl::test::wait_exit;
using vl::test::wait_until;
using vl::test::wait_window;

#ifdef VL_VELMORA_EXE

// The DS keys held on the keyboard, in the order the run recording saw them change.
std::vector<std::string> key_changes(const std::string& events) {
    std::vector<std::string> out;
    for (size_t at = events.find(" keys "); at != std::string::npos; at = events.find(" keys ", at + 1))
        out.push_back(events.substr(at + 6, events.find('\n', at) - at - 6));
    return out;
}

// The program over a synthetic game at scale 1 on its own virtual server, with its recordings kept.
struct Session {
    vl::test::TempDir tmp;
    fs::path dir = tmp.path();
    vl::test::Xvfb x;
    vl::test::PacedGame paced;
    fs::path home = dir / "home";
    fs::path folder = home / ".local/share/Velmora+";
    std::vector<std::string> env = program_env(x, home);
    pid_t game = -1;
    std::string id;  // its window

    // Starts the program and waits for its window; false when either fails.
    bool start() {
        fs::create_directories(folder);
        std::ofstream(folder / "settings.json") << R"({"keep_recordings": true})";
        game = spawn({VL_VELMORA_EXE, paced.content().string(), "--mute", "--scale", "1"}, env, dir / "game.out",
                     dir / "game.err");
        if (game <= 0) return false;
        id = wait_window("^Velmora", env, dir);
        return !id.empty();
    }
    ~Session() {
        if (game > 0) wait_exit(game, 0);  // ends it when a test stopped early
    }
    // The program's exit status (see wait_exit).
    int wait(int seconds = int(vl::test::patience.count())) {
        const int status = wait_exit(game, seconds);
        game = -1;
        return status;
    }
    int xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return tool(args, env, dir);
    }
    std::string err() const { return files::read_text(dir / "game.err").value_or(""); }
    // Waits until the program shows this many visible top-level windows (its main window, an open menu, a
    // dialog).
    bool windows(size_t n) {
        return wait_until([&] { return vl::test::visible_windows({"--class", "velmora"}, env, dir).size() == n; });
    }
    // The events of every run's recording.
    std::string events() const {
        std::string out;
        std::error_code ec;
        for (const auto& run : fs::directory_iterator(folder / "recordings", ec))
            out += files::read_text(run.path() / "events.txt").value_or("");
        return out;
    }
    // Waits until the recording holds the text: a press and a release that both land between two turns of a
    // loaded machine would never be seen.
    bool recorded(const std::string& text) {
        return wait_until([&] { return events().find(text) != std::string::npos; });
    }
    bool recorded_key_changes(size_t n) {
        return wait_until([&] { return key_changes(events()).size() >= n; });
    }
    // The window once the game's first pictures are drawn: the synthetic game never turns its displays on,
    // and a DS display that is off shows white. The last capture when that never comes.
    std::optional<vl::test::Capture> drawn_window() {
        std::optional<vl::test::Capture> shot;
        wait_until([&] {
            if (tool({"xwd", "-id", id, "-silent", "-out", (dir / "shot.xwd").string()}, env, dir) == 0)
                shot = read_xwd(dir / "shot.xwd");
            return shot && shot->height > 256 &&
                   shot->rgb(0, shot->height - 256) == std::array<uint8_t, 3>{255, 255, 255};
        });
        return shot;
    }
};

TEST(WindowX11, PictureKeysTouchAndQuitThroughTheXServer) {
    Session s;
    if (!s.x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(s.x.ok());
    const fs::path& dir = s.dir;
    const fs::path& folder = s.folder;
    const std::vector<std::string>& env = s.env;
    ASSERT_TRUE(s.start()) << s.err();
    const std::string id = s.id;
    const auto shot = s.drawn_window();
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

    // A (bound to "x") held, then a click on the bottom screen at (300, 100) of the picture: DS (155, 108). Each
    // is held until the game has seen it.
    EXPECT_EQ(tool({"xdotool", "windowfocus", "--sync", id, "keydown", "x"}, env, dir), 0);
    EXPECT_TRUE(s.recorded(" keys 1\n"));
    EXPECT_EQ(tool({"xdotool", "keyup", "x"}, env, dir), 0);
    const std::string touch_y = std::to_string(100 + bar);
    EXPECT_EQ(tool({"xdotool", "mousemove", "--window", id, "300", touch_y, "mousedown", "1"}, env, dir), 0);
    EXPECT_TRUE(s.recorded(" touch 155 108\n"));
    EXPECT_EQ(tool({"xdotool", "mouseup", "1"}, env, dir), 0);
    EXPECT_TRUE(s.recorded(" touch -\n"));
    // Through the focused window, as a player types it: a key sent to the window itself fails in xdotool
    // when the window is gone before the key's release is sent.
    EXPECT_EQ(tool({"xdotool", "windowfocus", "--sync", id, "key", "ctrl+q"}, env, dir), 0);
    const int status = s.wait();
    const std::string err = s.err();
    EXPECT_EQ(status, 0) << err;

    EXPECT_TRUE(fs::exists(folder / "settings.json"));
    EXPECT_NE(files::read_text(folder / "settings.json").value_or("").find("\"keep_recordings\": true"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(fs::canonical(s.paced.content()).parent_path() / "saves" / "velmora.sav")) << err;
    const std::string events = s.events();
    EXPECT_NE(events.find(" keys 1\n"), std::string::npos) << events;
    EXPECT_NE(events.find(" touch 155 108\n"), std::string::npos) << events;
}

TEST(WindowX11, AKeyReleasedWhileAMenuADialogOrAnotherProgramHasTheKeyboardIsReleasedInTheGame) {
    Session s;
    if (!s.x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(s.x.ok());
    ASSERT_TRUE(s.start()) << s.err();
    const auto picture = s.drawn_window();
    ASSERT_TRUE(picture && picture->height > 256);
    const std::string bar_middle = std::to_string((picture->height - 256) / 2);
    std::string root;
    ASSERT_EQ(tool({"xdotool", "search", "--maxdepth", "0", "--name", ""}, s.env, s.dir, &root), 0);
    root = root.substr(0, root.find('\n'));

    // A (bound to "x") held in the picture until the game has seen it.
    size_t changes = 0;
    auto hold_x = [&] {
        EXPECT_EQ(s.xdotool({"windowfocus", "--sync", s.id, "keydown", "x"}), 0);
        EXPECT_TRUE(s.recorded_key_changes(++changes));
    };

    // Released while the first menu is open (it has the keyboard); Escape closes it, and a second one, once
    // the menu is gone, gives the keyboard back from the menu bar to the picture.
    hold_x();
    EXPECT_EQ(s.xdotool({"mousemove", "--window", s.id, "12", bar_middle, "click", "1"}), 0);
    ASSERT_TRUE(s.windows(2));
    EXPECT_EQ(s.xdotool({"keyup", "x"}), 0);
    ASSERT_TRUE(s.recorded_key_changes(++changes)) << "released in a menu\n" << s.events();
    EXPECT_EQ(s.xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(s.windows(1));
    EXPECT_EQ(s.xdotool({"key", "Escape"}), 0);

    // Released in the About dialog (Help, the last menu) once it has the keyboard, which Return then closes:
    // the game gets its input again once the dialog is closed.
    hold_x();
    ASSERT_TRUE(vl::test::use_menu(s.id, picture->height - 256, 5, {"Return"}, s.env, s.dir));
    const std::string about = wait_window("^About Velmora", s.env, s.dir);
    ASSERT_FALSE(about.empty());
    ASSERT_TRUE(vl::test::wait_focus(about, s.env, s.dir));
    EXPECT_EQ(s.xdotool({"keyup", "x", "key", "Return"}), 0);
    ASSERT_TRUE(s.windows(1));
    ASSERT_TRUE(s.recorded_key_changes(++changes)) << "released in a dialog\n" << s.events();

    // Released after the keyboard went to another window (the screen's root window, with the pointer off the
    // program's window, which would otherwise still get the keys).
    hold_x();
    EXPECT_EQ(s.xdotool({"mousemove", "700", "500", "windowfocus", "--sync", root, "keyup", "x"}), 0);
    ASSERT_TRUE(s.recorded_key_changes(++changes)) << "released elsewhere\n" << s.events();

    EXPECT_EQ(s.xdotool({"windowfocus", "--sync", s.id, "key", "ctrl+q"}), 0);
    EXPECT_EQ(s.wait(), 0) << s.err();
    const std::string events = s.events();
    EXPECT_EQ(key_changes(events), (std::vector<std::string>{"1", "0", "1", "0", "1", "0"})) << events;
}

// Xvfb's OpenGL is Mesa's renderer on the CPU: the window draws with the raster painter instead and says
// so. A painted game shows its frame count as the bottom screen's
// colour; a window of 700 x 400 shows the picture at 1.5625 times, 600 x 400 between black margins of 50.
TEST(WindowX11, SoftwareOpenGLDrawsEveryFrameWithThePainter) {
    vl::test::TempDir tmp;
    const fs::path dir = tmp.path();
    vl::test::Xvfb x;
    if (!x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(x.ok());

    vl::test::PacedGame paced(true);
    const fs::path home = dir / "home";
    const fs::path folder = home / ".local/share/Velmora+";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << R"({"window_width": 700, "window_height": 400})";
    const std::vector<std::string> env = program_env(x, home);
    const pid_t game = spawn({VL_VELMORA_EXE, paced.content().string(), "--mute", "--no-record"}, env,
                             dir / "game.out", dir / "game.err");
    ASSERT_GT(game, 0);
    auto err = [&] { return files::read_text(dir / "game.err").value_or(""); };

    const std::string id = wait_window("^Velmora", env, dir);
    ASSERT_FALSE(id.empty()) << err();
    const fs::path file = dir / "shot.xwd";
    auto capture = [&] {
        return tool({"xwd", "-id", id, "-silent", "-out", file.string()}, env, dir) == 0 ? read_xwd(file) : std::nullopt;
    };
    const std::array<uint8_t, 3> black{0, 0, 0}, white{255, 255, 255};
    // The colour the bottom screen shows in a capture of the window at its size; black until the first frames,
    // which take a while on a loaded machine.
    auto shown = [&](const std::optional<vl::test::Capture>& cap) {
        return cap && cap->width == 700 && cap->height > 400 ? cap->rgb(649, cap->height - 400) : black;
    };

    // The frame count shown in each of three captures, each taken once the picture has changed: a new frame in
    // every one.
    std::vector<uint32_t> frames;
    std::array<uint8_t, 3> before = black;
    for (int shot = 0; shot < 3; ++shot) {
        SCOPED_TRACE(shot);
        std::optional<vl::test::Capture> cap;
        wait_until([&] {
            cap = capture();
            return shown(cap) != before;
        });
        ASSERT_TRUE(cap);
        ASSERT_EQ(cap->width, 700u);
        ASSERT_GT(cap->height, 400u);
        const uint32_t bar = cap->height - 400;
        const std::array<uint8_t, 3> count = shown(cap);
        for (uint32_t y : {0u, 200u, 399u}) {
            SCOPED_TRACE(y);
            for (uint32_t x : {0u, 49u, 650u, 699u}) EXPECT_EQ(cap->rgb(x, bar + y), black) << x;
            // The top screen (engine B, off) on the left, the bottom one (engine A) on the right, edge to edge.
            for (uint32_t x : {50u, 349u}) EXPECT_EQ(cap->rgb(x, bar + y), white) << x;
            for (uint32_t x : {350u, 649u}) EXPECT_EQ(cap->rgb(x, bar + y), count) << x;
        }
        // Each 5-bit channel was widened to 8 bits; the count's low 15 bits come back.
        auto five = [](uint8_t v) { return uint32_t(std::lround(v * 31.0 / 255.0)); };
        frames.push_back(five(count[0]) | five(count[1]) << 5 | five(count[2]) << 10);
        before = count;
    }
    EXPECT_GT(frames[0], 0u);
    EXPECT_LT(frames[0], frames[1]);
    EXPECT_LT(frames[1], frames[2]);
    EXPECT_NE(err().find("OpenGL for the window runs on the CPU ("), std::string::npos) << err();
    EXPECT_NE(err().find("): the picture is drawn without it\n"), std::string::npos) << err();

    kill(game, SIGTERM);
    EXPECT_EQ(wait_exit(game), 0) << err();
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
    const std::vector<std::string> env = program_env(x, home);
    const pid_t game = spawn({VL_VELMORA_EXE, paced.content().string(), "--mute", "--no-record"}, env, dir / "game.out",
                             dir / "game.err");
    ASSERT_GT(game, 0);

    const std::string id = wait_window("^Velmora", env, dir);
    ASSERT_FALSE(id.empty()) << files::read_text(dir / "game.err").value_or("");
    // The window as it is once the game's first picture is drawn (white: the synthetic game's displays are
    // off) in the middle of its top screen.
    std::optional<vl::test::Capture> shot;
    wait_until([&] {
        if (tool({"xwd", "-id", id, "-silent", "-out", (dir / "shot.xwd").string()}, env, dir) == 0)
            shot = read_xwd(dir / "shot.xwd");
        return shot && shot->rgb(shot->width / 4, shot->height / 2) == std::array<uint8_t, 3>{255, 255, 255};
    });
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 800u);
    EXPECT_EQ(shot->height, 600u);

    EXPECT_EQ(tool({"xdotool", "windowfocus", "--sync", id, "key", "ctrl+q"}, env, dir), 0);
    const int status = wait_exit(game);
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
