#include "common/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vl::files {

namespace {

std::unexpected<Error> sys_error() { return fail(std::strerror(errno), Error::Kind::Io); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Result<void> write_all(int fd, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_error();
        }
        done += size_t(n);
    }
    return {};
}

}  // namespace

Result<std::vector<uint8_t>> read(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return sys_error();
    std::vector<uint8_t> out;
    uint8_t buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_error();
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Result<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = read(path);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

Result<void> write(const std::filesystem::path& path, std::span<const uint8_t> data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return sys_error();
    if (auto r = write_all(fd.get(), data); !r) return r;
    if (::close(fd.release()) != 0) return sys_error();
    return {};
}

Result<void> write_atomic(const std::filesystem::path& path, std::span<const uint8_t> data) {
    std::filesystem::path tmp = path;
    tmp += fmt::format(".tmp{}", ::getpid());
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0) return sys_error();
        if (auto r = write_all(fd.get(), data); !r) {
            ::unlink(tmp.c_str());
            return r;
        }
        if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
            auto e = sys_error();
            ::unlink(tmp.c_str());
            return e;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto e = sys_error();
        ::unlink(tmp.c_str());
        return e;
    }
    return {};
}

}  // namespace vl::files
