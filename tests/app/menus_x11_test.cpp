// The menu bar of the real program under a virtual X server, driven with the mouse and the keyboard
// through the server: the translation switched off and on again restarts the program each time, into an
// untranslated and then a translated game; a save import restarts it with the imported save in place.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "common/files.hpp"
#include "support/cartridge_files.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef VL_VELMORA_EXE

// One program (and the programs it restarts into) on a virtual server, with a home folder of its own.
struct Session {
    vl::test::TempDir tmp;
    fs::path dir = tmp.path();
    vl::test::Xvfb x;
    vl::test::PacedGame paced;
    fs::path home = dir / "home";
    fs::path folder = home / ".local/share/Velmora+";
    std::vector<std::string> env;
    std::vector<pid_t> pids;  // every program seen, ended at the end of the test

    Session() {
        fs::create_directories(folder);
        env = {x.display(), "HOME=" + home.string(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
               "XDG_DATA_HOME=" + (home / ".local/share").string()};
    }
    ~Session() {
        for (pid_t p : pids) kill(p, SIGKILL);
    }

    std::string err() const { return files::read_text(dir / "game.err").value_or(""); }

    // The visible window of a program other than `old` (the server may give a new program's window the
    // number of the last one's); empty after `seconds`. Its program joins `pids`.
    std::string window(pid_t old = -1, int seconds = 60) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
            std::string ids;
            if (vl::test::tool({"xdotool", "search", "--onlyvisible", "--name", "^Velmora"}, env, dir, &ids) != 0)
                continue;
            const std::string id = ids.substr(0, ids.find('\n'));
            std::string pid;
            if (id.empty() || vl::test::tool({"xdotool", "getwindowpid", id}, env, dir, &pid) != 0 || pid.empty())
                continue;
            const auto p = pid_t(std::stol(pid));
            if (p == old) continue;
            pids.push_back(p);
            return id;
        }
        return {};
    }

    // The height of the menu bar above the picture of a window at scale 1.
    uint32_t bar(const std::string& id) {
        if (vl::test::tool({"xwd", "-id", id, "-silent", "-out", (dir / "shot.xwd").string()}, env, dir) != 0) return 0;
        const auto shot = vl::test::read_xwd(dir / "shot.xwd");
        return shot && shot->height > 256 ? shot->height - 256 : 0;
    }

    // The visible top-level windows of the program (its main window and any open menu).
    size_t visible() {
        std::string ids;
        vl::test::tool({"xdotool", "search", "--onlyvisible", "--class", "velmora"}, env, dir, &ids);
        return size_t(std::count(ids.begin(), ids.end(), '\n'));
    }

    // Opens the first menu with a click on its title at the bar's left end, waits for it to show, then types
    // the keys.
    bool menu(const std::string& id, uint32_t bar, const std::vector<std::string>& keys) {
        const size_t before = visible();
        vl::test::tool({"xdotool", "mousemove", "--window", id, "12", std::to_string(bar / 2), "click", "1"}, env, dir);
        bool open = false;
        for (int i = 0; i < 100 && !open; ++i) {
            std::this_thread::sleep_for(100ms);
            open = visible() > before;
        }
        if (!open) return false;
        std::vector<std::string> args = {"xdotool", "key", "--delay", "200"};
        args.insert(args.end(), keys.begin(), keys.end());
        return vl::test::tool(args, env, dir) == 0;
    }

    // Whether a program that is not a child of this process has ended (a zombie has).
    static bool gone(pid_t pid) {
        if (kill(pid, 0) != 0) return true;
        const std::string stat = files::read_text(fmt::format("/proc/{}/stat", pid)).value_or("");
        const size_t paren = stat.rfind(')');
        return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
    }
};

TEST(MenusX11, EnglishOffAndOnRestartsIntoAnUntranslatedThenATranslatedGame) {
    Session s;
    if (!s.x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(s.x.ok());
    // A cartridge file and its translation beside the content folder.
    vl::test::CartridgeFiles cart;
    cart.region("header.bin", 0, vl::test::cart_pattern(0, 0x200))
        .fat(0x400)
        .file(0, "a/first.bin", 0x1000, vl::test::cart_pattern(0x1000, 0x40));
    cart.write(s.paced.folder());
    s.paced.folder().patch_file("fs/a/first.bin", std::vector<uint8_t>{1, 2, 3});

    const pid_t first = vl::test::spawn({VL_VELMORA_EXE, s.paced.content().string(), "--mute", "--scale", "1"}, s.env,
                                        s.dir / "game.out", s.dir / "game.err");
    ASSERT_GT(first, 0);
    s.pids.push_back(first);
    std::string id = s.window();
    ASSERT_FALSE(id.empty()) << s.err();
    const uint32_t bar = s.bar(id);
    ASSERT_GT(bar, 0u);
    const std::vector<std::string> english = {"Right", "Down", "Down", "Down", "Down", "Return"};  // Game > English
    std::this_thread::sleep_for(1s);

    // Off: this program stops (status 0) and the next one runs the game untranslated.
    ASSERT_TRUE(s.menu(id, bar, english));
    EXPECT_EQ(vl::test::wait_exit(first, 30), 0) << s.err();
    id = s.window(first);
    ASSERT_FALSE(id.empty()) << s.err();
    EXPECT_NE(files::read_text(s.folder / "settings.json").value_or("").find("\"english\": false"), std::string::npos);
    std::this_thread::sleep_for(1s);

    // On again: the program after it is translated again, although the one before ran with VL_NO_PATCH.
    const pid_t second = s.pids.back();
    ASSERT_TRUE(s.menu(id, bar, english));
    for (int i = 0; i < 300 && !Session::gone(second); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Session::gone(second));
    id = s.window(second);
    ASSERT_FALSE(id.empty()) << s.err();
    const pid_t third = s.pids.back();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.menu(id, bar, {"Down", "Return"}));  // Velmora+ > Quit
    for (int i = 0; i < 300 && !Session::gone(third); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Session::gone(third));

    // Three starts, of which the first and the third are translated (the patch line comes before the save's).
    const std::string err = s.err();
    std::vector<std::string> starts;
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line == "patch overlay: 1 file(s) replaced: [\"a/first.bin\"]") starts.push_back("patched");
        if (line.starts_with("battery save: ")) starts.push_back("start");
        at = end == std::string::npos ? err.size() : end + 1;
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"patched", "start", "start", "patched", "start"})) << err;
    EXPECT_NE(files::read_text(s.folder / "settings.json").value_or("").find("\"english\": true"), std::string::npos);
}

#endif

}  // namespace
}  // namespace vl::game
