/*
 * Runs programs on a private X server and drives them from outside through command-line tools. A
 * test starts the server, passes its display in the environment of every process it spawns, and
 * then polls: window searches and focus checks each run a tool to its end and read its output from
 * a file. Spawned processes get a filtered environment and a closed set of descriptors, and
 * wait_exit reaps them. Captured window dumps are checked once on reading, then sampled pixel by
 * pixel.
 */
#include "support/x_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

#include "common/files.hpp"

extern char** environ;

namespace vl::test {

namespace fs = std::filesystem;

// The condition is asked before the clock is looked at, so it runs at least once even with a zero
// limit, and once more after the last sleep. A slow condition can overrun the limit, as it is not
// interrupted.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds within) {
    for (const auto until = std::chrono::steady_clock::now() + within;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    // Leaving here keeps pid_ at -1, so started() is false and the destructor does nothing.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // Servers that pick their display at the same moment can both take one number (tests run in parallel):
    // one start at a time, until the server has reported the display it took.
    const fs::path lock_file = fs::temp_directory_path() / "velmora-tests-xvfb.lock";
    // Close-on-exec matters for the lock too: it belongs to the open file, and a copy left in the
    // server would hold it for the server's whole life. If the file cannot be opened, the start
    // goes ahead without the lock.
    const int lock = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock >= 0) flock(lock, LOCK_EX);
    // -noreset: a server left without clients (one program gone, the one it restarted not connected yet)
    // would otherwise reset and refuse the newcomer's connection for a moment. -r: no key repeat, or a key a
    // test holds while a loaded machine lags would come again (as a release and a press) to the program.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset", "-r"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server gets the pipe's writing end as its descriptor 3 (a dup2 onto itself, when it is 3 already,
    // clears its close-on-exec) and nothing else beside 0, 1 and 2.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With this copy of the writing end still open, the read below would never see the end of the
    // pipe if the server died before reporting.
    close(fds[1]);
    if (pid_ > 0) {
        // The server writes its display number once it accepts connections.
        char ch;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n') display_ += ch;
    }
    close(fds[0]);
    // Closing the descriptor releases the lock, by now after the display number has been read or
    // the server has given up.
    if (lock >= 0) close(lock);
}

Xvfb::~Xvfb() {
    // A pid of -1 must not reach kill(), where it means every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

std::vector<std::string> program_env(const Xvfb& x, const fs::path& home) {
    return {x.display(), "HOME=" + home.string(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
            "XDG_DATA_HOME=" + (home / ".local/share").string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
}

namespace {

// Starts argv with the environment spawn gives, its standard streams set up by `streams`.
pid_t spawn_with(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                 const std::function<void(posix_spawn_file_actions_t&)>& streams) {
    std::vector<std::string> argv_text(args);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        bool replaced = false;
        // The prefix compared includes the equals sign, so "HOME=" does not also remove a variable
        // such as HOMEPAGE. Each extra entry must therefore have the form NAME=value; without the
        // sign the prefix is empty and matches everything.
        for (const std::string& x : extra) replaced |= v.starts_with(x.substr(0, x.find('=') + 1));
        if (!replaced && !v.starts_with("VL_") && !v.starts_with("QT_QPA_PLATFORM=")) env_text.emplace_back(v);
    }
    // The extras skip the filter above, so a test can still pass a VL_ variable on purpose.
    for (const std::string& x : extra) env_text.push_back(x);
    // Pointers are taken only once env_text is complete, since a growing vector moves its strings
    // and short ones hold their text inside themselves.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The streams are set up before the closing of 3 and up, because the descriptor to be
    // duplicated is usually one of those.
    streams(actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stream_to(posix_spawn_file_actions_t& actions, int fd, const fs::path& path) {
    if (path.empty()) posix_spawn_file_actions_addclose(&actions, fd);
    else posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra, const fs::path& out,
            const fs::path& err) {
    return spawn_with(args, extra, [&](posix_spawn_file_actions_t& actions) {
        stream_to(actions, 1, out);
        stream_to(actions, 2, err);
    });
}

// The caller's own copy of `out` stays open. With a pipe, the caller has to close it before
// reading to the end, or the end never comes.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra, int out,
            const fs::path& err) {
    return spawn_with(args, extra, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        stream_to(actions, 2, err);
    });
}

// Polls every 50 ms, 20 times a second, so 90 seconds are 1800 tries. pid must be a child that
// really started: -1 has a special meaning to both waitpid and kill. The killed child is waited
// for as well, so it does not stay behind as a zombie.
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

// The output files have fixed names and are emptied by each run, so two tools must not run at once
// in the same folder. A result of -1 means either that the tool did not start, leaving *out
// untouched, or that a signal ended it.
int tool(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir,
         std::string* out) {
    const pid_t pid = spawn(args, env, dir / "tool.out", dir / "tool.err");
    if (pid < 0) return -1;
    const int status = wait_exit(pid);
    if (out) *out = files::read_text(dir / "tool.out").value_or("");
    return status;
}

std::vector<std::string> visible_windows(const std::vector<std::string>& search, const std::vector<std::string>& env,
                                         const fs::path& dir) {
    std::vector<std::string> args = {"xdotool", "search", "--onlyvisible"};
    args.insert(args.end(), search.begin(), search.end());
    std::string ids;
    std::vector<std::string> out;
    if (tool(args, env, dir, &ids) != 0) return out;
    // One id per line: "12\n34\n" gives "12" and "34". Empty lines are skipped, and text without a
    // closing newline is not taken.
    for (size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at) out.push_back(ids.substr(at, end - at));
    return out;
}

std::string wait_window(const std::string& name, const std::vector<std::string>& env, const fs::path& dir) {
    std::string id;
    wait_until([&] {
        const std::vector<std::string> found = visible_windows({"--name", name}, env, dir);
        if (!found.empty()) id = found.front();
        return !id.empty();
    });
    return id;
}

// The ids are compared as text, so window must be written as the tool prints it, like the ids from
// wait_window.
bool wait_focus(const std::string& window, const std::vector<std::string>& env, const fs::path& dir) {
    return wait_until([&] {
        std::string focused;
        return tool({"xdotool", "getwindowfocus"}, env, dir, &focused) == 0 &&
               focused.substr(0, focused.find('\n')) == window;
    });
}

bool use_menu(const std::string& window, uint32_t bar, int right, const std::vector<std::string>& keys,
              const std::vector<std::string>& env, const fs::path& dir) {
    auto windows = [&] { return visible_windows({"--class", "velmora"}, env, dir); };
    // Taken before the click; a list made afterwards could already hold the menu, which would then
    // never count as new.
    std::vector<std::string> known = windows();
    // A new window of the program: the menu the last step opened.
    auto popup = [&] {
        std::string found;
        wait_until([&] {
            const std::vector<std::string> now = windows();
            const auto it = std::find_if(now.begin(), now.end(), [&](const std::string& w) {
                return std::find(known.begin(), known.end(), w) == known.end();
            });
            if (it != now.end()) found = *it;
            return !found.empty();
        });
        // Remembering each menu keeps it from being mistaken for the next one while it is still on
        // screen.
        known.push_back(found);
        return !found.empty();
    };
    // The click goes 12 pixels from the window's left edge, halfway down the bar: a bar 24 high is
    // hit at y = 12.
    if (tool({"xdotool", "mousemove", "--window", window, "12", std::to_string(bar / 2), "click", "1"}, env, dir) != 0 ||
        !popup())
        return false;
    // Each key waits for its menu to appear, as a second one sent too early could be lost on a
    // slow machine.
    for (int i = 0; i < right; ++i)
        if (tool({"xdotool", "key", "Right"}, env, dir) != 0 || !popup()) return false;
    std::vector<std::string> args = {"xdotool", "key", "--delay", "200"};
    args.insert(args.end(), keys.begin(), keys.end());
    return tool(args, env, dir) == 0;
}

namespace {

// Each char goes through uint8_t first, because a signed char of 0x80 or more would otherwise fill
// the higher bits with ones. The caller makes sure that four bytes are there.
uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

}  // namespace

// Pixels are 4 bytes apart and rows stride bytes apart, so with a stride of 3200 pixel (2, 1) is
// 3208 bytes in. Low byte first, the bytes 10 20 30 (hex) make 0x302010, which is red 0x30, green
// 0x20, blue 0x10. x and y must lie inside the capture, as they are not checked here.
std::array<uint8_t, 3> Capture::rgb(uint32_t x, uint32_t y) const {
    const size_t at = pixels + size_t(y) * stride + size_t(x) * 4;
    const uint32_t v = lsb ? uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                 uint32_t(uint8_t(bytes[at + 2])) << 16
                           : be32(bytes, at);
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::optional<Capture> read_xwd(const fs::path& p) {
    Capture c;
    c.bytes = files::read_text(p).value_or("");
    // The header's fixed fields fill 100 bytes, so the reads below stay inside. An unreadable file
    // arrives as empty text and ends here too.
    if (c.bytes.size() < 100) return std::nullopt;
    const uint32_t header = be32(c.bytes, 0);
    c.width = be32(c.bytes, 16);
    c.height = be32(c.bytes, 20);
    c.lsb = be32(c.bytes, 28) == 0;
    // Only 32 bits per pixel are accepted, since rgb() steps by 4 bytes.
    if (be32(c.bytes, 44) != 32) return std::nullopt;
    c.stride = be32(c.bytes, 48);
    // The header size at offset 0 includes the window's name, and the colour table of 12-byte
    // entries follows: a header of 107 bytes and 256 colours put the pixels at 3179.
    c.pixels = size_t(header) + size_t(be32(c.bytes, 76)) * 12;
    // A capture cut short is refused here, which is what lets rgb() index the rows without checks
    // of its own.
    if (c.bytes.size() < c.pixels + c.stride * c.height) return std::nullopt;
    return c;
}

}  // namespace vl::test
