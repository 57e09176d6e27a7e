#include "support/own_mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vl::test {

namespace fs = std::filesystem;

namespace {

// The child's exit status when the mount could not be made.
constexpr int no_mount = 77;

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// In the child: a mount namespace of its own, nothing in it shared with the machine's, and the mount.
bool mount_privately(const fs::path& at, const fs::path& bind_from) {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // Files keep their owner: the user is the namespace's administrator and its own self outside.
        if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
            !write_file("/proc/self/gid_map", fmt::format("0 {} 1", gid)))
            return false;
    }
    // Copies of shared mounts would pass new mounts back to the machine's table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (bind_from.empty()) return ::mount("vl-test", at.c_str(), "tmpfs", 0, "mode=0755") == 0;
    return ::mount(bind_from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

std::optional<fs::path> other_file_system(const fs::path& than) {
    struct stat here {}, there {};
    if (::stat(than.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return std::nullopt;
    if (!S_ISDIR(there.st_mode) || here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0)
        return std::nullopt;
    return fs::path("/dev/shm");
}

std::optional<std::string> with_own_mount(const fs::path& at, const fs::path& bind_from,
                                          const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fmt::format("no pipe: {}", std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) return fmt::format("no child: {}", std::strerror(errno));
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (!mount_privately(at, bind_from)) ::_exit(no_mount);
        const std::string text = body();
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(pipe_fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        // No exit handlers: they belong to the test program, which goes on in the parent.
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, size_t(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == no_mount) return std::nullopt;
    if (WIFSIGNALED(status)) text += fmt::format("the child ended by signal {}\n", WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += fmt::format("the child ended with {}\n", status);
    return text;
}

}  // namespace vl::test
