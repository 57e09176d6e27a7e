#include "app/launcher.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace vl::game {

namespace {

std::optional<std::filesystem::path> self_path() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

}  // namespace

std::vector<std::string> restart_environment(char** environ_now, bool drop_no_patch) {
    std::vector<std::string> env;
    for (char** e = environ_now; e && *e; ++e) {
        const std::string_view entry(*e);
        if (drop_no_patch && entry.starts_with("VL_NO_PATCH=")) continue;
        env.emplace_back(entry);
    }
    return env;
}

void ProcessLauncher::restart(std::span<const std::string> args, bool drop_no_patch) {
    const auto found = self_path();
    if (!found) return;
    const std::filesystem::path& self = *found;
    std::vector<std::string> argv_text(args.begin(), args.end());
    if (argv_text.empty()) argv_text.push_back(self.string());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = restart_environment(environ, drop_no_patch);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    (void)posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data());
}

void ProcessLauncher::open(const std::filesystem::path& target) {
    std::string opener = "xdg-open";
    std::string arg = target.string();
    char* argv[] = {opener.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    // Reaped in the background so that no finished opener lingers; its result is not looked at.
    std::thread([pid] { (void)waitpid(pid, nullptr, 0); }).detach();
}

std::vector<std::filesystem::path> shipped_places(std::string_view name) {
    const auto self = self_path();
    if (!self) return {};
    const std::filesystem::path dir = self->parent_path();
    return {dir / name, dir.parent_path() / "Resources" / name};
}

std::optional<std::filesystem::path> first_file(std::span<const std::filesystem::path> places) {
    for (const std::filesystem::path& p : places) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> shipped_file(std::string_view name) {
    const auto places = shipped_places(name);
    return first_file(places);
}

}  // namespace vl::game
