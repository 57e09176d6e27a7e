#pragma once
// PNG files of mods and dumps through libpng. Reading is bounded so that a hostile file cannot exhaust
// memory: at most 64 MiB of decoded RGBA per image and limited memory per chunk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace vl::png {

// Largest decoded picture accepted, as RGBA8 bytes.
inline constexpr size_t max_image_bytes = size_t(64) << 20;
// Largest single ancillary chunk libpng may allocate.
inline constexpr size_t max_chunk_bytes = size_t(8) << 20;

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes per pixel, row-major, R first
};

// The file's first image as RGBA8: palettes expanded, grey widened to 8 bits, transparency chunks turned
// into alpha, 16-bit samples cut to 8 bits. A damaged or oversized file gives an error (kind Damaged, or
// Io when the file cannot be opened).
Result<Picture> read_rgba(const std::filesystem::path& path);

// Writes an 8-bit RGBA PNG to a file that must not exist yet, made as files::create_new makes it (with
// `make_folders`, the folders missing on the way first): an existing file is never replaced, and nothing is
// written through a link. A failed write removes the partial file. The error keeps the kind of the failure to
// make the file (Foreign for another user's link or folder on the way).
Result<void> write_rgba_new(const std::filesystem::path& path, uint32_t width, uint32_t height,
                            std::span<const uint8_t> rgba, bool make_folders = false);

}  // namespace vl::png
