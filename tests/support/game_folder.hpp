#pragma once
// A synthetic game folder: "content" with engine/memory_map.json, engine/static.bin, overlay images and fs/
// files, and "patch" beside it. Lives in a temporary folder removed with the object.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace vl::test {

class GameFolder {
public:
    GameFolder();

    // The game folder, holding "content" and "patch".
    std::filesystem::path root() const { return dir_.path(); }
    // The content folder: the root folder of the program image.
    std::filesystem::path content() const { return root() / "content"; }

    // engine/static.bin and the memory map's "static" member.
    GameFolder& static_image(uint32_t base, std::span<const uint8_t> image);
    // engine/<key>.bin (key "ov" + two or more digits) and its memory-map member.
    GameFolder& overlay(uint32_t id, uint32_t base, std::span<const uint8_t> image, uint32_t bss = 0,
                        uint32_t sinit_start = 0, uint32_t sinit_end = 0);
    // The memory map as it will be written; change it and call write_memory_map for unusual cases.
    nlohmann::json& memory_map() { return map_; }
    GameFolder& write_memory_map();

    // Any file under content (for example "fs/header.bin", "fs/arm9.bin", "fs/rom.json").
    GameFolder& content_file(std::string_view rel, std::span<const uint8_t> bytes);
    GameFolder& content_text(std::string_view rel, std::string_view text);
    // Any file under patch (for example "fs/a/b.bin", "text.json").
    GameFolder& patch_file(std::string_view rel, std::span<const uint8_t> bytes);

    static std::string overlay_key(uint32_t id);

private:
    TempDir dir_;
    nlohmann::json map_ = nlohmann::json::object();
};

// A cartridge header of `size` bytes (at least 0x30 to carry the ARM9 words): the capacity byte at 0x14,
// the ARM9 entry at 0x24 and the ARM9 load address at 0x28; other bytes follow a recognisable pattern.
std::vector<uint8_t> cartridge_header(size_t size, uint8_t capacity, uint32_t arm9_entry = 0,
                                      uint32_t arm9_load = 0);

}  // namespace vl::test
