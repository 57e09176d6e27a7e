/*
 * Turns a game folder into one the engine can run from. prepare() makes the folder, has the player
 * pick a cartridge dump when the content is absent, outdated or unusable, and then hands the
 * content to the translation step, which patches it into a separate folder. A failed extraction or
 * a patch file that cannot be read ends prepare() with an error, while a patch that is missing or
 * cannot be applied still lets the game start. The SHA-1 kept beside the patched files tells a
 * later start whether that work is already done.
 */
#include "app/setup.hpp"

#include <array>

#include <fmt/format.h>

#include "app/launcher.hpp"
#include "app/signals.hpp"
#include "app/startup.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "import/extract.hpp"
#include "import/hex_sha1.hpp"
#include "import/patchfile.hpp"
#include "present/assetindex.hpp"

namespace vl::game {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view choose_explanation =
    "{}\n\nChoose your Velmora+ game file (the .nds dump of your own cartridge). It is read once into the game's "
    "folder; nothing is changed in it.";
constexpr std::string_view choose_title = "Choose your Velmora+ game file";
constexpr std::string_view rom_filter = "Nintendo DS ROM";
constexpr std::array<std::string_view, 2> rom_extensions = {"nds", "NDS"};
constexpr std::string_view not_the_game_title = "Not Velmora+";
constexpr std::string_view not_the_game_text =
    "{}.\n\nChoose the file of Velmora+ (the Japanese release, game code KTZJ).";

// The oldest extractor whose folders are still read as they are.
constexpr uint32_t last_outdated_extractor = 5;

// The largest DS card holds 4 Gbit; the translation of a game is never larger than the game. Files past it
// are refused before they are read.
constexpr uint64_t largest_cartridge = uint64_t(512) << 20;

// The span views the string's own bytes without copying, so the string must outlive it.
std::span<const uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<fs::path> translation_candidates(const fs::path& game_folder) {
    std::vector<fs::path> out = shipped_places(translation_file_name);
    out.push_back(game_folder / translation_file_name);
#ifdef VL_DEV_FOLDER
    // Development builds also look in "dist" at the top of the source tree.
    out.push_back(fs::path(VL_DEV_FOLDER).parent_path() / "dist" / translation_file_name);
#endif
    return out;
}

void StagePrinter::report(std::string_view stage) {
    // Only the previous stage is compared: reports of A, A, B, A print A, B, A.
    if (last_ && *last_ == stage) return;
    console_.print(fmt::format("  {}\n", stage));
    last_ = std::string(stage);
}

Result<fs::path> GameSetup::prepare(const fs::path& game_folder) {
    if (auto made = folders::make(game_folder); !made)
        return fail(fmt::format("{}: {}", game_folder.string(), made.error().message), Error::Kind::Io);

    const fs::path content = game_folder / "content";
    const auto installed = extract::installed(content);
    if (!installed) {
        if (auto r = extract_from_rom(content, welcome_reason); !r) return std::unexpected(r.error());
    } else if (installed->first <= last_outdated_extractor || !extract::usable(content)) {
        // Extractor 5 or older lands here, 6 or newer only when the folder is not usable.
        if (auto r = extract_from_rom(content, outdated_reason); !r) return std::unexpected(r.error());
    }

    // Runs on every start that gets this far, not only after an extraction, so a new or changed
    // patch file is picked up with the content already in place.
    if (auto r = translate(game_folder, content); !r) return std::unexpected(r.error());
    return content;
}

Result<void> GameSetup::translate(const fs::path& game_folder, const fs::path& content) {
    // An empty std::function would throw when called, so it counts as no candidates; the notice
    // below then lists no places.
    const std::vector<fs::path> candidates = candidates_ ? candidates_(game_folder) : std::vector<fs::path>{};
    const auto found = first_file(candidates);
    if (!found) {
        // The player learns where a translation file would have been taken from.
        std::string text = "no translation file found: the game runs in Japanese\n";
        if (!candidates.empty()) text += "  looked for, in this order:\n";
        for (const fs::path& c : candidates) text += fmt::format("    {}\n", c.string());
        console_.print(text);
        return {};
    }
    auto patch = files::read_regular(*found, largest_cartridge);
    if (!patch) return fail(fmt::format("{}: {}", found->string(), patch.error().message), Error::Kind::Io);
    const std::string digits = extract::hex_sha1(*patch);

    const fs::path output = game_folder / "patch";
    const fs::path source_record = output / ".source";
    std::error_code ec;
    const auto recorded = files::read_text(source_record);
    // Both must hold: the same patch bytes and the patched folder still there. A deleted "fs"
    // folder is thus rebuilt although the digest matches. With the error code, is_directory gives
    // false instead of throwing.
    if (recorded && *recorded == digits && fs::is_directory(output / "fs", ec)) return {};

    console_.print(fmt::format("applying the translation ({})\n", found->string()));
    if (auto r = patchfile::apply(content, *patch, output, {}, source_record); !r) {
        // The game still starts: untranslated, or with the translation an earlier patch file left in place.
        dialogs_.error(app_title, fmt::format("The translation could not be applied: {}", r.error().message));
        return {};
    }
    // Reached only after a successful apply, so the digest of a patch that failed is not stored
    // here.
    if (auto r = files::write_atomic(source_record, text_bytes(digits)); !r) return r;
    return {};
}

Result<void> GameSetup::extract_from_rom(const fs::path& content, std::string_view reason) {
    if (!dialogs_.ask(app_title, fmt::format(fmt::runtime(choose_explanation), reason)))
        return fail(std::string(no_game_file_chosen));
    while (true) {
        const auto chosen = dialogs_.open_file(choose_title, rom_filter, rom_extensions);
        if (!chosen) return fail(std::string(no_game_file_chosen));
        auto image = files::read_regular(*chosen, largest_cartridge);
        // An unreadable file ends the set-up, unlike a readable one that is not the game, which
        // brings the file dialog back.
        if (!image) return fail(fmt::format("{}: {}", chosen->string(), image.error().message), Error::Kind::Io);
        if (auto id = extract::identify(*image); !id) {
            dialogs_.error(not_the_game_title, fmt::format(fmt::runtime(not_the_game_text), id.error().message));
            continue;
        }
        console_.print(fmt::format("reading {} into {}\n", chosen->string(), content.string()));
        StagePrinter printer(console_);
        const auto progress = [&printer](std::string_view stage, uint64_t, uint64_t) { printer.report(stage); };
        if (auto r = extract::extract(*image, content, progress); !r) return r;
        // The content folder is in place: its index is written whole, or the folder would be used without one.
        const HoldSignals whole_index;
        // The result is made before whole_index is destroyed, so a signal that came during the
        // write can end the program only once the index is done.
        return assetindex::write(content);
    }
}

}  // namespace vl::game
