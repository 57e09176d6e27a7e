#pragma once
// Folder operations of the set-up steps that build a folder under a ".partial" name and move it into
// place when complete. Every failure is an Io error carrying the system's own text.

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.hpp"

namespace vl::folders {

// The destination with its extension replaced by "partial" (content -> content.partial).
std::filesystem::path partial_path(const std::filesystem::path& dest);

// Creates the folder with any missing parents.
Result<void> make(const std::filesystem::path& dir);

// Removes the folder with all its contents; a missing folder is not an error.
Result<void> remove_tree(const std::filesystem::path& dir);

// Creates the parent folders of `path`, then writes the bytes with one write.
Result<void> write_file(const std::filesystem::path& path, std::span<const uint8_t> data);

// Removes `dest` when it exists, then renames `work` to `dest` in one step.
Result<void> replace(const std::filesystem::path& work, const std::filesystem::path& dest);

// Moves each entry at the top of `work` into the folder `dest`; an entry of the same name already there
// is moved into `held` (made when needed; no entry of `work` may have its name). Everything else in `dest`
// stays as it is. On a failure the entries moved so far are put back where they were.
Result<void> move_in(const std::filesystem::path& work, const std::filesystem::path& dest,
                     const std::filesystem::path& held);

}  // namespace vl::folders
