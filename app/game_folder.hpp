#pragma once
// The game folder: "Velmora+" in the platform's per-user application data folder.

#include <filesystem>
#include <optional>

namespace vl::game {

// None when the process has no home folder (HOME, or APPDATA on Windows, unset or empty).
std::optional<std::filesystem::path> find_game_folder();

}  // namespace vl::game
