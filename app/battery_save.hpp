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

// "velmora.sav" in "saves" beside the content folder, the folder created. The content folder is made canonical
// as walk::place resolves it: a link or folder that another user made in a shared folder, on the way to it,
// fails with kind Foreign, as any failure of a step does with its own.
Result<std::filesystem::path> default_save_path(const std::filesystem::path& content);

// No save file yet: the only failure that starts the game with an empty save.
struct SaveMissing {};
// The file is there but cannot be read (a folder, a device, no permission, an I/O error): the game must
// not start, or its first save would be written over the file.
struct SaveUnreadable {
    std::string reason;  // the system's text
};
struct SaveTooLarge {
    uint64_t size = 0;
};

// The battery-save file's bytes as they are, refused without reading them when it is not a regular file or
// is longer than the machine's save (`extra` more bytes allowed for a footer that an import removes).
Result<std::vector<uint8_t>> read_save_file(const std::filesystem::path& path, uint64_t extra = 0);

// The save bytes at start-up: a file shorter than the machine's save is padded with 0xFF to its size; a
// longer one is refused (writing back 0x80000 bytes would cut it).
std::variant<std::vector<uint8_t>, SaveMissing, SaveUnreadable, SaveTooLarge> load_save(
    const std::filesystem::path& path);

// Replaces the file whole through a temporary file in the same folder.
Result<void> write_save(const std::filesystem::path& path, std::span<const uint8_t> save);

}  // namespace vl::game
