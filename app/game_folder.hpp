#pragma once
// The game folder: "Velmora+" in the per-user data folder.

#include <filesystem>
#include <optional>

namespace vl::game {

// "Velmora+" in $XDG_DATA_HOME when that is an absolute path, else in $HOME/.local/share (on Windows in
// %APPDATA%), taken from the environment's bytes as they are. None when there is no home folder (HOME, or
// APPDATA on Windows, unset or empty).
std::optional<std::filesystem::path> find_game_folder();

}  // namespace vl::game
