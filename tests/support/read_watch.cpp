#include "support/read_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

namespace vl::test {

ReadWatch::ReadWatch(const std::filesystem::path& file) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, file.c_str(), IN_ACCESS);
}

ReadWatch::~ReadWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool ReadWatch::read() {
    // A read queues its event before the read returns, so whatever was read is in the queue by now.
    alignas(inotify_event) char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->mask & IN_ACCESS) seen_ = true;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return seen_;
}

}  // namespace vl::test
