#pragma once
// Starting this program again, as a child process with an argument vector (never through a shell).

#include "app/host.hpp"

namespace vl::game {

class ProcessLauncher final : public Launcher {
public:
    void restart(std::span<const std::string> args, bool drop_no_patch) override;
};

// The environment of the new process: this one's, without VL_NO_PATCH when asked.
std::vector<std::string> restart_environment(char** environ_now, bool drop_no_patch);

}  // namespace vl::game
