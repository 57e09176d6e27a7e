#include "app/battery_save.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/walk.hpp"
#include "machine/machine.hpp"

namespace vl::game {

namespace fs = std::filesystem;

Result<fs::path> default_save_path(const fs::path& content) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(content, ec);
    if (ec) return fail(ec.message(), Error::Kind::Io);
    // The walk replaces each link by where it leads, under the rule for shared folders, so the path it came
    // by holds no link: its ".." are those of real folders.
    auto place = walk::place(absolute);
    if (!place) return std::unexpected(place.error());
    if (!place->name.empty() && (!place->seen || !S_ISDIR(place->seen->st_mode)))
        return fail(std::strerror(place->seen ? ENOTDIR : ENOENT), Error::Kind::Io);
    const fs::path canonical = place->path.lexically_normal();
    if (!canonical.has_parent_path()) return fail(std::strerror(ENOENT), Error::Kind::Io);
    const fs::path saves = canonical.parent_path() / "saves";
    if (auto made = folders::make(saves); !made) return std::unexpected(made.error());
    return saves / "velmora.sav";
}

Result<std::vector<uint8_t>> read_save_file(const fs::path& path, uint64_t extra) {
    return files::read_regular(path, machine::save_size + extra);
}

std::variant<std::vector<uint8_t>, SaveMissing, SaveUnreadable, SaveTooLarge> load_save(const fs::path& path) {
    auto bytes = read_save_file(path);
    if (!bytes) {
        switch (bytes.error().kind) {
        case Error::Kind::Missing:
            return SaveMissing{};
        case Error::Kind::TooLarge: {
            // The size as the system gives it; a file that grew while it was read holds more than the save.
            std::error_code ec;
            const uint64_t size = fs::file_size(path, ec);
            return SaveTooLarge{ec || size <= machine::save_size ? machine::save_size + 1 : size};
        }
        default:
            return SaveUnreadable{bytes.error().message};
        }
    }
    bytes->resize(machine::save_size, machine::save_fill);
    return std::move(*bytes);
}

Result<void> write_save(const fs::path& path, std::span<const uint8_t> save) { return files::write_atomic(path, save); }

}  // namespace vl::game
