#pragma once
// An open descriptor owned by one object: closed when it goes, unless released first.

#include <unistd.h>

#include <utility>

namespace vl {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Closes it now, so that a failing close is seen.
    int close() { return ::close(release()); }

private:
    int fd_;
};

}  // namespace vl
