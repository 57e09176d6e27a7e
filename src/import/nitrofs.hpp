#pragma once
// The cartridge's own file system: the name table (FNT) walk, the allocation table (FAT), and the
// files that describe the cartridge for the machine (fs/index.json, the header regions, fs/rom.json).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "import/extract_error.hpp"
#include "import/write_budget.hpp"

namespace vl::extract {

struct FsFile {
    std::string path;  // "/"-joined, UTF-8, no leading "/"
    uint32_t start = 0;
    uint32_t end = 0;
    uint16_t id = 0;

    bool operator==(const FsFile&) const = default;
};

// Every file of the cartridge's file system in walk order (depth first, table order), or Damaged.
Result<std::vector<FsFile>> nitrofs(std::span<const uint8_t> image);

// Writes fs/index.json, then the six header regions, then fs/rom.json into `fs_dir`.
Result<void> write_fs_tables(std::span<const uint8_t> image, const std::vector<FsFile>& files,
                             const std::filesystem::path& fs_dir);
// The same, every region taken from the extraction's budget.
Result<void> write_fs_tables(std::span<const uint8_t> image, const std::vector<FsFile>& files,
                             const std::filesystem::path& fs_dir, WriteBudget& budget);

}  // namespace vl::extract

namespace vl::nitrofs {

// Appends the files of directory `dir` (prefix empty for the root, otherwise ending in "/"),
// recursing into its sub-directories; the root is depth 0. A folder listed a second time, two entries of
// one name in a folder, and more files than 16-bit ids can name are Damaged.
Result<void> walk(std::span<const uint8_t> image, uint32_t fnt, uint16_t dir, const std::string& prefix,
                  uint32_t fat, std::vector<extract::FsFile>& out, unsigned depth);

}  // namespace vl::nitrofs
