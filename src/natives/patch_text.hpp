#pragma once
// The translation's text file "patch/text.json", read once while the machine is built by the text and
// speaker-name natives.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vl::natives {

// Where the text file of the game folder whose content folder is `root` lies; none when `root` has no
// parent folder.
std::optional<std::filesystem::path> patch_text_path(const std::filesystem::path& root);

// The text file as a JSON object. None when VL_NO_PATCH is set, when `root` has no parent, when there is no
// file, or when the file is damaged (unreadable, no JSON, not an object); a damaged file is named in one
// line on the standard error stream, and the text natives then keep to the game's own routines.
std::optional<nlohmann::json> read_patch_text(const std::filesystem::path& root);

// One line on the standard error stream about the text file.
void report_patch_text(const std::filesystem::path& root, const std::string& problem);

}  // namespace vl::natives
