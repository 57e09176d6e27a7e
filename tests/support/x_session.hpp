#pragma once
// Runs of the real program under a virtual X server: the server on a display number it picks itself,
// processes started with an argument vector and their output in files, the X tools (xdotool, xwd) run the
// same way, xwd captures read back as pixels, and waits for what a step needs (a window, the keyboard's
// focus, a menu) that hold on a loaded, shared machine.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vl::test {

// How long one step of a program under test (its start, a window, a dialog, a frame, its end) may take on a
// loaded, shared machine before a test gives up. Only a failing test ever waits this long.
inline constexpr std::chrono::seconds patience{90};

// Asks `done` every 100 ms until it answers true; false when `within` has passed first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds within = patience);

// Xvfb without key repeat on a free display, stopped with the object. started() is false when there is no
// Xvfb to run; ok() also needs the display it reported.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "800x600x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool started() const { return pid_ > 0; }
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    // "DISPLAY=:N", for a child's environment.
    std::string display() const { return "DISPLAY=:" + display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The environment of the program under test on this server: its own home folder, no sound device and no
// session bus (without one the D-Bus library would start one by forking, and a fork of a sanitised, threaded
// program can hang before its exec).
std::vector<std::string> program_env(const Xvfb& x, const std::filesystem::path& home);

// Starts argv with stdout and stderr into files; the environment is this process's without VL_ variables
// and QT_QPA_PLATFORM, plus `extra` (which replaces variables of the same name). It inherits no descriptor
// but 0 (this process's) and the two files; an empty path starts it with that descriptor closed, as a shell's
// "1>&-" does. -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra, const std::filesystem::path& out,
            const std::filesystem::path& err);
// The same with standard output on this process's descriptor `out` (the end of a pipe, say).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra, int out,
            const std::filesystem::path& err);

// The exit status of a child; -1 for a signal, -2 when it had to be killed after `seconds`.
int wait_exit(pid_t pid, int seconds = int(patience.count()));

// Runs a tool to its end (killed after `patience`) with its output in `dir`; its standard output into *out
// when given.
int tool(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::filesystem::path& dir,
         std::string* out = nullptr);

// The ids of the visible windows that `xdotool search --onlyvisible` finds with these arguments, in its order.
// A search fails when a window it looks at goes away meanwhile (a program starting or closing a dialog): that
// finds none, and callers ask again.
std::vector<std::string> visible_windows(const std::vector<std::string>& search, const std::vector<std::string>& env,
                                         const std::filesystem::path& dir);

// Waits for a visible window whose name matches the pattern; its id, empty when none came.
std::string wait_window(const std::string& name, const std::vector<std::string>& env, const std::filesystem::path& dir);

// Waits until the keyboard's focus is on the window (a dialog takes it once it is shown); false when it never
// came. Keys typed before would go to the window that had it.
bool wait_focus(const std::string& window, const std::vector<std::string>& env, const std::filesystem::path& dir);

// Opens the first menu of the program's window with a click on its title at the left end of the menu bar (`bar`
// high), moves `right` menus on (each menu's own window seen before the next key), then types the keys. False
// when a menu did not show.
bool use_menu(const std::string& window, uint32_t bar, int right, const std::vector<std::string>& keys,
              const std::vector<std::string>& env, const std::filesystem::path& dir);

// An xwd capture of a 24- or 32-bit TrueColor window.
struct Capture {
    uint32_t width = 0, height = 0;
    std::array<uint8_t, 3> rgb(uint32_t x, uint32_t y) const;
    std::string bytes;
    size_t pixels = 0, stride = 0;
    bool lsb = true;
};
std::optional<Capture> read_xwd(const std::filesystem::path& p);

}  // namespace vl::test
