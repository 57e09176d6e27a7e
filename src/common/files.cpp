#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/fd.hpp"
#include "common/given_fds.hpp"

namespace vl::files {

namespace {

std::unexpected<Error> sys_error() { return fail(std::strerror(errno), Error::Kind::Io); }

// As many links as the system itself follows in one path.
constexpr int max_links = 40;
// A temporary file younger than this may belong to a writer we cannot see (another machine syncing the
// folder, another process namespace), so only older ones are taken for leftovers.
constexpr time_t leftover_age = 10 * 60;
// How long a FIFO or a device may take no bytes before its write is given up: a reader that stops
// reading must not hold the program for ever.
constexpr int stall_ms = 60 * 1000;
// Names tried for a temporary file when the usual one is taken.
constexpr int temporary_tries = 16;

bool all_of(std::string_view s, bool (*in)(char)) { return std::all_of(s.begin(), s.end(), in); }
bool decimal(char c) { return c >= '0' && c <= '9'; }
bool lower_hex(char c) { return decimal(c) || (c >= 'a' && c <= 'f'); }

// The process id in the name of one of our temporary files for `name` ("<name>.tmp<pid>", or
// "<name>.tmp<pid>-<8 hex digits>" when that name was taken); none for any other name.
std::optional<pid_t> temporary_pid(std::string_view entry, std::string_view name) {
    constexpr std::string_view tag = ".tmp";
    if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(tag)) return std::nullopt;
    std::string_view digits = entry.substr(name.size() + tag.size());
    if (const size_t dash = digits.find('-'); dash != std::string_view::npos) {
        const std::string_view suffix = digits.substr(dash + 1);
        if (suffix.size() != 8 || !all_of(suffix, lower_hex)) return std::nullopt;
        digits = digits.substr(0, dash);
    }
    if (digits.empty() || digits.size() > 10 || digits[0] == '0' || !all_of(digits, decimal)) return std::nullopt;
    long long pid = 0;
    for (const char c : digits) pid = pid * 10 + (c - '0');
    if (pid > INT_MAX) return std::nullopt;
    return pid_t(pid);
}

// Removes the temporary files that killed writes of `file` left behind: ours by name, regular files, of a
// process that no longer runs and old enough that no writer elsewhere is still at them. A live process's
// file is another instance writing right now, and stays. Nothing here is an error: the write goes on.
void remove_leftovers(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const std::string name = file.filename().string();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const auto pid = temporary_pid(e->d_name, name);
        if (!pid || *pid == ::getpid()) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < leftover_age) continue;
        ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

// Writes every byte. A FIFO or a device opened without blocking is waited on while it takes bytes; one
// that takes none for `stall_ms` is given up. A `paced` descriptor may block and its flags are not ours to
// change: it is asked first whether it takes bytes and given at most PIPE_BUF of them, which a pipe with
// room takes whole without waiting, so that the same bound holds.
Result<void> write_paced(int fd, std::span<const uint8_t> data, bool paced) {
    size_t done = 0;
    bool wait = paced;
    while (done < data.size()) {
        if (wait) {
            pollfd ready{fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, stall_ms);
            if (polled == 0)
                return fail(fmt::format("nothing was taken for {} seconds", stall_ms / 1000), Error::Kind::Io);
            if (polled < 0 && errno != EINTR) return sys_error();
            // Interrupted, a paced descriptor is asked again; one that does not block may be tried.
            if (polled < 0 && paced) continue;
        }
        const size_t rest = data.size() - done;
        const ssize_t n = ::write(fd, data.data() + done, paced ? std::min<size_t>(rest, PIPE_BUF) : rest);
        if (n >= 0) {
            done += size_t(n);
            wait = paced;
            continue;
        }
        if (errno == EINTR) {
            wait = paced;
            continue;
        }
        if (errno != EAGAIN) return sys_error();
        wait = true;
    }
    return {};
}

// Writes every byte with SIGPIPE held back for this thread alone: a reader that goes away fails the write
// instead of ending the program, and a SIGPIPE the write caused is taken away.
Result<void> write_without_sigpipe(int fd, std::span<const uint8_t> data, bool paced) {
    sigset_t pipe_signal, pending, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    auto written = write_paced(fd, data, paced);
    if (!written && !was_pending) {
        const timespec now{};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return written;
}

// Writes into a FIFO or a character device where it stands. `exact`: the path names the file itself, and a
// link put at its name since is not followed.
Result<void> write_in_place(const std::filesystem::path& path, bool fifo, bool exact, std::span<const uint8_t> data) {
    // Without O_NONBLOCK opening a FIFO waits for a reader; with it, a FIFO without one fails at once.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (exact ? O_NOFOLLOW : 0)));
    if (fd.get() < 0 && fifo && errno == ENXIO) return fail("nothing is reading the FIFO", Error::Kind::Io);
    if (fd.get() < 0) return sys_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sys_error();
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return fail("not a FIFO or a device any more", Error::Kind::Io);
    if (auto r = write_without_sigpipe(fd.get(), data, false); !r) return r;
    if (::close(fd.release()) != 0) return sys_error();
    return {};
}

// Writes into one of the program's own open descriptors where it stands: at its offset, appending when it
// appends, never closed. Its open file is shared with whoever handed it over (a shell's ">> run.log"), so
// its flags stay as they are; a pipe, socket or terminal is paced instead of made non-blocking.
Result<void> write_descriptor(int fd, std::span<const uint8_t> data) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 && errno == EBADF) return fail(fmt::format("descriptor {} is not open", fd), Error::Kind::Io);
    if (flags < 0) return sys_error();
    if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0)
        return fail(fmt::format("descriptor {} is not open for writing", fd), Error::Kind::Io);
    if (auto given = given_fds::check(fd); !given) return given;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return sys_error();
    const bool paced = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
    return write_without_sigpipe(fd, data, paced);
}

// The number a name in a descriptor folder stands for, as the system reads it (no sign, no leading zero).
std::optional<int> descriptor_number(std::string_view name) {
    if (name.empty() || name.size() > 10 || !all_of(name, decimal) || (name.size() > 1 && name[0] == '0'))
        return std::nullopt;
    long long n = 0;
    for (const char c : name) n = n * 10 + (c - '0');
    if (n > INT_MAX) return std::nullopt;
    return int(n);
}

// Whether the folder is this process's own descriptor folder, by identity: /dev/fd, /proc/self/fd,
// /proc/<our pid>/fd and /proc/thread-self/fd all come to it however they are written. The caller holds
// the folder open, which keeps its inode number while the two are compared.
bool own_descriptor_folder(const struct stat& folder) {
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat st {};
        if (::stat(own, &st) == 0 && st.st_dev == folder.st_dev && st.st_ino == folder.st_ino) return true;
    }
    return false;
}

// The text of the link `name` in the open folder.
Result<std::filesystem::path> read_link(int folder, const std::string& name) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
        if (n < 0) return sys_error();
        if (size_t(n) < text.size()) {
            text.resize(size_t(n));
            return std::filesystem::path(std::move(text));
        }
        text.resize(text.size() * 2);
    }
}

// Where the chain of links that the last component of a path starts comes to.
struct Chain {
    std::filesystem::path end;
    // Something that is no link was found at `end` (else nothing is there, or the system could not tell).
    bool found = false;
    // The chain came to a name in the process's own descriptor folder: this descriptor.
    std::optional<int> descriptor;
};

// Follows the links the path's last component starts, as the system would, with the system's rule for
// folders that others may write to applied whatever /proc/sys/fs/protected_symlinks says: in a sticky
// folder that everyone may write to (/tmp), a link is followed only when it is ours or the folder owner's,
// else anyone could point our write at any file we may write. `descriptors`: a name in our own descriptor
// folder ends the chain there.
Result<Chain> walk(std::filesystem::path path, bool descriptors) {
    for (int links = 0; links <= max_links; ++links) {
        const std::string name = path.filename().string();
        // A path ending in a separator, "." or "..": a folder, not a link.
        if (name.empty() || name == "." || name == "..") return Chain{std::move(path)};
        const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
        // Anything that cannot be looked at (nothing there included) is the end; what uses it reports what
        // is wrong.
        Fd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat in {};
        if (folder.get() < 0 || ::fstat(folder.get(), &in) != 0) return Chain{std::move(path)};
        if (descriptors) {
            if (const auto fd = descriptor_number(name); fd && own_descriptor_folder(in)) {
                return Chain{std::move(path), false, fd};
            }
        }
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Chain{std::move(path)};
        if (!S_ISLNK(st.st_mode)) return Chain{std::move(path), true};
        const bool shared = (in.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
        if (shared && st.st_uid != ::geteuid() && st.st_uid != in.st_uid)
            return fail(fmt::format("{} is a link that another user made in a folder everyone may write to; "
                                    "it is not followed",
                                    path.string()),
                        Error::Kind::Io);
        // In such a folder nobody else can take away a link that is ours or its owner's: what was checked
        // is what is read.
        const auto to = read_link(folder.get(), name);
        if (!to) return std::unexpected(to.error());
        path = to->is_absolute() ? *to : path.parent_path() / *to;
    }
    return fail(std::strerror(ELOOP), Error::Kind::Io);
}

// Four bytes from the system's random source, so that nobody can guess the name they make.
std::optional<uint32_t> random_word() {
    uint32_t word = 0;
    ssize_t n = 0;
    do n = ::getrandom(&word, sizeof word, 0);
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof word)) return std::nullopt;
    return word;
}

// Creates a new temporary file for `file` beside it: "<file>.tmp<pid>", or, when something already has that
// name, "<file>.tmp<pid>-<8 random hex digits>". Whatever has the name (a link someone planted included) is
// never opened, followed or removed.
Result<std::pair<Fd, std::filesystem::path>> create_temporary(const std::filesystem::path& file) {
    std::filesystem::path tmp = file;
    tmp += fmt::format(".tmp{}", ::getpid());
    for (int tries = 0;; ++tries) {
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return std::pair(Fd(fd), std::move(tmp));
        if ((errno != EEXIST && errno != ELOOP) || tries == temporary_tries) return sys_error();
        const auto word = random_word();
        if (!word) return sys_error();
        tmp = file;
        tmp += fmt::format(".tmp{}-{:08x}", ::getpid(), *word);
    }
}

}  // namespace

Result<std::filesystem::path> link_target(std::filesystem::path path) {
    auto chain = walk(std::move(path), false);
    if (!chain) return std::unexpected(chain.error());
    return std::move(chain->end);
}

Result<void> write_all(int fd, std::span<const uint8_t> data) { return write_paced(fd, data, false); }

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

Result<void> write_atomic(const std::filesystem::path& given, std::span<const uint8_t> data) {
    const auto chain = walk(given, true);
    if (!chain) return std::unexpected(chain.error());
    // /dev/stdout and the like: a file put in place of what the descriptor leads to (the log a shell appends
    // to) would lose its lines and take no more output.
    if (chain->descriptor) return write_descriptor(*chain->descriptor, data);
    // A FIFO or a device put in place of a file would be lost to everyone who uses it: it is written into
    // instead. Where the chain ends at something found, that is what is opened; else the chain ended at a
    // link that is no path that can be read back (another process's /proc/<pid>/fd/N), which only the
    // system itself can follow from the path.
    const std::filesystem::path& at = chain->found ? chain->end : given;
    if (struct stat st {}; ::stat(at.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR), Error::Kind::Io);
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
            return write_in_place(at, S_ISFIFO(st.st_mode), chain->found, data);
        const char* kind = S_ISSOCK(st.st_mode) ? "socket" : S_ISBLK(st.st_mode) ? "block device" : "special file";
        return fail(fmt::format("a {} is not written to", kind), Error::Kind::Io);
    }
    // Renaming over a link would put a plain file in its place: the file it leads to is replaced instead.
    const std::filesystem::path& path = chain->end;
    remove_leftovers(given);
    if (path != given) remove_leftovers(path);
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    auto created = create_temporary(path);
    if (!created) return std::unexpected(created.error());
    Fd& fd = created->first;
    const std::filesystem::path& tmp = created->second;
    // A write that fails leaves no temporary file behind.
    const auto abandon = [&](Result<void> failed) {
        ::unlink(tmp.c_str());
        return failed;
    };
    // The new file is as private (or as open) as the one it replaces.
    if (replacing && ::fchmod(fd.get(), old.st_mode & 07777) != 0) return abandon(sys_error());
    if (auto r = write_all(fd.get(), data); !r) return abandon(r);
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return abandon(sys_error());
    if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(sys_error());
    return {};
}

}  // namespace vl::files
