#include "app/save_transfer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/battery_save.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "machine/machine.hpp"

namespace vl::game {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view dsv_marker = "|-DESMUME SAVE-|";
constexpr size_t dsv_footer = 122;
constexpr size_t smallest_save = 4096;
constexpr std::array<std::string_view, 4> save_extensions = {"sav", "SAV", "dsv", "bin"};

bool is_dsv(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext.size() != 4) return false;
    constexpr std::string_view want = ".dsv";
    for (size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// Copies the battery-save file whole; the copy replaces what was at `to` in one step.
Result<void> copy_save(const fs::path& from, const fs::path& to) {
    auto bytes = read_save_file(from);
    if (!bytes) return std::unexpected(bytes.error());
    return files::write_atomic(to, *bytes);
}

}  // namespace

fs::path save_backup_path(const fs::path& save) {
    fs::path backup = save;
    backup.replace_extension("sav.bak");
    return backup;
}

std::span<const uint8_t> imported_save_data(const fs::path& chosen, std::span<const uint8_t> bytes) {
    if (is_dsv(chosen) && bytes.size() > dsv_footer) {
        const auto tail = bytes.last(dsv_marker.size());
        if (std::equal(tail.begin(), tail.end(), dsv_marker.begin())) return bytes.first(bytes.size() - dsv_footer);
    }
    return bytes;
}

void export_save(Dialogs& dialogs, const fs::path& save) {
    std::error_code ec;
    if (!fs::exists(save, ec) || ec) {
        dialogs.error("Export", "There is no save yet.");
        return;
    }
    const auto to = dialogs.save_file("Export the Velmora+ save", "velmora.sav");
    if (!to) return;
    if (auto r = copy_save(save, *to); !r)
        dialogs.error("Export", fmt::format("The save could not be written: {}", r.error().message));
}

bool import_save(Dialogs& dialogs, const fs::path& save, const std::function<void()>& hold_saves,
                 const std::function<void()>& release_saves) {
    const auto chosen = dialogs.open_file("Import a Velmora+ save", "DS save", save_extensions);
    if (!chosen) return false;
    // Start-up refuses a save longer than the game's, so such a file would keep the game from starting; a
    // file longer than that and a footer is refused before it is read.
    constexpr std::string_view too_large = "That file is too large to be a Velmora+ save.";
    const auto bytes = read_save_file(*chosen, dsv_footer);
    if (!bytes) {
        const bool large = bytes.error().kind == Error::Kind::TooLarge;
        dialogs.error("Import", large ? too_large : "That file could not be read.");
        return false;
    }
    const std::span<const uint8_t> data = imported_save_data(*chosen, *bytes);
    if (data.size() < smallest_save) {
        dialogs.error("Import", "That file is too small to be a Velmora+ save.");
        return false;
    }
    if (data.size() > machine::save_size) {
        dialogs.error("Import", too_large);
        return false;
    }
    const fs::path backup = save_backup_path(save);
    if (!dialogs.ask("Import save", fmt::format("Replace the current save with this one? The current save is kept as "
                                                "{}, and the game restarts.",
                                                backup.filename().string())))
        return false;

    // The confirmation promised the old save is kept: without its copy nothing is replaced. Only a missing
    // save needs no copy.
    if (auto r = copy_save(save, backup); !r && r.error().kind != Error::Kind::Missing) {
        dialogs.error("Import",
                      fmt::format("The current save could not be kept as {}: {}", backup.string(), r.error().message));
        return false;
    }
    if (save.has_parent_path()) (void)folders::make(save.parent_path());
    // From here on the game thread must not write its own save over the imported one.
    if (hold_saves) hold_saves();
    if (auto r = files::write_atomic(save, data); !r) {
        // The old save is still in place and the game runs on: its own writes go on too.
        if (release_saves) release_saves();
        dialogs.error("Import", fmt::format("The save could not be written: {}", r.error().message));
        return false;
    }
    return true;
}

}  // namespace vl::game
