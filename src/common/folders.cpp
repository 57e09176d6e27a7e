#include "common/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/walk.hpp"

namespace vl::folders {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> sys_error() { return fail(std::strerror(errno), Error::Kind::Io); }

// The work folder inside the target when none can be made beside it, and always for a link's target.
constexpr char inside_name[] = "..partial";

// The open folder again, opened as `flags` asks (to read its entries or flush it).
Fd reopen(int dir, int flags) { return Fd(::openat(dir, ".", flags | O_DIRECTORY | O_CLOEXEC)); }

// The folder `name` in the open folder, never through a link.
Fd open_folder(int dir, const std::string& name) {
    return Fd(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The mount that holds the open folder: its mount id where the system tells it, else its device. Two folders
// on one file system may still be on two mounts (a bind mount), and no rename crosses a mount.
std::optional<std::pair<bool, uint64_t>> mount_of(int dir) {
    struct statx st {};
    if (::statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &st) != 0) return std::nullopt;
    if (st.stx_mask & STATX_MNT_ID) return std::pair{true, uint64_t(st.stx_mnt_id)};
    return std::pair{false, uint64_t(::makedev(st.stx_dev_major, st.stx_dev_minor))};
}

// The folder the last file of this thread was written into (write_file), as the walk found it, with its
// identity then; kept only while a HoldFolders lives on the thread.
struct LastFolder {
    fs::path path;
    Fd fd{-1};
    dev_t dev = 0;
    ino_t ino = 0;
};
thread_local LastFolder last_folder;
thread_local int holders = 0;

// What has the work folder's name before it is made.
enum class Before { nothing, ours, other };

// Only a real folder of our own user is a leftover of ours: a link, a file or another user's folder may have
// been put there by someone else, to be written through or to have his entries moved into the output.
bool ours(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

Result<Before> before_at(int dir, const std::string& name, const fs::path& path) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Before::nothing;
        return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)), Error::Kind::Io);
    }
    return ours(st) ? Before::ours : Before::other;
}

std::unexpected<Error> not_ours(const fs::path& dir) {
    return fail(fmt::format("{}: in the way of the work folder and not one this program left (a link, a file or "
                            "another user's folder); it is left as it is",
                            dir.string()),
                Error::Kind::Io);
}

// The work folder `name` in the open folder, made new and empty after a leftover of ours is removed. It is
// made exclusively: whatever has the name by then is somebody else's, and is never used.
Result<Fd> fresh(int dir, const std::string& name, Before before, mode_t mode) {
    if (before == Before::ours) {
        if (auto r = remove_tree_at(dir, name); !r) return std::unexpected(r.error());
    }
    if (::mkdirat(dir, name.c_str(), mode) != 0) return sys_error();
    Fd work = open_folder(dir, name);
    if (work.get() < 0) return sys_error();
    return work;
}

// A folder opened in the open folder `dir` after it was to be made there: when it was there already, or was
// made meanwhile by someone else, it may be another user's in a shared folder. What we made nobody else can
// take away or rename there.
Result<void> found_usable(bool made_here, int dir, int folder, const fs::path& path) {
    if (made_here || !walk::shared(dir)) return {};
    struct stat st {};
    if (::fstat(folder, &st) != 0) return sys_error();
    return walk::usable(dir, st, path);
}

// The folder `name` in the open folder, made when missing (unless a walk has just `seen` one there). One that
// was there already, or was made meanwhile by someone else, is what was asked for, unless another user made it
// in a shared folder (named `path`); anything else there fails to open as a folder, with "File exists" when
// `taken` asks for it.
Result<Fd> folder_at(int dir, const std::string& name, const fs::path& path, bool taken, bool seen = false) {
    const bool made_here = !seen && ::mkdirat(dir, name.c_str(), 0777) == 0;
    if (!seen && !made_here && errno != EEXIST) return sys_error();
    Fd made = open_folder(dir, name);
    if (made.get() < 0 && taken && (errno == ELOOP || errno == ENOTDIR))
        return fail(std::strerror(EEXIST), Error::Kind::Io);
    if (made.get() < 0) return sys_error();
    if (auto r = found_usable(made_here, dir, made.get(), path); !r) return std::unexpected(r.error());
    return made;
}

// Removes `name` in the open folder with all its contents, following no link; `path` names it in messages.
// Nothing that another user made in a shared folder is taken away, however deep: the removal fails there.
// `shared` tells whether the open folder is one, whose entries are looked at before they go.
Result<void> remove_in(int folder, const std::string& name, const fs::path& path, bool shared) {
    if (shared) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            return sys_error();
        }
        if (auto r = walk::usable(folder, st, path); !r) return r;
    }
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR) return sys_error();
    Fd dir = open_folder(folder, name);
    if (dir.get() < 0) return sys_error();
    const auto names = entries(dir.get(), {});
    if (!names) return std::unexpected(names.error());
    const bool inner_shared = walk::shared(dir.get());
    for (const std::string& entry : *names) {
        if (auto r = remove_in(dir.get(), entry, path / entry, inner_shared); !r) return r;
    }
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return sys_error();
    return {};
}

// Whether the open folder is the one `outer` describes or lies inside it, by identity.
bool within(int dir, const struct stat& outer) {
    Fd at = reopen(dir, O_PATH);
    while (at.get() >= 0) {
        struct stat st {};
        if (::fstat(at.get(), &st) != 0) return true;
        if (st.st_dev == outer.st_dev && st.st_ino == outer.st_ino) return true;
        Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (up.get() < 0 || ::fstat(up.get(), &above) != 0) return true;
        // The root is its own parent.
        if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return false;
        at = std::move(up);
    }
    return true;
}

// Builds in "..partial" inside the target folder. Its entries move out and it goes: nobody else needs to see
// into it.
Result<Staging> made_inside(Fd target, const fs::path& target_path) {
    const fs::path inside = target_path / inside_name;
    const auto before = before_at(target.get(), inside_name, inside);
    if (!before) return std::unexpected(before.error());
    if (*before == Before::other) return not_ours(inside);
    auto work = fresh(target.get(), inside_name, *before, 0700);
    if (!work) return std::unexpected(work.error());
    Fd holder = reopen(target.get(), O_PATH);
    if (holder.get() < 0) return sys_error();
    return Staging{target_path, inside, std::move(holder), inside_name, std::move(*work), std::move(target), {}};
}

}  // namespace

fs::path partial_path(const fs::path& dest) {
    fs::path work = dest;
    work.replace_extension("partial");
    return work;
}

Result<Staging> staging(const fs::path& dest) {
    auto own = walk::place(dest, {.follow_last = false, .make = true});
    if (!own) return std::unexpected(own.error());
    // A path that names a folder itself ("patch/"): the work goes on inside it.
    if (own->name.empty()) return made_inside(std::move(own->folder), own->path);
    const int parent = own->folder.get();

    if (own->seen && S_ISLNK(own->seen->st_mode)) {
        auto end = walk::place(dest, {.follow_last = true, .make = true});
        if (!end) return std::unexpected(end.error());
        const auto not_a_folder = [&] {
            return fail(fmt::format("{}: {}", end->path.string(), std::strerror(ENOTDIR)), Error::Kind::Io);
        };
        // The folder the link leads to, made when it does not exist yet, in the folder the walk looked at.
        Fd target;
        if (end->name.empty()) {
            target = std::move(end->folder);
        } else {
            if (end->seen && !S_ISDIR(end->seen->st_mode)) return not_a_folder();
            const bool made_here = !end->seen && ::mkdirat(end->folder.get(), end->name.c_str(), 0777) == 0;
            if (!end->seen && !made_here && errno != EEXIST)
                return fail(fmt::format("{}: {}", end->path.string(), std::strerror(errno)), Error::Kind::Io);
            target = open_folder(end->folder.get(), end->name);
            if (target.get() < 0) return errno == ENOTDIR || errno == ELOOP ? not_a_folder() : sys_error();
            if (auto r = found_usable(made_here, end->folder.get(), target.get(), end->path); !r)
                return std::unexpected(r.error());
        }
        // A build may once have gone beside the link itself, in the game folder, where nothing can be renamed
        // into a folder on another drive: what it left there is ours (unless the link leads into it).
        const std::string old = partial_path(own->name).string();
        struct stat left {};
        const bool left_here = ::fstatat(parent, old.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0;
        if (left_here && ours(left) && !within(target.get(), left)) (void)remove_tree_at(parent, old);
        // Beside the folder a link leads to may be the player's own folders, or a folder others can write
        // to (/tmp): the work goes on inside it, where only its owner writes.
        return made_inside(std::move(target), end->path);
    }

    const bool folder = own->seen && S_ISDIR(own->seen->st_mode);
    Fd target;
    // A folder that does not exist yet is made in its parent: beside it is the one place that can work.
    bool same_mount = true;
    if (folder) {
        target = open_folder(parent, own->name);
        if (target.get() < 0) return sys_error();
        const auto mine = mount_of(target.get());
        const auto up = mount_of(parent);
        same_mount = mine && up && *mine == *up;
    }
    if (same_mount) {
        const fs::path beside = partial_path(dest);
        const std::string name = beside.filename().string();
        const auto before = before_at(parent, name, beside);
        if (!before) return std::unexpected(before.error());
        if (*before == Before::other) return not_ours(beside);
        // It may be renamed into place whole, so it is made as any other folder.
        auto work = fresh(parent, name, *before, 0777);
        if (work) {
            return Staging{dest, beside, std::move(own->folder), name, std::move(*work), std::move(target), own->name};
        }
        if (!folder) return std::unexpected(work.error());
    }
    return made_inside(std::move(target), dest);
}

Result<void> flush_files(int dir) {
    Fd fd = reopen(dir, O_RDONLY);
    if (fd.get() < 0 || ::syncfs(fd.get()) != 0) return sys_error();
    return {};
}

Result<void> flush_entries(int dir) {
    Fd fd = reopen(dir, O_RDONLY);
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return sys_error();
    return {};
}

Result<Fd> make_open(const fs::path& dir) {
    auto place = walk::place(dir, {.follow_last = true, .make = true});
    if (!place) return std::unexpected(place.error());
    if (place->name.empty()) return std::move(place->folder);
    if (place->seen && !S_ISDIR(place->seen->st_mode)) return fail(std::strerror(EEXIST), Error::Kind::Io);
    return folder_at(place->folder.get(), place->name, place->path, true, place->seen.has_value());
}

Result<void> make(const fs::path& dir) {
    auto made = make_open(dir);
    if (!made) return std::unexpected(made.error());
    return {};
}

Result<Fd> make_at(int dir, const std::string& name, const fs::path& path) {
    return folder_at(dir, name, path.empty() ? fs::path(name) : path, false);
}

Result<std::vector<std::string>> entries(int dir, const std::string& skip) {
    Fd listed = reopen(dir, O_RDONLY);
    if (listed.get() < 0) return sys_error();
    DIR* d = ::fdopendir(listed.get());
    if (!d) return sys_error();
    listed.release();
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != skip) names.push_back(name);
    }
    const int failed = errno;
    ::closedir(d);
    if (failed != 0) return fail(std::strerror(failed), Error::Kind::Io);
    std::sort(names.begin(), names.end());
    return names;
}

Result<void> remove_tree(const fs::path& dir) {
    auto place = walk::to_remove(dir);
    if (!place) return std::unexpected(place.error());
    if (!*place) return {};
    if ((*place)->name.empty()) return fail(std::strerror(EINVAL), Error::Kind::Io);
    const int folder = (*place)->folder.get();
    return remove_in(folder, (*place)->name, (*place)->path, walk::shared(folder));
}

Result<void> remove_tree_at(int folder, const std::string& name) {
    return remove_in(folder, name, name, walk::shared(folder));
}

HoldFolders::HoldFolders() { ++holders; }

HoldFolders::~HoldFolders() {
    if (--holders == 0) last_folder = LastFolder{};
}

Result<void> write_file(const fs::path& path, std::span<const uint8_t> data) {
    // A held folder takes the next file for the same folder through its descriptor as long as the path still
    // leads to it (a folder held open keeps its number), so nothing put on the path after the walk is followed;
    // else the path is walked again.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    LastFolder walked;
    LastFolder& last = holders > 0 ? last_folder : walked;
    struct stat now {};
    if (last.fd.get() < 0 || last.path != parent || ::stat(parent.c_str(), &now) != 0 || now.st_dev != last.dev ||
        now.st_ino != last.ino) {
        auto made = make_open(parent);
        if (!made) return std::unexpected(made.error());
        struct stat st {};
        if (::fstat(made->get(), &st) != 0) return sys_error();
        last = LastFolder{parent, std::move(*made), st.st_dev, st.st_ino};
    }
    auto file = files::create_at(last.fd.get(), path.filename().string(), path);
    if (!file) return std::unexpected(file.error());
    if (auto r = files::write_all(file->get(), data); !r) return fail(r.error().message, Error::Kind::Io);
    if (file->close() != 0) return sys_error();
    return {};
}

Result<void> write_new(int work, const fs::path& rel, std::span<const uint8_t> data) {
    Fd dir = reopen(work, O_PATH);
    if (dir.get() < 0) return sys_error();
    for (const fs::path& part : rel.parent_path()) {
        auto next = make_at(dir.get(), part.string());
        if (!next) return std::unexpected(next.error());
        dir = std::move(*next);
    }
    // A path named twice takes its later bytes. A folder of that name stays, and fails the write.
    const fs::path name = rel.filename();
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return sys_error();
    Fd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return sys_error();
    if (auto r = files::write_all(file.get(), data); !r) return r;
    if (file.close() != 0) return sys_error();
    return {};
}

Result<void> replace_at(int folder, const std::string& from, const std::string& to) {
    if (auto r = remove_tree_at(folder, to); !r) return r;
    if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return sys_error();
    return {};
}

Result<void> replace(const fs::path& work, const fs::path& dest) {
    auto from = walk::place(work, {.follow_last = false});
    if (!from) return std::unexpected(from.error());
    auto to = walk::place(dest, {.follow_last = false});
    if (!to) return std::unexpected(to.error());
    if (from->name.empty() || to->name.empty()) return fail(std::strerror(EINVAL), Error::Kind::Io);
    if (to->seen) {
        if (auto r = remove_tree_at(to->folder.get(), to->name); !r) return r;
    }
    if (::renameat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str()) != 0)
        return sys_error();
    return {};
}

Result<void> move_in(int work, int dest, const std::string& held) {
    const auto names = entries(work, held);
    if (!names) return std::unexpected(names.error());
    Fd held_dir;
    const auto rename = [](int from_dir, const std::string& name, int to_dir) -> Result<void> {
        if (::renameat(from_dir, name.c_str(), to_dir, name.c_str()) != 0) return sys_error();
        return {};
    };
    const auto present = [&](const std::string& name) -> Result<bool> {
        struct stat st {};
        if (::fstatat(dest, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        if (errno == ENOENT) return false;
        return sys_error();
    };

    struct Moved {
        std::string name;
        bool replaced;
    };
    std::vector<Moved> moved;
    // Puts back what moved so far, newest first: each new entry returns to `work`, the old one to `dest`.
    auto undo = [&](const Error& error) -> Result<void> {
        for (auto m = moved.rbegin(); m != moved.rend(); ++m) {
            (void)rename(dest, m->name, work);
            if (m->replaced) (void)rename(held_dir.get(), m->name, dest);
        }
        return std::unexpected(error);
    };
    for (const std::string& name : *names) {
        const auto old = present(name);
        if (!old) return undo(old.error());
        if (*old) {
            if (held_dir.get() < 0) {
                if (::mkdirat(work, held.c_str(), 0777) != 0 && errno != EEXIST) return undo(sys_error().error());
                held_dir = open_folder(work, held);
                if (held_dir.get() < 0) return undo(sys_error().error());
            }
            if (auto r = rename(dest, name, held_dir.get()); !r) return undo(r.error());
        }
        if (auto r = rename(work, name, dest); !r) {
            if (*old) (void)rename(held_dir.get(), name, dest);
            return undo(r.error());
        }
        moved.push_back({name, *old});
    }
    return {};
}

}  // namespace vl::folders
