#pragma once
// The first-run set-up: at every start without a content folder, the game folder is checked for a usable
// extraction of the player's cartridge dump (asking for the dump when there is none or it is outdated),
// the asset index is written after an extraction, and the translation patch is applied unless "patch"
// already holds the result of the very same patch file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"
#include "app/launcher.hpp"

namespace vl::game {

constexpr std::string_view translation_file_name = "translation-en.vldelta";

constexpr std::string_view welcome_reason = "Welcome! Velmora+ needs the game's files before it can start.";
constexpr std::string_view outdated_reason =
    "This version of Velmora+ reads the game's files differently, so they need to be read again.";

// Where the translation patch is looked for, in order: beside the program, in "../Resources" beside it,
// in the game folder, and in development builds the source tree's "dist" folder.
std::vector<std::filesystem::path> translation_candidates(const std::filesystem::path& game_folder);

// Prints each new stage of a progress report once, as "  {stage}\n"; the counts are not shown.
class StagePrinter {
public:
    explicit StagePrinter(Console& console) : console_(console) {}
    void report(std::string_view stage);

private:
    Console& console_;
    std::optional<std::string> last_;
};

class GameSetup final : public Setup {
public:
    using Candidates = std::function<std::vector<std::filesystem::path>(const std::filesystem::path& game_folder)>;

    GameSetup(Dialogs& dialogs, Console& console, Candidates candidates = translation_candidates)
        : dialogs_(dialogs), console_(console), candidates_(std::move(candidates)) {}

    // The content folder ("content" in the game folder), or an error text.
    Result<std::filesystem::path> prepare(const std::filesystem::path& game_folder) override;

    // Asks for the dump with the reason, checks it is the game (asking again when it is not), extracts it
    // into `content` and writes the asset index; "no game file chosen" when the player declines.
    Result<void> extract_from_rom(const std::filesystem::path& content, std::string_view reason);

private:
    Result<void> translate(const std::filesystem::path& game_folder, const std::filesystem::path& content);

    Dialogs& dialogs_;
    Console& console_;
    Candidates candidates_;
};

}  // namespace vl::game
