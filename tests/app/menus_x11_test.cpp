// The menu bar of the real program under a virtual X server, driven with the mouse and the keyboard
// through the server: the translation switched off and on again restarts the program each time, into an
// untranslated and then a translated game; a save import through the file dialog restarts it with the
// imported save in place; what the desktop's opener did not open is told with its path; the opener gets no
// descriptor of the program's but 0, 1 and 2.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "common/files.hpp"
#include "support/cartridge_files.hpp"
#include "support/descriptors.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"
#include "support/x_session.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;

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
        env = vl::test::program_env(x, home);
    }
    ~Session() {
        for (pid_t p : pids) kill(p, SIGKILL);
        // Programs of this session that never showed a window (their environment names this home folder).
        const std::string mine = "HOME=" + home.string();
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string env_text = files::read_text(e.path() / "environ").value_or("");
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec).filename() != "velmora" || ec) continue;
            for (size_t at = 0; at < env_text.size(); at = env_text.find('\0', at) + 1) {
                if (env_text.compare(at, mine.size() + 1, mine + '\0') == 0) {
                    kill(pid_t(std::stol(e.path().filename().string())), SIGKILL);
                    break;
                }
                if (env_text.find('\0', at) == std::string::npos) break;
            }
        }
    }

    std::string err() const { return files::read_text(dir / "game.err").value_or(""); }

    // The program started over the session's game, with its window and the window's menu bar once they show
    // (a bar of 0 when they never do).
    struct Game {
        pid_t pid = -1;
        std::string window;
        uint32_t bar = 0;
    };
    Game start_game() {
        Game g;
        g.pid = vl::test::spawn({VL_VELMORA_EXE, paced.content().string(), "--mute", "--scale", "1"}, env,
                                dir / "game.out", dir / "game.err");
        if (g.pid <= 0) return g;
        pids.push_back(g.pid);
        g.window = window();
        if (!g.window.empty()) g.bar = bar(g.window);
        return g;
    }

    // For a failure's message: the program's output, its windows and the programs still running.
    std::string diag() {
        std::string out = err() + "\nwindows:";
        for (const std::string& w : windows()) {
            std::string name, pid;
            vl::test::tool({"xdotool", "getwindowname", w}, env, dir, &name);
            vl::test::tool({"xdotool", "getwindowpid", w}, env, dir, &pid);
            out += " [" + w + " pid " + pid.substr(0, pid.find('\n')) + " " + name.substr(0, name.find('\n')) + "]";
        }
        out += "\nprograms:";
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::error_code ec;
            const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
            if (!ec && exe.filename() == "velmora") {
                const std::string stat = files::read_text(e.path() / "stat").value_or("");
                out += fmt::format(" {}", stat.substr(0, stat.find(' ', stat.rfind(')') + 2)));
            }
        }
        return out;
    }

    // The visible window of a program other than `old` (the server may give a new program's window the
    // number of the last one's); empty when none came. Its program joins `pids`.
    std::string window(pid_t old = -1) {
        std::string id;
        vl::test::wait_until([&] {
            const std::vector<std::string> found = vl::test::visible_windows({"--name", "^Velmora"}, env, dir);
            std::string pid;
            if (found.empty() || vl::test::tool({"xdotool", "getwindowpid", found.front()}, env, dir, &pid) != 0 ||
                pid.empty() || pid_t(std::stol(pid)) == old)
                return false;
            pids.push_back(pid_t(std::stol(pid)));
            id = found.front();
            return true;
        });
        return id;
    }

    // The height of the menu bar above the picture of a window at scale 1.
    uint32_t bar(const std::string& id) {
        if (vl::test::tool({"xwd", "-id", id, "-silent", "-out", (dir / "shot.xwd").string()}, env, dir) != 0) return 0;
        const auto shot = vl::test::read_xwd(dir / "shot.xwd");
        return shot && shot->height > 256 ? shot->height - 256 : 0;
    }

    // The visible top-level windows of the program (its main window and any open menu or dialog).
    std::vector<std::string> windows() { return vl::test::visible_windows({"--class", "velmora"}, env, dir); }

    bool menu(const std::string& id, uint32_t bar, int right, const std::vector<std::string>& keys) {
        return vl::test::use_menu(id, bar, right, keys, env, dir);
    }

    // Waits for the dialog of this title (a pattern) to show and take the keyboard, then types the keys in it.
    bool in_dialog(const std::string& title, const std::vector<std::string>& keys) {
        const std::string dialog = vl::test::wait_window(title, env, dir);
        if (dialog.empty() || !vl::test::wait_focus(dialog, env, dir)) return false;
        std::vector<std::string> args = {"xdotool"};
        args.insert(args.end(), keys.begin(), keys.end());
        return vl::test::tool(args, env, dir) == 0;
    }

    // Waits until a program that is not a child of this process has ended (a zombie has).
    static bool gone(pid_t pid) {
        return vl::test::wait_until([pid] {
            if (kill(pid, 0) != 0) return true;
            const std::string stat = files::read_text(fmt::format("/proc/{}/stat", pid)).value_or("");
            const size_t paren = stat.rfind(')');
            return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
        });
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

    auto [first, id, bar] = s.start_game();
    ASSERT_GT(bar, 0u) << s.diag();
    const std::vector<std::string> english = {"Down", "Down", "Down", "Down", "Return"};  // Game > English

    // Off: this program stops (status 0) and the next one runs the game untranslated.
    ASSERT_TRUE(s.menu(id, bar, 1, english));
    EXPECT_EQ(vl::test::wait_exit(first), 0) << s.err();
    id = s.window(first);
    ASSERT_FALSE(id.empty()) << s.diag();
    EXPECT_NE(files::read_text(s.folder / "settings.json").value_or("").find("\"english\": false"), std::string::npos);

    // On again: the program after it is translated again, although the one before ran with VL_NO_PATCH.
    const pid_t second = s.pids.back();
    ASSERT_TRUE(s.menu(id, bar, 1, english));
    EXPECT_TRUE(Session::gone(second));
    id = s.window(second);
    ASSERT_FALSE(id.empty()) << s.diag();
    const pid_t third = s.pids.back();
    ASSERT_TRUE(s.menu(id, bar, 0, {"Down", "Return"}));  // Velmora+ > Quit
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

TEST(MenusX11, ASaveImportRestartsWithTheImportedSaveInPlace) {
    Session s;
    if (!s.x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(s.x.ok());
    const fs::path save = fs::canonical(s.paced.content()).parent_path() / "saves" / "velmora.sav";
    fs::create_directories(save.parent_path());
    const std::vector<uint8_t> old_save(0x80000, 0x11);
    ASSERT_TRUE(files::write(save, old_save));
    // A DeSmuME save: the game's bytes, then its footer with the marker at the end.
    std::vector<uint8_t> imported(0x80000);
    for (size_t i = 0; i < imported.size(); ++i) imported[i] = uint8_t(i * 7 + 3);
    std::vector<uint8_t> dsv = imported;
    dsv.resize(dsv.size() + 122 - 16, 0);
    for (char c : std::string_view("|-DESMUME SAVE-|")) dsv.push_back(uint8_t(c));
    const fs::path chosen = s.dir / "from desmume.dsv";
    ASSERT_TRUE(files::write(chosen, dsv));

    auto [first, id, bar] = s.start_game();
    ASSERT_GT(bar, 0u) << s.diag();

    // Game > Import Save…, the file typed into the file dialog, and OK to the question.
    ASSERT_TRUE(s.menu(id, bar, 1, {"Down", "Down", "Return"}));
    ASSERT_TRUE(s.in_dialog("^Import a Velmora\\+ save$", {"type", "--delay", "20", chosen.string()})) << s.diag();
    ASSERT_EQ(vl::test::tool({"xdotool", "key", "Return"}, s.env, s.dir), 0);
    ASSERT_TRUE(s.in_dialog("^Import save$", {"key", "Return"})) << s.diag();

    EXPECT_EQ(vl::test::wait_exit(first), 0) << s.err();
    // The old save (as the first run last wrote it: its frame byte moves) is kept beside it.
    auto backup = files::read(save.parent_path() / "velmora.sav.bak").value_or(std::vector<uint8_t>{});
    ASSERT_EQ(backup.size(), old_save.size());
    backup[vl::test::PacedGame::save_offset] = 0x11;
    EXPECT_TRUE(backup == old_save);
    id = s.window(first);
    ASSERT_FALSE(id.empty()) << s.diag();
    const pid_t second = s.pids.back();

    // The next run started from the imported save, whole: its recording keeps the save it started with (the
    // save file itself is the game's again from its first frame on).
    const std::string err = s.err();
    const std::string recording_line = "recording this session: ";
    const size_t at = err.rfind(recording_line);
    ASSERT_NE(at, std::string::npos) << err;
    const fs::path start_save =
        fs::path(err.substr(at + recording_line.size(), err.find('\n', at) - at - recording_line.size())) / "start.sav";
    EXPECT_EQ(files::read(start_save).value_or(std::vector<uint8_t>{}), imported);
    // It runs the game on that save: the game's writes reach the file (every 2 s while it changes).
    std::error_code ec;
    const auto started = fs::last_write_time(start_save, ec);
    ASSERT_FALSE(ec) << start_save;
    ASSERT_TRUE(vl::test::wait_until([&] { return fs::last_write_time(save, ec) > started && !ec; })) << s.diag();
    ASSERT_TRUE(s.menu(id, bar, 0, {"Down", "Return"}));  // Velmora+ > Quit
    EXPECT_TRUE(Session::gone(second));

    // What it wrote at its end is that save, but for the byte the game writes every frame.
    auto written = files::read(save).value_or(std::vector<uint8_t>{});
    ASSERT_EQ(written.size(), imported.size()) << s.err();
    written[vl::test::PacedGame::save_offset] = imported[vl::test::PacedGame::save_offset];
    EXPECT_TRUE(written == imported);
    EXPECT_NE(s.err().find("battery save: " + save.string()), s.err().rfind("battery save: " + save.string()))
        << s.err();
}

// With no opener on the PATH, or with one that fails as xdg-open does when nothing handles the file (status
// 4), Help > Third-Party Notices and Game > Show Game Folder each say so in a dialog that names the path.
TEST(MenusX11, WhatTheOpenerDidNotOpenIsToldWithItsPath) {
    struct Case {
        const char* name;
        bool opener;  // a failing xdg-open on the PATH
        std::string reason;
    };
    for (const Case& c : {Case{"no opener", false, "xdg-open could not be started (No such file or directory)"},
                          Case{"failing opener", true, "xdg-open failed (exit status 4)"}}) {
        SCOPED_TRACE(c.name);
        Session s;
        if (!s.x.started()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(s.x.ok());
        const fs::path bin = s.dir / "bin";
        fs::create_directories(bin);
        if (c.opener) {
            std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.args\"\nexit 4\n";
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        }
        s.env.push_back("PATH=" + bin.string());

        auto [game, id, bar] = s.start_game();
        ASSERT_GT(bar, 0u) << s.diag();
        const fs::path notices = fs::canonical(VL_VELMORA_EXE).parent_path() / "THIRD_PARTY_NOTICES.txt";
        struct Step {
            int right;
            std::vector<std::string> keys;
            std::string title;
            fs::path path;
        };
        for (const Step& step :
             {Step{5, {"Down", "Return"}, "Third-Party Notices", notices},
              Step{1, {"Down", "Down", "Down", "Down", "Down", "Down", "Return"}, "Show Game Folder", s.folder}}) {
            ASSERT_TRUE(s.menu(id, bar, step.right, step.keys));
            ASSERT_TRUE(s.in_dialog("^" + step.title + "$", {"key", "Return"})) << s.diag();
            EXPECT_NE(s.err().find(step.title + ": " + c.reason + ". Open it by hand:\n" + step.path.string() + "\n"),
                      std::string::npos)
                << s.err();
            ASSERT_TRUE(vl::test::wait_until([&] { return s.windows().size() == 1; })) << s.diag();
        }
        if (c.opener) {
            EXPECT_EQ(files::read_text(bin / "xdg-open.args").value_or(""),
                      notices.string() + "\n" + s.folder.string() + "\n");
        }
        ASSERT_TRUE(s.menu(id, bar, 0, {"Down", "Return"}));  // Velmora+ > Quit
        EXPECT_EQ(vl::test::wait_exit(game), 0) << s.err();
    }
}

// The opener that Help > Third-Party Notices and Game > Show Game Folder start holds what it holds when
// started with only 0, 1 and 2 open: not the run recording's events.txt, which the program keeps open, nor
// anything else the program or its libraries hold.
TEST(MenusX11, TheOpenerInheritsOnlyTheStandardDescriptors) {
    Session s;
    if (!s.x.started()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(s.x.ok());
    const fs::path bin = s.dir / "bin";
    fs::create_directories(bin);
    const fs::path opener = bin / "xdg-open";
    vl::test::write_descriptor_lister(opener);
    ASSERT_EQ(vl::test::run_tool({opener.string()}), 0);
    const std::optional<std::string> alone = vl::test::take_descriptor_list(opener);
    ASSERT_TRUE(alone);
    s.env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");

    auto [game, id, bar] = s.start_game();
    ASSERT_GT(bar, 0u) << s.diag();
    // The recording is open from before the window shows.
    ASSERT_NE(s.err().find("recording this session: "), std::string::npos) << s.err();
    struct Step {
        const char* title;
        int right;
        std::vector<std::string> keys;
    };
    for (const Step& step : {Step{"Third-Party Notices", 5, {"Down", "Return"}},
                             Step{"Show Game Folder", 1, {"Down", "Down", "Down", "Down", "Down", "Down", "Return"}}}) {
        SCOPED_TRACE(step.title);
        ASSERT_TRUE(s.menu(id, bar, step.right, step.keys));
        std::optional<std::string> list;
        ASSERT_TRUE(vl::test::wait_until([&] { return (list = vl::test::take_descriptor_list(opener)).has_value(); }))
            << s.diag();
        EXPECT_EQ(*list, *alone);
        ASSERT_TRUE(vl::test::wait_until([&] { return s.windows().size() == 1; })) << s.diag();
    }
    ASSERT_TRUE(s.menu(id, bar, 0, {"Down", "Return"}));  // Velmora+ > Quit
    EXPECT_EQ(vl::test::wait_exit(game), 0) << s.err();
}

#endif

}  // namespace
}  // namespace vl::game
