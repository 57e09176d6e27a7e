#include "app/battery_save.hpp"

#include "common/files.hpp"
#include "common/folders.hpp"
#include "machine/machine.hpp"

namespace vl::game {

namespace fs = std::filesystem;

std::optional<fs::path> default_save_path(const fs::path& content) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(content, ec);
    if (ec || !canonical.has_parent_path()) return std::nullopt;
    const fs::path saves = canonical.parent_path() / "saves";
    if (!folders::make(saves)) return std::nullopt;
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
