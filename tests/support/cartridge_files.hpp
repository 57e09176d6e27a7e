#pragma once
// The extracted cartridge files of a synthetic content folder: regions listed in fs/rom.json, file-system
// files listed in fs/index.json, and fs/fat.bin built from those files.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/game_folder.hpp"

namespace vl::test {

// n bytes of a recognisable pattern that depends on the cartridge offset and a salt.
std::vector<uint8_t> cart_pattern(uint32_t offset, uint32_t n, uint8_t salt = 0);

class CartridgeFiles {
public:
    // A region file fs/<name> holding `bytes`, listed as [offset, bytes.size()].
    CartridgeFiles& region(const std::string& name, uint32_t offset, std::vector<uint8_t> bytes);
    // A rom.json entry with any value, and no file.
    CartridgeFiles& region_entry(const std::string& name, nlohmann::json value);
    // A file fs/<path> listed as [id, path, start, start + bytes.size()] (or `end` when given).
    CartridgeFiles& file(uint32_t id, const std::string& path, uint32_t start, std::vector<uint8_t> bytes,
                         std::optional<uint32_t> end = std::nullopt);
    // An index.json element with any value, and no file.
    CartridgeFiles& index_entry(nlohmann::json value);
    // A fat.bin region at `offset` with the start and end of every file by id.
    CartridgeFiles& fat(uint32_t offset);

    void write(GameFolder& folder) const;

    // The allocation table as written.
    std::vector<uint8_t> table() const;

private:
    struct Entry {
        std::string name;
        nlohmann::json value;
        std::vector<uint8_t> bytes;
        bool has_file = false;
    };
    std::vector<Entry> regions_;
    std::vector<Entry> files_;
    std::vector<std::array<uint32_t, 3>> ids_;  // id, start, end
    std::optional<uint32_t> fat_offset_;
};

}  // namespace vl::test
