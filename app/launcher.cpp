#include "app/launcher.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace vl::game {

namespace {

std::optional<std::filesystem::path> self_path() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

// What a child starts with: 0, 1 and 2 and nothing else of ours, also what a library (the GUI toolkit, the
// audio or GPU driver) left open without close-on-exec; and SIGPIPE at its default and not blocked, which the
// program itself ignores (an ignored or blocked signal would stay so across the exec; a mask is handed on from
// the thread that starts the child, and from whatever started the program). Every other signal keeps the
// starting thread's mask. Made on the thread that starts the child. Owns the file actions and attributes.
class ChildStart {
public:
    ChildStart() {
        error_ = posix_spawn_file_actions_init(&actions_);
        actions_made_ = error_ == 0;
        if (error_ == 0) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (error_ == 0) error_ = posix_spawnattr_init(&attributes_);
        attributes_made_ = actions_made_ && error_ == 0;
        sigset_t by_default;
        sigemptyset(&by_default);
        sigaddset(&by_default, SIGPIPE);
        if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &by_default);
        sigset_t mask;
        sigemptyset(&mask);
        if (error_ == 0) error_ = pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        sigdelset(&mask, SIGPIPE);
        if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &mask);
        const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (error_ == 0) error_ = posix_spawnattr_setflags(&attributes_, flags);
    }
    ~ChildStart() {
        if (actions_made_) posix_spawn_file_actions_destroy(&actions_);
        if (attributes_made_) posix_spawnattr_destroy(&attributes_);
    }
    ChildStart(const ChildStart&) = delete;
    ChildStart& operator=(const ChildStart&) = delete;
    // 0, or why the actions could not be made: then no child is started, rather than one that gets it all.
    int error() const { return error_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actions_made_ = false;
    bool attributes_made_ = false;
    int error_ = 0;
};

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
    const ChildStart child;
    if (child.error() != 0) return;
    pid_t pid = 0;
    (void)posix_spawn(&pid, self.c_str(), child.actions(), child.attributes(), argv.data(), envp.data());
}

void ProcessLauncher::Failures::add(OpenFailure f) {
    const std::lock_guard held(lock);
    list.push_back(std::move(f));
}

void ProcessLauncher::open(const std::filesystem::path& target, std::string_view title) {
    std::string arg = target.string();
    char* argv[] = {opener_.data(), arg.data(), nullptr};
    pid_t pid = 0;
    OpenFailure failure{std::string(title), target, {}};
    const ChildStart child;
    int e = child.error();
    if (e == 0) e = posix_spawnp(&pid, opener_.c_str(), child.actions(), child.attributes(), argv, environ);
    if (e != 0) {
        failure.reason = fmt::format("{} could not be started ({})", opener_, std::generic_category().message(e));
        failures_->add(std::move(failure));
        return;
    }
    // The opener may run a while (until the program it hands the path to has started, or longer): it is
    // waited for in the background, which also reaps it.
    std::thread([pid, opener = opener_, failure = std::move(failure), failures = failures_]() mutable {
        int status = 0;
        pid_t done = -1;
        while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (done != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
        failure.reason = WIFEXITED(status) ? fmt::format("{} failed (exit status {})", opener, WEXITSTATUS(status))
                                           : fmt::format("{} was ended by signal {}", opener, WTERMSIG(status));
        failures->add(std::move(failure));
    }).detach();
}

std::vector<OpenFailure> ProcessLauncher::take_failures() {
    const std::lock_guard held(failures_->lock);
    return std::exchange(failures_->list, {});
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
