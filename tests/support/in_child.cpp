/*
 * Forks a child, runs the two callbacks in it and brings the body's text back through a pipe. A
 * reserved exit status tells the parent that the preparation failed; other abnormal ends become a
 * line of the text. own_user_namespace() leaves the old user namespace first and then maps one
 * user and one group into the new one.
 */
#include "support/in_child.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vl::test {

namespace {

// The child's exit status when `prepare` failed.
constexpr int not_prepared = 77;

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short write is a failure and is not
    // continued.
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool own_user_namespace(uid_t inside) {
    // Read before unshare(): until the maps are written, the ids show as the unmapped one.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) return false;
    // setgroups has to be denied first, or the kernel refuses the group map to an unprivileged
    // process.
    return write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map", fmt::format("{} {} 1", inside, uid)) &&
           write_file("/proc/self/gid_map", fmt::format("{} {} 1", inside, gid));
}

std::optional<std::string> in_child(const std::function<bool()>& prepare, const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fmt::format("no pipe: {}", std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) return fmt::format("no child: {}", std::strerror(errno));
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (!prepare()) ::_exit(not_prepared);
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
    // Drained to the end before waitpid(): a child with more text than the pipe holds would
    // otherwise block in write() while the parent waits for it to exit.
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
    if (WIFEXITED(status) && WEXITSTATUS(status) == not_prepared) return std::nullopt;
    if (WIFSIGNALED(status)) text += fmt::format("the child ended by signal {}\n", WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += fmt::format("the child ended with {}\n", status);
    return text;
}

}  // namespace vl::test
