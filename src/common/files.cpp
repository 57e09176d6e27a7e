#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

Result<std::vector<uint8_t>> read_regular(const std::filesystem::path& path, uint64_t limit) {
    // Without O_NONBLOCK opening a FIFO waits for a writer; a regular file reads the same either way.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // As the standard library has it, a path through a file names no file either: nothing can be there.
    if (fd.get() < 0)
        return fail(std::strerror(errno), errno == ENOENT || errno == ENOTDIR ? Error::Kind::Missing : Error::Kind::Io);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sys_error();
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR), Error::Kind::Io);
    if (!S_ISREG(st.st_mode)) return fail("not a regular file", Error::Kind::Io);
    const auto too_large = [] { return fail(std::strerror(EFBIG), Error::Kind::TooLarge); };
    if (uint64_t(st.st_size) > limit) return too_large();
    // The size is only a hint (a file may grow, and some report 0): once it is read, one more byte tells
    // whether the file goes on, and the buffer grows only then, never past the limit.
    std::vector<uint8_t> out(size_t(st.st_size));
    size_t done = 0;
    while (true) {
        uint8_t probe = 0;
        const bool room = done < out.size();
        const ssize_t n = room ? ::read(fd.get(), out.data() + done, out.size() - done) : ::read(fd.get(), &probe, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_error();
        }
        if (n == 0) break;
        if (!room) {
            if (done >= limit) return too_large();
            out.resize(size_t(std::min<uint64_t>(limit, std::max<uint64_t>(uint64_t(done) * 2, 1 << 16))));
            out[done] = probe;
        }
        done += size_t(n);
    }
    out.resize(done);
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
