#pragma once
// Starting this program again and handing paths to the desktop, as child processes with argument vectors
// (never through a shell), and finding the files shipped beside the program.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/host.hpp"

namespace vl::game {

class ProcessLauncher final : public Launcher {
public:
    void restart(std::span<const std::string> args, bool drop_no_patch) override;
    // Through xdg-open.
    void open(const std::filesystem::path& target) override;
};

// The file of this name beside the running program, else in "../Resources" beside it, when it is an existing
// file there; none otherwise (also when the program's own path cannot be had).
std::optional<std::filesystem::path> shipped_file(std::string_view name);

// The environment of the new process: this one's, without VL_NO_PATCH when asked.
std::vector<std::string> restart_environment(char** environ_now, bool drop_no_patch);

}  // namespace vl::game
