#include "common/folders.hpp"

#include "common/files.hpp"

namespace vl::folders {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> io(const std::error_code& ec) { return fail(ec.message(), Error::Kind::Io); }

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
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(dest, ec);
    if (ec && st.type() != fs::file_type::not_found) return io(ec);
    if (st.type() != fs::file_type::not_found) {
        if (auto r = remove_tree(dest); !r) return r;
    }
    fs::rename(work, dest, ec);
    if (ec) return io(ec);
    return {};
}

}  // namespace vl::folders
