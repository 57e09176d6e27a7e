#pragma once
// Bringing a battery save in from another tool (the DeSmuME ".dsv" form included) and copying the current
// one out, with the player's dialogs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "app/host.hpp"

namespace vl::game {

// Where an import keeps the save it replaces: the save's extension replaced by "sav.bak" ("x.dat" gives
// "x.sav.bak").
std::filesystem::path save_backup_path(const std::filesystem::path& save);

// The save in a chosen file: a ".dsv" file (any letter case) ending in DeSmuME's marker loses its 122-byte
// footer; any other file is taken whole.
std::span<const uint8_t> imported_save_data(const std::filesystem::path& chosen, std::span<const uint8_t> bytes);

// Copies the battery-save file on disk to a place the player chooses.
void export_save(Dialogs& dialogs, const std::filesystem::path& save);

// Replaces the battery-save file by one the player chooses, keeping the old one as a backup; true when it was
// replaced (the caller then restarts). `hold_saves` runs before the file is written and must keep the game
// thread from writing its own save from then on.
bool import_save(Dialogs& dialogs, const std::filesystem::path& save, const std::function<void()>& hold_saves);

}  // namespace vl::game
