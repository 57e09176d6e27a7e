#pragma once
// The translation patch (".vldelta"): per file, a stream of inserts and copies from a copy source built
// out of the player's extracted files, checked by SHA-1 and written into the output folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace vl::patchfile {

struct Split {
    nlohmann::json header;
    std::span<const uint8_t> body;  // the zlib stream, a view into the patch's bytes
};

// (text, done, total), called after each file on the caller's thread. May be empty.
using Progress = std::function<void(std::string_view stage, uint64_t done, uint64_t total)>;

// The parsed header and the body, or a message.
Result<Split> split(std::span<const uint8_t> patch);

// Extends the copy source with the bytes (when `append`), the decompressed archive members that differ
// from their stored bytes, and the descrambled scripts, depth first in record order. Damaged records end
// the walk quietly; archives that name more than the file can hold (past 32 times its size plus 32 MiB of
// decompressed and appended bytes, or one member visited per 12 bytes of the file and of its decompressed
// members plus 4096) fail with a message, the view then being incomplete.
Result<void> views(std::span<const uint8_t> bytes, bool append, std::vector<uint8_t>& view);

// Rebuilds every patched file from `source` into a work folder on the file system of the folder `output`
// leads to (`folders::staging`: "<output>.partial" for a plain folder, "..partial" inside the folder a link
// leads to; made exclusively), each file created new and never through a link; nothing in `output` changes
// until every file is written and flushed to disk. Then each entry at the top of the new output replaces the
// one of the same name in that folder, and every other entry stays; a link at `output` stays a link. A link
// to anything but a folder, or something at the work folder's name that the program did not leave there,
// fails the application and is left as it is. A failure while the entries move puts back those that had
// moved. On success the moves are on disk too. `record`, when given, is a file that tells which patch
// `output` holds: it is removed before the first entry moves, so that an application cut short is never
// taken for a finished one.
Result<void> apply(const std::filesystem::path& source, std::span<const uint8_t> patch,
                   const std::filesystem::path& output, const Progress& progress,
                   const std::filesystem::path& record = {});

}  // namespace vl::patchfile
