#pragma once
// Starting this program again and handing paths to the desktop, as child processes with argument vectors
// (never through a shell), and finding the files shipped beside the program.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/host.hpp"

namespace vl::game {

class ProcessLauncher final : public Launcher {
public:
    void restart(std::span<const std::string> args, bool drop_no_patch) override;
    // Through xdg-open.
    void open(const std::filesystem::path& target) override;
};

// Where a file of this name shipped with the program may be, in order: beside the running program, then in
// "../Resources" beside it. None when the program's own path cannot be had.
std::vector<std::filesystem::path> shipped_places(std::string_view name);

// The first of the places that is an existing file.
std::optional<std::filesystem::path> first_file(std::span<const std::filesystem::path> places);

// The file of this name beside the running program, else in "../Resources" beside it, when it is an existing
// file there; none otherwise (also when the program's own path cannot be had).
std::optional<std::filesystem::path> shipped_file(std::string_view name);

// The environment of the new process: this one's, without VL_NO_PATCH when asked.
std::vector<std::string> restart_environment(char** environ_now, bool drop_no_patch);

}  // namespace vl::game
