#pragma once
// "settings.json": the settings store, the player's preferences and the view settings read from it at
// start-up, the item states written back into it, and its writer.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/keys.hpp"
#include "common/error.hpp"
#include "gfx/raster3d.hpp"

namespace vl::game {

using Json = nlohmann::json;  // objects keep their keys in byte order

struct Settings {
    std::optional<std::filesystem::path> path;  // none: the settings are never written
    Json map = Json::object();

    // A number; a value that is not finite becomes null.
    void set(const std::string& key, double value);
    void set(const std::string& key, Json value);
};

struct Prefs {
    Bindings keys = default_bindings();
    std::optional<std::string> output;  // the audio output device; none is the system default
    int64_t clock_hours = 0;
    uint32_t volume = 100;
    bool english = true;
    bool keep_recordings = false;
    bool gamepad = true;
    bool mic = true;

    bool operator==(const Prefs&) const = default;
};

struct View {
    std::optional<std::pair<double, double>> window_size;  // logical points
    uint64_t resolution = 1;
    uint64_t background_upscaling = 1;
    uint64_t texture_upscaling = 1;
    bool smooth_motion = false;
    bool texture_filtering = false;
    bool smooth_toon_shading = false;
    bool outlines_at_ds_thickness = false;
    bool anti_aliasing = false;
    bool enhanced_textures = false;
    bool smooth_window_scaling = false;

    bool operator==(const View&) const = default;
};

// The states of the menu items the settings file records, as the menu bar holds them.
struct MenuState {
    std::array<bool, 4> resolution{};  // factors 1 to 4
    std::array<bool, 3> background{};  // upscaling levels 0 to 2
    std::array<bool, 3> texture{};
    bool smooth_motion = false;
    bool texture_filtering = false;
    bool smooth_toon_shading = false;
    bool outlines_at_ds_thickness = false;
    bool anti_aliasing = false;
    bool enhanced_textures = false;
    bool smooth_window_scaling = false;
    bool gpu = false;

    // The items as the menu bar first shows them: the view settings, and whether 3D is on the GPU.
    static MenuState first(const View& view, bool gpu);
    // The presenter's options these items ask for at factor `res`.
    raster3d::RenderOptions render_options(uint64_t res) const;
    bool operator==(const MenuState&) const = default;
};

// The writer recurses once per level of nesting, and no setting needs more than two: a member holding a
// value nested deeper than this is dropped as a value of the wrong type would be ignored.
constexpr int max_settings_depth = 64;
// Far more than every setting takes; a larger file is refused before it is read.
constexpr uint64_t max_settings_size = uint64_t(1) << 20;

// The file's top-level object; not JSON or not an object give an empty map.
Json parse_settings(std::string_view text);
// The settings at `path`; a missing file gives an empty map. A file that is there but cannot be read (not a
// regular file, larger than the limit, no permission) is an error: the caller runs on the defaults and must
// not write over it.
Result<Settings> load_settings(const std::optional<std::filesystem::path>& path);

Prefs read_prefs(const Json& map);
View read_view(const Json& map);
// "gpu", true unless it is the boolean false.
bool read_gpu(const Json& map);

// A JSON number as a 64-bit float; none for any other type.
std::optional<double> number(const Json& value);

// Writes every key the program owns into the map; the window size only when there is one.
void fill_settings(Json& map, const MenuState& menus, const std::optional<std::pair<double, double>>& window_size,
                   const Prefs& prefs);

// The file's bytes: two-blank indentation, keys in byte order, no final newline.
std::string settings_text(const Json& map);

struct SettingsText {
    std::string text;
    std::vector<std::string> left_out;  // keys no part of the program reads, left out for room
};
// The bytes to write, always within what the reader takes: the indented text when it fits, else the same
// without blanks; when even that is too large, keys the program does not read are left out, the largest
// first. TooLarge when the program's own keys alone do not fit.
Result<SettingsText> fitted_settings_text(const Json& map);

// The line on the error stream that names the keys a write left out.
std::string left_out_line(const std::vector<std::string>& keys);

// Creates the folder (a failure is ignored) and replaces the file whole through a temporary file; the
// error carries the system's text. Gives the keys left out, which leave the map too.
Result<std::vector<std::string>> write_settings(const std::filesystem::path& path, Json& map);

}  // namespace vl::game
