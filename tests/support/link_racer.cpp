/*
 * Forks a process that changes to the other user, reports by one byte whether that worked, and
 * then makes and removes the link until it is killed. The constructor waits for that byte, so
 * running() is settled when it returns.
 */
#include "support/link_racer.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vl::test {

LinkRacer::LinkRacer(const std::filesystem::path& at, const std::filesystem::path& to, uid_t uid) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        why_ = std::strerror(errno);
        return;
    }
    // Made before the fork, because the child of a threaded process must not allocate memory.
    const std::string link = at.string(), text = to.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after a fork of a threaded process, and gone with the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The groups change first: after setuid() the process may no longer change them. The user
        // id serves as group id too.
        const char ok = ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        if (ok != 'y') ::_exit(1);
        while (true) {
            ::symlink(text.c_str(), link.c_str());
            ::unlink(link.c_str());
        }
    }
    ::close(ready[1]);
    char ok = 'n';
    // read() gives 0 when the child dies before it reports, which needs the parent's own write end
    // closed.
    const bool told = pid > 0 && ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (pid < 0) {
        why_ = std::strerror(errno);
        return;
    }
    pid_ = pid;
    if (!told || ok != 'y') {
        why_ = "the process cannot become the other user";
        stop();
    }
}

LinkRacer::~LinkRacer() { stop(); }

void LinkRacer::stop() {
    // Makes a second stop harmless and keeps -1 from kill(), which would signal every process it
    // may.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

}  // namespace vl::test
