#include "app/launcher.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

extern char** environ;

namespace vl::game {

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
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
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

}  // namespace vl::game
