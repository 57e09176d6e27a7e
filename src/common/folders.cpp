#include "common/folders.hpp"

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

#include "common/fd.hpp"
#include "common/files.hpp"

namespace vl::folders {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> io(const std::error_code& ec) { return fail(ec.message(), Error::Kind::Io); }

Result<void> move(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return io(ec);
    return {};
}

std::unexpected<Error> sys_error() { return fail(std::strerror(errno), Error::Kind::Io); }

// The work folder inside the target when none can be made beside it, and always for a link's target.
constexpr char inside_name[] = "..partial";

// The mount that holds the folder: its mount id where the system tells it, else its device. Two folders on
// one file system may still be on two mounts (a bind mount), and no rename crosses a mount.
std::optional<std::pair<bool, uint64_t>> mount_of(const fs::path& dir) {
    struct statx st {};
    if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_MNT_ID, &st) != 0) return std::nullopt;
    if (st.stx_mask & STATX_MNT_ID) return std::pair{true, uint64_t(st.stx_mnt_id)};
    return std::pair{false, uint64_t(::makedev(st.stx_dev_major, st.stx_dev_minor))};
}

// What has the work folder's name before it is made.
enum class Before { nothing, ours, other };

// Only a real folder of our own user is a leftover of ours: a link, a file or another user's folder may have
// been put there by someone else, to be written through or to have his entries moved into the output.
Result<Before> before_at(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return Before::nothing;
        return fail(fmt::format("{}: {}", dir.string(), std::strerror(errno)), Error::Kind::Io);
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() ? Before::ours : Before::other;
}

std::unexpected<Error> not_ours(const fs::path& dir) {
    return fail(fmt::format("{}: in the way of the work folder and not one this program left (a link, a file or "
                            "another user's folder); it is left as it is",
                            dir.string()),
                Error::Kind::Io);
}

// The work folder at `dir`, made new and empty after a leftover of ours is removed. It is made exclusively:
// whatever has the name by then is somebody else's, and is never used.
Result<void> fresh(const fs::path& dir, Before before, mode_t mode) {
    if (before == Before::ours) {
        if (auto r = remove_tree(dir); !r) return r;
    }
    if (dir.has_parent_path()) {
        if (auto r = make(dir.parent_path()); !r) return r;
    }
    if (::mkdir(dir.c_str(), mode) != 0) return sys_error();
    return {};
}

// Whether `inner` is `outer` or lies inside it, by where both really are.
bool within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path in = fs::weakly_canonical(inner, ec);
    if (ec) return true;
    const fs::path out = fs::weakly_canonical(outer, ec);
    if (ec) return true;
    return std::mismatch(out.begin(), out.end(), in.begin(), in.end()).first == out.end();
}

// Runs `call` on a descriptor of the folder.
template <class Call>
Result<void> with_folder(const fs::path& dir, Call call) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sys_error();
    const int rc = call(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (rc != 0) return sys_error();
    return {};
}

// Whether anything (a link included) has the name.
Result<bool> present(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) return io(ec);
    return true;
}

}  // namespace

fs::path partial_path(const fs::path& dest) {
    fs::path work = dest;
    work.replace_extension("partial");
    return work;
}

Result<Staging> staging(const fs::path& dest) {
    auto target = files::link_target(dest);
    if (!target) return std::unexpected(target.error());
    const fs::path inside = *target / inside_name;
    // The work folder inside, made exclusively after a leftover of ours. Its entries move out and it goes:
    // nobody else needs to see into it.
    const auto made_inside = [&]() -> Result<Staging> {
        const auto before = before_at(inside);
        if (!before) return std::unexpected(before.error());
        if (*before == Before::other) return not_ours(inside);
        if (auto r = fresh(inside, *before, 0700); !r) return std::unexpected(r.error());
        return Staging{*target, inside};
    };

    if (*target != dest) {
        // A build may once have gone beside the link itself, in the game folder, where nothing can be renamed
        // into a folder on another drive: what it left there is ours (unless the link leads into it).
        const fs::path old = partial_path(dest);
        if (const auto before = before_at(old); before && *before == Before::ours && !within(*target, old))
            (void)remove_tree(old);
        // Beside the folder a link leads to may be the player's own folders, or a folder others can write
        // to (/tmp): the work goes on inside it, where only its owner writes.
        struct stat st {};
        if (::lstat(target->c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return fail(fmt::format("{}: {}", target->string(), std::strerror(ENOTDIR)), Error::Kind::Io);
        } else if (errno != ENOENT) {
            return fail(fmt::format("{}: {}", target->string(), std::strerror(errno)), Error::Kind::Io);
        } else if (auto r = make(*target); !r) {
            return std::unexpected(r.error());
        }
        return made_inside();
    }

    const fs::path beside = partial_path(dest);
    std::error_code ec;
    const bool folder = fs::is_directory(fs::symlink_status(dest, ec));
    const fs::path parent = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    // A folder that does not exist yet is made in its parent: beside it is the one place that can work.
    bool same_mount = true;
    if (folder) {
        const auto own = mount_of(dest);
        const auto up = mount_of(parent);
        same_mount = own && up && *own == *up;
    }
    if (same_mount) {
        const auto before = before_at(beside);
        if (!before) return std::unexpected(before.error());
        if (*before == Before::other) return not_ours(beside);
        // It may be renamed into place whole, so it is made as any other folder.
        auto made = fresh(beside, *before, 0777);
        if (made) return Staging{dest, beside};
        if (!folder) return std::unexpected(made.error());
    }
    return made_inside();
}

Result<void> flush_files(const fs::path& dir) {
    return with_folder(dir, [](int fd) { return ::syncfs(fd); });
}

Result<void> flush_entries(const fs::path& dir) {
    return with_folder(dir, [](int fd) { return ::fsync(fd); });
}

Result<void> make(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return io(ec);
    return {};
}

Result<void> remove_tree(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return io(ec);
    return {};
}

Result<void> write_file(const fs::path& path, std::span<const uint8_t> data) {
    if (path.has_parent_path()) {
        if (auto r = make(path.parent_path()); !r) return r;
    }
    auto r = files::write(path, data);
    if (!r) return fail(r.error().message, Error::Kind::Io);
    return {};
}

Result<void> write_new(const fs::path& work, const fs::path& rel, std::span<const uint8_t> data) {
    Fd dir(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return sys_error();
    for (const fs::path& part : rel.parent_path()) {
        if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return sys_error();
        Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return sys_error();
        dir = std::move(next);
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

Result<void> replace(const fs::path& work, const fs::path& dest) {
    const auto there = present(dest);
    if (!there) return std::unexpected(there.error());
    if (*there) {
        if (auto r = remove_tree(dest); !r) return r;
    }
    return move(work, dest);
}

Result<void> move_in(const fs::path& work, const fs::path& dest, const fs::path& held) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() != held) names.push_back(it->path().filename());
    }
    if (ec) return io(ec);
    std::sort(names.begin(), names.end());

    struct Moved {
        fs::path name;
        bool replaced;
    };
    std::vector<Moved> moved;
    // Puts back what moved so far, newest first: each new entry returns to `work`, the old one to `dest`.
    auto undo = [&](const Error& error) -> Result<void> {
        for (auto m = moved.rbegin(); m != moved.rend(); ++m) {
            (void)move(dest / m->name, work / m->name);
            if (m->replaced) (void)move(held / m->name, dest / m->name);
        }
        return std::unexpected(error);
    };
    for (const fs::path& name : names) {
        const auto old = present(dest / name);
        if (!old) return undo(old.error());
        if (*old) {
            if (auto r = make(held); !r) return undo(r.error());
            if (auto r = move(dest / name, held / name); !r) return undo(r.error());
        }
        if (auto r = move(work / name, dest / name); !r) {
            if (*old) (void)move(held / name, dest / name);
            return undo(r.error());
        }
        moved.push_back({name, *old});
    }
    return {};
}

}  // namespace vl::folders
