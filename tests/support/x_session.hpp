#pragma once
// Runs of the real program under a virtual X server: the server on a display number it picks itself,
// processes started with an argument vector and their output in files, the X tools (xdotool, xwd) run the
// same way, and xwd captures read back as pixels.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl::test {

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
// and QT_QPA_PLATFORM, plus `extra` (which replaces variables of the same name). -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra, const std::filesystem::path& out,
            const std::filesystem::path& err);

// The exit status of a child; -1 for a signal, -2 when it had to be killed after `seconds`.
int wait_exit(pid_t pid, int seconds);

// Runs a tool to its end (30 s at most) with its output in `dir`; its standard output into *out when given.
int tool(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::filesystem::path& dir,
         std::string* out = nullptr);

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
