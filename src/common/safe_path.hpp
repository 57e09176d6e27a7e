#pragma once
// The one gate for relative paths that come from outside data (cartridge names, archive members,
// patch entries, asset, mod and dump names): nothing built from them may leave the folder it is joined to.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace vl {

// Checks a '/'-separated relative path: refuses an empty path, an absolute one, and any empty, ".", ".."
// component or one holding a backslash or a NUL byte. Returns the path as a relative filesystem path.
Result<std::filesystem::path> safe_relative_path(std::string_view rel);

// root / rel after the check above.
Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel);

// A folder the player names, as one path for everything derived from it: lexically normal ("/./" and "//"
// gone, "a/../" resolved) and without a trailing separator, so that ".../content/" and ".../content" have
// the same parent.
std::filesystem::path normal_folder(const std::filesystem::path& given);

}  // namespace vl
