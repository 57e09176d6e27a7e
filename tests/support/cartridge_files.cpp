/*
 * Gathers descriptions of cartridge regions and files in memory, then writes them out in one go as
 * data files plus two JSON listings. The adding calls return the object for chaining and touch no
 * disk. The allocation table is computed from the collected ids when it is asked for, so files
 * added after its offset was set are still included.
 */
#include "support/cartridge_files.hpp"

#include <algorithm>

#include "common/bytes.hpp"

namespace vl::test {

std::vector<uint8_t> cart_pattern(uint32_t offset, uint32_t n, uint8_t salt) {
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = offset + i;
        // The value depends on the absolute offset, so overlapping ranges made with one salt
        // agree. Offset 0x1234 with salt 0 gives 0x34 ^ 0x12 ^ 0x5A = 0x7C.
        out[i] = uint8_t(o ^ (o >> 8) ^ (o >> 16) ^ (o >> 24) ^ salt ^ 0x5A);
    }
    return out;
}

CartridgeFiles& CartridgeFiles::region(const std::string& name, uint32_t offset, std::vector<uint8_t> bytes) {
    const auto size = uint32_t(bytes.size());
    regions_.push_back({name, nlohmann::json::array({offset, size}), std::move(bytes), true});
    return *this;
}

CartridgeFiles& CartridgeFiles::region_entry(const std::string& name, nlohmann::json value) {
    regions_.push_back({name, std::move(value), {}, false});
    return *this;
}

CartridgeFiles& CartridgeFiles::file(uint32_t id, const std::string& path, uint32_t start, std::vector<uint8_t> bytes,
                                     std::optional<uint32_t> end) {
    // An explicit end changes only the listing and the table, not the bytes written.
    const uint32_t e = end.value_or(start + uint32_t(bytes.size()));
    files_.push_back({path, nlohmann::json::array({id, path, start, e}), std::move(bytes), true});
    ids_.push_back({id, start, e});
    return *this;
}

CartridgeFiles& CartridgeFiles::index_entry(nlohmann::json value) {
    // No id is recorded, so such an entry stays out of the table.
    files_.push_back({"", std::move(value), {}, false});
    return *this;
}

CartridgeFiles& CartridgeFiles::fat(uint32_t offset) {
    fat_offset_ = offset;
    return *this;
}

std::vector<uint8_t> CartridgeFiles::table() const {
    uint32_t count = 0;
    // The highest id sets the length: ids 0 and 2 give three 8-byte slots, with slot 1 left zero.
    for (const auto& [id, start, end] : ids_) count = std::max(count, id + 1);
    std::vector<uint8_t> t(size_t(count) * 8, 0);
    for (const auto& [id, start, end] : ids_) {
        bytes::store32(t.data() + size_t(id) * 8, start);
        bytes::store32(t.data() + size_t(id) * 8 + 4, end);
    }
    return t;
}

void CartridgeFiles::write(GameFolder& folder) const {
    nlohmann::json rom = nlohmann::json::object();
    for (const Entry& r : regions_) {
        rom[r.name] = r.value;
        if (r.has_file) folder.content_file("fs/" + r.name, r.bytes);
    }
    // Runs after the regions, so this entry replaces one added by hand under the same name.
    if (fat_offset_) {
        const auto t = table();
        rom["fat.bin"] = nlohmann::json::array({*fat_offset_, uint32_t(t.size())});
        folder.content_file("fs/fat.bin", t);
    }
    nlohmann::json index = nlohmann::json::array();
    for (const Entry& f : files_) {
        index.push_back(f.value);
        if (f.has_file) folder.content_file("fs/" + f.name, f.bytes);
    }
    folder.content_text("fs/rom.json", rom.dump());
    folder.content_text("fs/index.json", index.dump());
}

}  // namespace vl::test
