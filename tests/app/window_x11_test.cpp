// The real program end to end under a virtual X server: its window captured through the server, a bound
// key and a click on the bottom screen sent through the server and found in the run recording, and Ctrl+Q
// ending it with the settings and the save written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/files.hpp"
#include "support/env_guard.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"

extern char** environ;

namespace vl::game {
namespace {

namespace fs = std::filesystem;

#ifdef VL_VELMORA_EXE

// Starts argv with stdout and stderr into files; the environment is this process's plus `extra`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra, const fs::path& out,
            const fs::path& err) {
    std::vector<std::string> argv_text(args);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        bool replaced = false;
        for (const std::string& x : extra) replaced |= v.starts_with(x.substr(0, x.find('=') + 1));
        if (!replaced && !v.starts_with("VL_") && !v.starts_with("QT_QPA_PLATFORM=")) env_text.emplace_back(v);
    }
    for (const std::string& x : extra) env_text.push_back(x);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_exit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
}

int tool(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir,
         std::string* out = nullptr) {
    const pid_t pid = spawn(args, env, dir / "tool.out", dir / "tool.err");
    if (pid < 0) return -1;
    const int status = wait_exit(pid, 30);
    if (out) *out = files::read_text(dir / "tool.out").value_or("");
    return status;
}

uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// An xwd capture of a 24- or 32-bit TrueColor window: width, height and the RGB of a pixel.
struct Capture {
    uint32_t width = 0, height = 0;
    std::array<uint8_t, 3> rgb(uint32_t x, uint32_t y) const {
        const size_t at = pixels + size_t(y) * stride + size_t(x) * 4;
        const uint32_t v = lsb ? uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                     uint32_t(uint8_t(bytes[at + 2])) << 16
                               : be32(bytes, at);
        return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    }
    std::string bytes;
    size_t pixels = 0, stride = 0;
    bool lsb = true;
};

std::optional<Capture> read_xwd(const fs::path& p) {
    Capture c;
    c.bytes = files::read_text(p).value_or("");
    if (c.bytes.size() < 100) return std::nullopt;
    const uint32_t header = be32(c.bytes, 0);
    c.width = be32(c.bytes, 16);
    c.height = be32(c.bytes, 20);
    c.lsb = be32(c.bytes, 28) == 0;
    if (be32(c.bytes, 44) != 32) return std::nullopt;
    c.stride = be32(c.bytes, 48);
    c.pixels = size_t(header) + size_t(be32(c.bytes, 76)) * 12;
    if (c.bytes.size() < c.pixels + c.stride * c.height) return std::nullopt;
    return c;
}

TEST(WindowX11, PictureKeysTouchAndQuitThroughTheXServer) {
    vl::test::TempDir tmp;
    const fs::path dir = tmp.path();
    // A virtual server on a display number it picks itself.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> xargs = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24",
                                      "-nolisten", "tcp"};
    std::vector<char*> xv;
    for (auto& a : xargs) xv.push_back(a.data());
    xv.push_back(nullptr);
    pid_t xvfb = -1;
    if (posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, xv.data(), environ) != 0) GTEST_SKIP() << "no Xvfb";
    close(fds[1]);
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    const std::string display = "DISPLAY=:" + number;
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop_x{xvfb};

    vl::test::PacedGame paced;
    const fs::path home = dir / "home";
    const fs::path folder = home / ".local/share/Velmora+";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << R"({"keep_recordings": true})";
    const std::vector<std::string> env = {display, "HOME=" + home.string(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                                          "XDG_DATA_HOME=" + (home / ".local/share").string()};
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

#endif

}  // namespace
}  // namespace vl::game
