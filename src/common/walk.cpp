#include "common/walk.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vl::walk {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> sys_error(int error) { return fail(std::strerror(error), Error::Kind::Io); }

// As many links as the system itself follows in one path.
constexpr int max_links = 40;
// How often in a row a folder made on the way may be gone again before it is looked at.
constexpr int make_tries = 16;
// How often the working folder's path may lead elsewhere while the folders above it are looked at.
constexpr int start_tries = 4;

// The number a name in a descriptor folder stands for, as the system reads it (no sign, no leading zero).
std::optional<int> descriptor_number(std::string_view name) {
    const bool digits = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (name.empty() || name.size() > 10 || !digits || (name.size() > 1 && name[0] == '0')) return std::nullopt;
    long long n = 0;
    for (const char c : name) n = n * 10 + (c - '0');
    if (n > INT_MAX) return std::nullopt;
    return int(n);
}

bool on_proc(int folder) {
    struct statfs fs_info {};
    return ::fstatfs(folder, &fs_info) == 0 && fs_info.f_type == PROC_SUPER_MAGIC;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The first bytes of a small file of the system's (a proc file): enough for the lines looked for here.
std::optional<std::string> small_text(int at, const char* name) {
    Fd file(::openat(at, name, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    char text[1024];
    ssize_t n = 0;
    do n = ::read(file.get(), text, sizeof text);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    return std::string(text, size_t(n));
}

// The decimal number at the start of `text` (at most INT_MAX), leading blanks skipped.
std::optional<long> leading_number(std::string_view text) {
    size_t i = text.find_first_not_of(" \t");
    long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < INT_MAX; ++i) {
        value = value * 10 + (text[i] - '0');
        digits = true;
    }
    if (!digits) return std::nullopt;
    return value;
}

// The thread group named in the "status" of a task folder of the proc file system (a process's or a thread's).
std::optional<long> thread_group(int task, const char* status) {
    // The line comes fourth, after a name of at most 64 escaped bytes.
    const auto lines = small_text(task, status);
    if (!lines) return std::nullopt;
    constexpr std::string_view tag = "\nTgid:\t";
    const size_t at = lines->find(tag);
    if (at == std::string::npos) return std::nullopt;
    return leading_number(std::string_view(*lines).substr(at + tag.size()));
}

// Whether the open folder is a descriptor folder of this process, whatever name it came by: /dev/fd,
// /proc/self/fd, /proc/thread-self/fd, and the folder of every thread of ours (/proc/self/task/<tid>/fd,
// /proc/<pid>/task/<tid>/fd, /proc/<tid>/fd), also bound elsewhere. They all list the one table of descriptors.
bool own_descriptor_folder(int folder) {
    struct stat in {};
    if (!on_proc(folder) || ::fstat(folder, &in) != 0) return false;
    // The usual names first, by identity: the folder is held open, which keeps its inode number while the two
    // are compared.
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat st {};
        if (::stat(own, &st) == 0 && same_file(st, in)) return true;
    }
    // Else it is the "fd" of a task folder whose thread group is ours, as the same mount of the proc file system
    // numbers them (its "self" is this process).
    Fd task(::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat fd_folder {};
    if (task.get() < 0 || ::fstatat(task.get(), "fd", &fd_folder, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(fd_folder, in))
        return false;
    const auto group = thread_group(task.get(), "status");
    if (!group) return false;
    // Folders of the instance of the proc file system mounted at /proc, bound elsewhere or not, number the
    // processes as its "self" does.
    struct stat proc_self {};
    if (::stat("/proc/self", &proc_self) == 0 && proc_self.st_dev == in.st_dev)
        return thread_group(AT_FDCWD, "/proc/self/status") == group;
    // Another instance has its own "self" at the top of its mount, a few folders up: the last one on the proc
    // file system.
    Fd top = std::move(task);
    for (int up = 0; up < 4; ++up) {
        Fd above(::openat(top.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat here {}, there {};
        if (above.get() < 0 || !on_proc(above.get()) || ::fstat(top.get(), &here) != 0 ||
            ::fstat(above.get(), &there) != 0 || same_file(here, there))
            break;
        top = std::move(above);
    }
    return thread_group(top.get(), "self/status") == group;
}

// The text of the link the descriptor holds (opened with O_PATH | O_NOFOLLOW): the link that was looked at,
// whatever has its name by now.
Result<fs::path> link_text(int link) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t n = ::readlinkat(link, "", text.data(), text.size());
        if (n < 0) return sys_error(errno);
        if (size_t(n) < text.size()) {
            text.resize(size_t(n));
            return fs::path(std::move(text));
        }
        text.resize(text.size() * 2);
    }
}

// Puts the components of `path` in front of those still to walk. A separator at the end leaves an empty
// component, which, as "." does, makes the name before it a folder to go into.
void push_front(std::deque<std::string>& rest, const fs::path& path) {
    std::deque<std::string> parts;
    for (const fs::path& part : path.relative_path()) parts.push_back(part.string());
    rest.insert(rest.begin(), parts.begin(), parts.end());
}

Fd open_start(bool absolute) { return Fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// The id every user shows as inside a user namespace that does not map him, the owner of the machine's /tmp
// as much as any other: none in the machine's first namespace, which maps every id.
std::optional<uid_t> unmapped_id() {
    const auto map = small_text(AT_FDCWD, "/proc/self/uid_map");
    if (!map) return std::nullopt;
    std::string_view rest(*map);
    std::vector<std::string_view> words;
    while (true) {
        const size_t start = rest.find_first_not_of(" \t\n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = std::min(rest.find_first_of(" \t\n"), rest.size());
        words.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (words == std::vector<std::string_view>{"0", "0", "4294967295"}) return std::nullopt;
    const auto overflow = small_text(AT_FDCWD, "/proc/sys/kernel/overflowuid");
    const auto id = overflow ? leading_number(*overflow) : std::nullopt;
    return uid_t(id.value_or(65534));
}

// A sticky folder that everyone may write to (/tmp, /dev/shm).
bool shared_folder(const struct stat& in) { return (in.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH); }

// What another user made in a sticky folder that everyone may write to: neither ours nor the folder owner's.
// It is used in no way, at the last name either: not followed, gone into, written into, replaced or removed.
// Under a user namespace the id of the unmapped is nobody's in particular: two things of that id may be two
// users', so one is never taken for the folder owner's.
bool strangers_in(const struct stat& in, const struct stat& st) {
    if (!shared_folder(in) || st.st_uid == ::geteuid()) return false;
    if (st.st_uid != in.st_uid) return true;
    const auto unmapped = unmapped_id();
    return unmapped && st.st_uid == *unmapped;
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "folder";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
    if (S_ISSOCK(mode)) return "socket";
    return "file";
}

std::unexpected<Error> not_ours(const fs::path& here, const struct stat& st) {
    const bool link = S_ISLNK(st.st_mode);
    return fail(fmt::format("{} is a {} that another user made in a folder everyone may write to; it is not {}",
                            here.string(), link ? "link" : kind_of(st.st_mode), link ? "followed" : "used"),
                Error::Kind::Foreign);
}

// The path of the folder `up` levels above the working folder, as the system tells the working folder's path.
Result<fs::path> above_working_folder(int up) {
    std::string cwd(PATH_MAX, '\0');
    if (!::getcwd(cwd.data(), cwd.size())) return sys_error(errno);
    fs::path path(cwd.c_str());
    for (int i = 0; i < up; ++i) path = path.parent_path();
    return path;
}

// The same for a message, relative where the working folder has no path.
fs::path working_folder(int up) {
    if (auto path = above_working_folder(up)) return *path;
    fs::path here(".");
    for (int i = 0; i < up; ++i) here /= "..";
    return here;
}

// The folders from `stopped`, the folder `up` levels above the working folder, up to the root, looked at by a
// walk down from the root along the working folder's path, where a look up from `stopped` cannot be made (it
// cannot be searched): such a walk needs no search of `stopped` itself. The walk must come to `stopped`, or the
// path has changed meanwhile and is taken again. A folder on the way that cannot be searched either ends the
// look there: what is below it was looked at from below, and nobody else can have put anything in its place.
Result<void> usable_from_root(const struct stat& stopped, int up) {
    std::string why;
    for (int tries = 0; tries < start_tries; ++tries) {
        const auto path = above_working_folder(up);
        if (!path) {
            why = path.error().message;
            continue;
        }
        auto found = place(*path, {.follow_last = false});
        if (!found && found.error().kind == Error::Kind::Foreign) return std::unexpected(found.error());
        if (!found && found.error().message == std::strerror(EACCES)) return {};
        struct stat end {};
        if (found && found->name.empty() && ::fstat(found->folder.get(), &end) == 0) found->seen = end;
        if (found && found->seen && same_file(*found->seen, stopped)) return {};
        why = found ? "its path leads elsewhere" : found.error().message;
    }
    return fail(fmt::format("the folders above the working folder cannot be looked at ({}); a relative path from "
                            "it is not used",
                            why),
                Error::Kind::Io);
}

// The working folder a relative path starts in, and every folder above it, looked at as a walk down to it from
// the root would look at them: the player may stand in another user's folder in /tmp.
Result<void> usable_start(int start, struct stat st) {
    Fd held;
    int at = start;
    for (int up = 0;; ++up) {
        Fd above(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat there {};
        if (above.get() < 0 || ::fstat(above.get(), &there) != 0) return usable_from_root(st, up);
        // The root is its own parent.
        if (same_file(there, st)) return {};
        if (strangers_in(there, st)) return not_ours(working_folder(up), st);
        held = std::move(above);
        at = held.get();
        st = there;
    }
}

}  // namespace

Result<Place> place(const fs::path& path, How how) {
    std::deque<std::string> rest;
    push_front(rest, path);
    Fd folder = open_start(path.is_absolute());
    // The folder looked in, as it was when it was held.
    struct stat in {};
    if (folder.get() < 0 || ::fstat(folder.get(), &in) != 0) return sys_error(errno);
    if (!path.is_absolute()) {
        if (auto r = usable_start(folder.get(), in); !r) return std::unexpected(r.error());
    }
    fs::path at = path.is_absolute() ? fs::path("/") : fs::path();
    int links = 0;
    int made = 0;
    while (true) {
        if (rest.empty()) return Place{std::move(folder), {}, std::move(at)};
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            Fd up(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (up.get() < 0 || ::fstat(up.get(), &in) != 0) return sys_error(errno);
            folder = std::move(up);
            at /= name;
            continue;
        }
        const bool last = rest.empty();
        const fs::path here = at / name;
        if (last && how.descriptors) {
            // Asked before anything is opened at the name: a number that is not open is still that descriptor.
            if (const auto fd = descriptor_number(name); fd && own_descriptor_folder(folder.get()))
                return Place{std::move(folder), name, here, std::nullopt, fd};
        }
        // Whatever has the name is held from here on, so that what is checked is what is used. Asked for a
        // folder first: only that mounts a folder that is mounted on demand (autofs) before it is held.
        Fd held(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (held.get() < 0 && errno == ENOTDIR)
            held = Fd(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (held.get() < 0) {
            if (errno != ENOENT) return sys_error(errno);
            if (last) return Place{std::move(folder), name, here};
            if (!how.make) return sys_error(ENOENT);
            // Made in the folder looked at, then looked at as anything found there would be: a link put in
            // its place meanwhile meets the same rule.
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return sys_error(errno);
            if (++made > make_tries) return sys_error(ENOENT);
            rest.push_front(name);
            continue;
        }
        made = 0;
        struct stat st {};
        if (::fstat(held.get(), &st) != 0) return sys_error(errno);
        if (!S_ISLNK(st.st_mode)) {
            // Another user's folder there is his to fill: what we make or remove would go where his links lead.
            // His FIFO would give him what we write, and his file's mode would pass to the one that replaces it.
            if (strangers_in(in, st)) return not_ours(here, st);
            if (last) return Place{std::move(folder), name, here, st};
            if (!S_ISDIR(st.st_mode)) return sys_error(ENOTDIR);
            folder = std::move(held);
            in = st;
            at = here;
            continue;
        }
        if (strangers_in(in, st)) return not_ours(here, st);
        if (last && !how.follow_last) return Place{std::move(folder), name, here, st};
        if (++links > max_links) return sys_error(ELOOP);
        auto text = link_text(held.get());
        if (!text) return std::unexpected(text.error());
        if (last && text->is_relative() && on_proc(folder.get())) {
            // "pipe:[1234]" and the like lead nowhere as a path; the system follows them itself.
            struct stat end {};
            if (::fstatat(folder.get(), text->c_str(), &end, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                std::optional<struct stat> seen;
                if (::fstatat(folder.get(), name.c_str(), &end, 0) == 0) seen = end;
                return Place{std::move(folder), name, here, seen, std::nullopt, true};
            }
        }
        push_front(rest, *text);
        if (text->is_absolute()) {
            folder = open_start(true);
            if (folder.get() < 0 || ::fstat(folder.get(), &in) != 0) return sys_error(errno);
            at = "/";
        }
    }
}

bool shared(int folder) {
    struct stat in {};
    return ::fstat(folder, &in) == 0 && shared_folder(in);
}

bool strangers(int folder, const struct stat& st) {
    struct stat in {};
    return ::fstat(folder, &in) == 0 && strangers_in(in, st);
}

Result<void> usable(int folder, const struct stat& st, const fs::path& path) {
    struct stat in {};
    if (::fstat(folder, &in) != 0) return sys_error(errno);
    if (strangers_in(in, st)) return not_ours(path, st);
    return {};
}

Result<std::optional<Place>> to_remove(const fs::path& path) {
    auto found = place(path, {.follow_last = false});
    if (found) return std::optional<Place>(std::move(*found));
    struct stat st {};
    if (found.error().kind != Error::Kind::Foreign && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return std::optional<Place>();
    return std::unexpected(found.error());
}

}  // namespace vl::walk
