#include "common/folders.hpp"

#include <algorithm>
#include <vector>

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
