#include "app/battery_save.hpp"

#include "common/files.hpp"
#include "machine/machine.hpp"

namespace vl::game {

namespace fs = std::filesystem;

std::optional<fs::path> default_save_path(const fs::path& content) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(content, ec);
    if (ec || !canonical.has_parent_path()) return std::nullopt;
    const fs::path saves = canonical.parent_path() / "saves";
    fs::create_directories(saves, ec);
    if (ec) return std::nullopt;
    return saves / "velmora.sav";
}

std::variant<std::vector<uint8_t>, SaveMissing, SaveTooLarge> load_save(const fs::path& path) {
    auto bytes = files::read(path);
    if (!bytes) return SaveMissing{bytes.error().message};
    if (bytes->size() > machine::save_size) return SaveTooLarge{bytes->size()};
    bytes->resize(machine::save_size, machine::save_fill);
    return std::move(*bytes);
}

Result<void> write_save(const fs::path& path, std::span<const uint8_t> save) { return files::write_atomic(path, save); }

}  // namespace vl::game
