#pragma once
// The game's own archive format: a record table of members, often LZ-compressed, sometimes archives
// themselves. Unpacked during extraction; read again by the translation patch for its copy source.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/extract_error.hpp"
#include "import/write_budget.hpp"

namespace vl::extract {

constexpr uint32_t archive_magic = 0x00015618;

// Archives inside archives deeper than this are refused: a compressed member can unpack to an archive
// again, and the unpacking recurses.
constexpr unsigned max_archive_depth = 16;

// At least `min_size` bytes beginning with the archive magic.
bool has_archive_magic(std::span<const uint8_t> bytes, size_t min_size);

// Record stride of an archive of `count` records (count > 0, at least 16 bytes).
uint64_t archive_stride(std::span<const uint8_t> bytes, uint16_t count);

// Whether the member's record and its header both say it is LZ data of `unpacked_size` bytes.
bool looks_compressed(std::span<const uint8_t> member, uint32_t unpacked_size);

// The member's decompressed bytes when its record and its header both say it is LZ data and it decodes.
std::optional<std::vector<uint8_t>> unpack_member(std::span<const uint8_t> member, uint32_t unpacked_size);

// The member's name from its record's name field (Latin-1, backslashes as slashes, last part only).
std::string member_name(std::span<const uint8_t> field);

// The extension chosen from the member's first four bytes.
std::string_view member_extension(std::span<const uint8_t> member);

// Writes the members into `folder`, nested archives as sub-folders; `counter` counts the files written.
// Every folder, file and decompression is taken from the budget; past it the archive is Damaged.
Result<void> unpack_arc(std::span<const uint8_t> bytes, const std::filesystem::path& folder, uint64_t& counter,
                        WriteBudget& budget);
// The same with a budget of the archive's own size.
Result<void> unpack_arc(std::span<const uint8_t> bytes, const std::filesystem::path& folder, uint64_t& counter);

}  // namespace vl::extract
