#pragma once
// The command line: the content folder, the options and the usage text, read by one pure function so that
// every start-up failure of the command line is decided before anything is opened.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vl::game {

constexpr std::string_view usage_text =
    "usage: game [CONTENT] [--save BACKUP.sav] [--scale N] [--res N] [--mute] [--settings PATH] [--audio-ms N] "
    "[--smooth] [--cpu] [--mods DIR] [--dump-textures DIR] [--profile OUT.csv] [--tex-sharpness S] "
    "[--tex-denoise D] [--bg-sharpness S] [--bg-denoise D] [--no-record]\n";

// The window texture is 384 x factor by 256 x factor texels and no side of a texture may pass 8192, so 21 is
// the largest factor the window can show; the window's first size follows the same bound.
constexpr uint64_t max_texture_side = 8192;
constexpr uint64_t max_factor = max_texture_side / 384;

struct Options {
    std::optional<std::string> content;
    std::optional<std::string> settings;  // the argument after --settings; none falls back to the game folder
    std::optional<std::string> save;
    std::optional<std::string> profile;
    uint32_t scale = 3;
    bool mute = false;
    uint32_t audio_ms = 150;  // left at its default when muted: the value is not read then
    std::optional<uint64_t> res;
    bool smooth = false;
    bool cpu = false;
    std::optional<std::string> mods;
    std::optional<std::string> dump_textures;
    std::optional<float> tex_sharpness;
    std::optional<float> tex_denoise;
    std::optional<float> bg_sharpness;
    std::optional<float> bg_denoise;
    bool no_record = false;

    bool operator==(const Options&) const = default;
};

// The program ends before anything starts: the texts for the two streams and the exit status.
struct Exit {
    int status = 0;
    std::string out;
    std::string err;

    bool operator==(const Exit&) const = default;
};

// Reads the process arguments (the program path first).
std::variant<Options, Exit> parse_options(std::span<const std::string> args);

// "--" followed by anything is an option name, never a value or the content folder.
bool looks_like_option(std::string_view arg);

// Decimal digits with an optional leading "+", within the type's range.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max);
// A finite decimal floating-point number with an optional sign.
std::optional<float> parse_float(std::string_view text);

}  // namespace vl::game
