#pragma once
// The battery save on disk: where it lives, how it is read at start-up and how it is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace vl::game {

// "velmora.sav" in "saves" beside the content folder (made canonical), the folder created; none when any
// step fails.
std::optional<std::filesystem::path> default_save_path(const std::filesystem::path& content);

struct SaveMissing {
    std::string reason;  // the system's text
};
struct SaveTooLarge {
    uint64_t size = 0;
};

// The save bytes at start-up: a file shorter than the machine's save is padded with 0xFF to its size; a
// longer one is refused (writing back 0x80000 bytes would cut it).
std::variant<std::vector<uint8_t>, SaveMissing, SaveTooLarge> load_save(const std::filesystem::path& path);

// Replaces the file whole through a temporary file in the same folder.
Result<void> write_save(const std::filesystem::path& path, std::span<const uint8_t> save);

}  // namespace vl::game
