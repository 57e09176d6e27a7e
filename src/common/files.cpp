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
#include "common/walk.hpp"

namespace vl::files {

namespace {

std::unexpected<Error> sys_error() { return fail(std::strerror(errno), Error::Kind::Io); }

// A temporary file younger than this may belong to a writer we cannot see (another machine syncing the
// folder, another process namespace), so only older ones are taken for leftovers.
constexpr time_t leftover_age = 10 * 60;
// How long a FIFO or a device may take no bytes before its write is given up: a reader that stops
// reading must not hold the program for ever.
constexpr int stall_ms = 60 * 1000;
// Names tried for a temporary file when the usual one is taken.
constexpr int temporary_tries = 16;
// How often a file found at a name may be gone again before it is opened.
constexpr int reopen_tries = 16;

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

// Removes the temporary files that killed writes of `name` in the folder left behind: ours by name, regular
// files, of a process that no longer runs and old enough that no writer elsewhere is still at them. A live
// process's file is another instance writing right now, and stays; so does one that another user made in a
// shared folder, whatever its name. Nothing here is an error: the write goes on.
void remove_leftovers(int folder, std::string_view name) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const auto pid = temporary_pid(e->d_name, name);
        if (!pid || *pid == ::getpid()) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < leftover_age || walk::strangers(::dirfd(dir), st)) continue;
        ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

// Writes every byte. A FIFO or a device opened without blocking is waited on while it takes bytes; one
// that takes none for `stall_ms` is given up, and one that is full fails at once unless `patient`. A `paced`
// descriptor may block and its flags are not ours to change: it is asked first whether it takes bytes and given
// at most PIPE_BUF of them, which a pipe with room takes whole without waiting, so that the same bound holds.
// `taken`, when given, gets how many bytes were written, also when the write fails.
Result<void> write_paced(int fd, std::span<const uint8_t> data, bool paced, bool patient = true,
                         size_t* taken = nullptr) {
    size_t discard = 0;
    size_t& done = taken ? *taken : discard;
    done = 0;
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
        if (errno != EAGAIN || !patient) return sys_error();
        wait = true;
    }
    return {};
}

// Writes every byte with SIGPIPE held back for this thread alone: a reader that goes away fails the write
// instead of ending the program, and a SIGPIPE the write caused is taken away.
Result<void> write_without_sigpipe(int fd, std::span<const uint8_t> data, bool paced, bool patient = true,
                                   size_t* taken = nullptr) {
    sigset_t pipe_signal, pending, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    auto written = write_paced(fd, data, paced, patient, taken);
    if (!written && !was_pending) {
        const timespec now{};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return written;
}

// Writes into a FIFO or a character device where it stands: `name` in the folder the walk looked at, never
// through a link put there since, unless the name is a link only the system can follow (`system_link`).
Result<void> write_in_place(int folder, const std::string& name, bool fifo, bool system_link,
                            std::span<const uint8_t> data) {
    // Without O_NONBLOCK opening a FIFO waits for a reader; with it, a FIFO without one fails at once.
    const int follow = system_link ? 0 : O_NOFOLLOW;
    Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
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

// Four bytes from the system's random source, so that nobody can guess the name they make.
std::optional<uint32_t> random_word() {
    uint32_t word = 0;
    ssize_t n = 0;
    do n = ::getrandom(&word, sizeof word, 0);
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof word)) return std::nullopt;
    return word;
}

// Creates a new temporary file for `name` beside it in the folder: "<name>.tmp<pid>", or, when something
// already has that name, "<name>.tmp<pid>-<8 random hex digits>". Whatever has the name (a link someone
// planted included) is never opened, followed or removed.
Result<std::pair<Fd, std::string>> create_temporary(int folder, const std::string& name) {
    std::string tmp = fmt::format("{}.tmp{}", name, ::getpid());
    for (int tries = 0;; ++tries) {
        const int fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return std::pair(Fd(fd), std::move(tmp));
        if ((errno != EEXIST && errno != ELOOP) || tries == temporary_tries) return sys_error();
        const auto word = random_word();
        if (!word) return sys_error();
        tmp = fmt::format("{}.tmp{}-{:08x}", name, ::getpid(), *word);
    }
}

}  // namespace

Result<void> write_all(int fd, std::span<const uint8_t> data) { return write_paced(fd, data, false); }

Result<void> write_stream(int fd, std::span<const uint8_t> data, size_t* taken) {
    return write_without_sigpipe(fd, data, false, false, taken);
}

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

void NewFile::remove() const { ::unlinkat(folder.get(), name.c_str(), 0); }

Result<NewFile> create_new(const std::filesystem::path& path, bool make_folders) {
    auto place = walk::place(path, {.follow_last = false, .make = make_folders});
    if (!place) return std::unexpected(place.error());
    if (place->name.empty()) return fail(std::strerror(EISDIR), Error::Kind::Io);
    Fd file(::openat(place->folder.get(), place->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0644));
    if (file.get() < 0) return sys_error();
    return NewFile{std::move(file), std::move(place->folder), std::move(place->name)};
}

Result<void> remove(const std::filesystem::path& path) {
    auto place = walk::to_remove(path);
    if (!place) return std::unexpected(place.error());
    if (!*place) return {};
    const walk::Place& at = **place;
    if (at.name.empty()) return fail(std::strerror(EINVAL), Error::Kind::Io);
    if (!at.seen) return {};
    const int flags = S_ISDIR(at.seen->st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(at.folder.get(), at.name.c_str(), flags) != 0 && errno != ENOENT) return sys_error();
    return {};
}

Result<Fd> create_at(int folder, const std::string& name, const std::filesystem::path& path) {
    for (int tries = 0;; ++tries) {
        // Most names are new (an extraction's thousands of files): made new, the file is ours and plain.
        Fd made(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (made.get() >= 0) return made;
        if (errno != EEXIST) return sys_error();
        // Without O_NONBLOCK a FIFO at the name would hold the open until a reader came; a regular file does not
        // heed it. Without O_CREAT the system's own rule for other users' files in shared folders does not stand
        // before ours. The file is emptied only once it is known to be a plain file that is ours to use.
        Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        // Gone again meanwhile: made new after all.
        if (fd.get() < 0 && errno == ENOENT && tries < reopen_tries) continue;
        if (fd.get() < 0) return sys_error();
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return sys_error();
        if (auto r = walk::usable(folder, st, path.empty() ? std::filesystem::path(name) : path); !r)
            return std::unexpected(r.error());
        if (!S_ISREG(st.st_mode)) return fail("not a regular file", Error::Kind::Io);
        if (::ftruncate(fd.get(), 0) != 0) return sys_error();
        return fd;
    }
}

Result<void> write_atomic(const std::filesystem::path& given, std::span<const uint8_t> data) {
    // The path's own last name first: only when it is a link is the path walked again to the link's end.
    auto own = walk::place(given, {.follow_last = false, .descriptors = true});
    if (!own) return std::unexpected(own.error());
    const bool link = !own->descriptor && own->seen && S_ISLNK(own->seen->st_mode);
    auto place = link ? walk::place(given, {.follow_last = true, .descriptors = true}) : std::move(own);
    if (!place) return std::unexpected(place.error());
    // /dev/stdout and the like: a file put in place of what the descriptor leads to (the log a shell appends
    // to) would lose its lines and take no more output.
    if (place->descriptor) {
        // The walks' own folders may hold the number of a descriptor that is closed: they go first.
        place->folder = Fd();
        own->folder = Fd();
        return write_descriptor(*place->descriptor, data);
    }
    if (place->name.empty()) return fail(std::strerror(EISDIR), Error::Kind::Io);
    const int folder = place->folder.get();
    const std::string& name = place->name;
    // What the walk saw is what is acted on: a FIFO or a device put in place of a file would be lost to
    // everyone who uses it, so it is written into instead.
    const std::optional<struct stat>& seen = place->seen;
    if (seen && !S_ISREG(seen->st_mode)) {
        const mode_t kind = seen->st_mode & S_IFMT;
        if (kind == S_IFDIR) return fail(std::strerror(EISDIR), Error::Kind::Io);
        if (kind == S_IFIFO || kind == S_IFCHR)
            return write_in_place(folder, name, kind == S_IFIFO, place->system_link, data);
        const char* what = kind == S_IFSOCK ? "socket" : kind == S_IFBLK ? "block device" : "special file";
        return fail(fmt::format("a {} is not written to", what), Error::Kind::Io);
    }
    // Renaming over a link would put a plain file in its place: the file it leads to is replaced instead, in
    // its own folder. Killed writes may have left temporary files there, and beside the link itself.
    remove_leftovers(folder, name);
    if (link) remove_leftovers(own->folder.get(), own->name);
    auto created = create_temporary(folder, name);
    if (!created) return std::unexpected(created.error());
    Fd& fd = created->first;
    const std::string& tmp = created->second;
    // A write that fails leaves no temporary file behind.
    const auto abandon = [&](Result<void> failed) {
        ::unlinkat(folder, tmp.c_str(), 0);
        return failed;
    };
    // The new file is as private (or as open) as the one it replaces.
    if (seen && ::fchmod(fd.get(), seen->st_mode & 07777) != 0) return abandon(sys_error());
    if (auto r = write_all(fd.get(), data); !r) return abandon(r);
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return abandon(sys_error());
    if (::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) return abandon(sys_error());
    return {};
}

}  // namespace vl::files
