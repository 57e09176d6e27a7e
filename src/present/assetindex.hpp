#pragma once
// The asset index: the game's own names for the textures and background planes the presenter knows by
// content key. Built once from the extracted "assets" folder into "index/textures.json" and
// "index/planes.json", and read back at every start. Nothing here reports an error: unusable files and
// members are passed over. Only regular files are read, each with a bound: a FIFO or a device among the
// assets, or in place of an index file, is never waited on or read without end.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace vl::assetindex {

struct TextureEntry {
    std::string name;
    uint32_t params = 0;  // the parameter word the key was made with
};

// Content key -> the first name entered for it.
using TextureIndex = std::map<uint64_t, TextureEntry>;
// Screen hash -> (character hash, asset path) in path order of the screen files.
using PlaneIndex = std::map<uint64_t, std::vector<std::pair<uint64_t, std::string>>>;

// No asset is larger than the largest cartridge; a larger file is passed over unread.
inline constexpr uint64_t max_asset_size = uint64_t(512) << 20;
// Room for hundreds of thousands of names, far more than a game has; a larger file is taken for a damaged
// one, as if there were none.
inline constexpr uint64_t max_index_size = uint64_t(64) << 20;

using TextureNames = std::unordered_map<uint64_t, std::string>;
using PlaneNames = std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, std::string>>>;

// Appends every regular file below `folder` (symbolic links followed, each folder listed once, at most
// 64 levels deep), in listing order. FIFOs, devices and sockets are left out.
void walk(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// Sorts paths component by component, each component by its bytes ("x/a/b" before "x/a.b").
void sort_paths(std::vector<std::filesystem::path>& paths);

// A file's path below `assets` without its last extension, as UTF-8 text with '/' separators.
std::string asset_path(const std::filesystem::path& assets, const std::filesystem::path& file);

TextureIndex textures(const std::filesystem::path& content);
std::string to_json(const TextureIndex& index);
PlaneIndex planes(const std::filesystem::path& content);
std::string planes_to_json(const PlaneIndex& index);

// Builds both indexes and writes "index/textures.json" and "index/planes.json" under the content folder
// (made when missing); a failure is the system's error text.
Result<void> write(const std::filesystem::path& content);

TextureNames load_texture_names(const std::filesystem::path& content);
PlaneNames load_plane_names(const std::filesystem::path& content);

// The asset path for a plane: the entry whose character hash matches, else the screen's first entry.
std::optional<std::string> plane_name(const PlaneNames& names, uint64_t screen_hash, uint64_t char_hash);

// A key as the index files write it: an optional '+', then hexadecimal digits, below 2^64.
std::optional<uint64_t> parse_key(std::string_view text);

}  // namespace vl::assetindex
