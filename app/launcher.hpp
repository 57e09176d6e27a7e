#pragma once
// Starting this program again and handing paths to the desktop, as child processes with argument vectors
// (never through a shell) that get no descriptor of ours but 0, 1 and 2, and finding the files shipped beside
// the program.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"

namespace vl::game {

class ProcessLauncher final : public Launcher {
public:
    // `opener` is looked up on the PATH unless it holds a slash.
    explicit ProcessLauncher(std::string opener = "xdg-open") : opener_(std::move(opener)) {}
    void restart(std::span<const std::string> args, bool drop_no_patch) override;
    // The opener's exit status is awaited on a thread of its own; a status other than 0 is a failure.
    void open(const std::filesystem::path& target, std::string_view title) override;
    std::vector<OpenFailure> take_failures() override;

private:
    // Shared with the waiting threads, which may outlive the launcher.
    struct Failures {
        std::mutex lock;
        std::vector<OpenFailure> list;
        void add(OpenFailure f);
    };
    std::string opener_;
    std::shared_ptr<Failures> failures_ = std::make_shared<Failures>();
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
