/*
 * Reads the settings file into a JSON map, turns the map into typed values and writes it back
 * within a size limit. load_settings parses the text; read_prefs, read_view and read_gpu then pick
 * members one by one, a missing or mistyped one falling back to its default. fill_settings puts
 * the current values over the same map, so members the program does not know survive a round trip.
 * write_settings saves the result, dropping unknown members only when the text would otherwise
 * exceed max_settings_size, the limit load_settings reads with.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/window_geometry.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/guest_math.hpp"
#include "common/json_text.hpp"

namespace vl::game {

namespace fs = std::filesystem;

// JSON has no infinity or NaN, so such a value is stored as null, which number() later reads as
// absent.
void Settings::set(const std::string& key, double value) {
    map[key] = std::isfinite(value) ? Json(value) : Json(nullptr);
}

// Callers wrap booleans and integers in Json to reach this overload: a bare bool would convert to
// double and be stored as a number.
void Settings::set(const std::string& key, Json value) { map[key] = std::move(value); }

MenuState MenuState::first(const View& view, bool gpu) {
    MenuState s;
    // Resolutions count from 1 and items from 0: resolution 3 turns on item 2. A value out of
    // range turns on nothing here.
    if (view.resolution >= 1 && view.resolution <= s.resolution.size()) s.resolution[view.resolution - 1] = true;
    if (view.background_upscaling < s.background.size()) s.background[view.background_upscaling] = true;
    if (view.texture_upscaling < s.texture.size()) s.texture[view.texture_upscaling] = true;
    s.smooth_motion = view.smooth_motion;
    s.texture_filtering = view.texture_filtering;
    s.smooth_toon_shading = view.smooth_toon_shading;
    s.outlines_at_ds_thickness = view.outlines_at_ds_thickness;
    s.anti_aliasing = view.anti_aliasing;
    s.enhanced_textures = view.enhanced_textures;
    s.smooth_window_scaling = view.smooth_window_scaling;
    s.gpu = gpu;
    return s;
}

raster3d::RenderOptions MenuState::render_options(uint64_t res) const {
    raster3d::RenderOptions o;
    // At resolution 4 the DS thickness gives an outline of 4, otherwise it is 1.
    o.outline = outlines_at_ds_thickness ? res : 1;
    o.filtering = texture_filtering;
    o.smooth_toon = smooth_toon_shading;
    o.enhanced = enhanced_textures;
    return o;
}

Json parse_settings(std::string_view text) {
    // The member being read, and the members that hold a value nested too deep.
    std::string member;
    std::set<std::string> too_deep;
    auto j = json_text::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Only keys directly in the top object name a member; deeper keys leave `member` alone, so
        // a value nested too deep is charged to the top member that holds it.
        if (depth == 1 && event == Json::parse_event_t::key) member = parsed.get<std::string>();
        if (depth <= max_settings_depth) return true;
        too_deep.insert(member);
        return false;  // not kept: the member goes below anyway
    });
    // Text that does not parse, or whose top value is not an object, counts as an empty file, and
    // the readers then give their defaults.
    if (!j || j->is_discarded() || !j->is_object()) return Json::object();
    // The whole member goes, not just its deep part, so no half-kept value is read.
    for (const std::string& m : too_deep) j->erase(m);
    return std::move(*j);
}

Result<Settings> load_settings(const std::optional<fs::path>& path) {
    Settings s;
    s.path = path;
    if (!path) return s;
    auto bytes = files::read_regular(*path, max_settings_size);
    if (!bytes) {
        // No file yet is the normal first start and gives an empty map. Other read failures go to
        // the caller, so a file that exists but cannot be read is not taken for an empty one.
        if (bytes.error().kind == Error::Kind::Missing) return s;
        return std::unexpected(bytes.error());
    }
    s.map = parse_settings(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return s;
}

std::optional<double> number(const Json& value) {
    // Unsigned comes first because is_number_integer is true for it as well, and a value above the
    // signed range would turn negative there. Integers beyond 2^53 are rounded to the nearest
    // double.
    if (value.is_number_unsigned()) return double(value.get<uint64_t>());
    if (value.is_number_integer()) return double(value.get<int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return std::nullopt;
}

namespace {

// The result points into `map` and holds only while that member stays there; it is null for a
// missing key or a map that is not an object.
const Json* member(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &*it;
}

bool boolean(const Json& map, std::string_view key, bool fallback) {
    const Json* v = member(map, key);
    // Strict about type: 1 or "true" is not a boolean and gives the fallback.
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<double> number_at(const Json& map, std::string_view key) {
    const Json* v = member(map, key);
    return v ? number(*v) : std::nullopt;
}

uint64_t level(const Json& map, std::string_view key) {
    const auto f = number_at(map, key);
    // A level runs from 0 to 2: 7 becomes 2, and a missing or non-numeric value gives 1.
    return f ? std::min<uint64_t>(saturate_cast<uint64_t>(*f), 2) : 1;
}

// The index of the first item that is on, plus `base`; `fallback` when none is.
template <size_t N>
uint64_t first_on(const std::array<bool, N>& items, uint64_t base, uint64_t fallback) {
    // With items off, off, on, off and base 1 this gives 3, the reverse of how MenuState::first
    // sets the resolution.
    for (size_t i = 0; i < N; ++i)
        if (items[i]) return base + i;
    return fallback;
}

}  // namespace

Prefs read_prefs(const Json& map) {
    Prefs p;
    p.keys = read_bindings(map);
    // The null that fill_settings writes for "no device chosen" is not a string, so `output` stays
    // unset.
    if (const Json* v = member(map, "output"); v && v->is_string()) p.output = v->get<std::string>();
    if (const auto f = number_at(map, "clock_hours")) p.clock_hours = saturate_cast<int64_t>(*f);
    // Anything above 100 counts as 100; without a number the default of Prefs stays.
    if (const auto f = number_at(map, "volume")) p.volume = std::min<uint32_t>(saturate_cast<uint32_t>(*f), 100);
    p.english = boolean(map, "english", true);
    p.keep_recordings = boolean(map, "keep_recordings", false);
    p.gamepad = boolean(map, "gamepad", true);
    p.mic = boolean(map, "mic", true);
    return p;
}

View read_view(const Json& map) {
    View v;
    // The size counts only as a pair: 800 by 50 fails the lower bound of 64, so both sides are
    // ignored.
    const auto w = number_at(map, "window_width");
    const auto h = number_at(map, "window_height");
    // No window system takes a larger side, and the window's size is a whole number that must hold it.
    if (w && h && *w >= 64 && *h >= 64)
        v.window_size = std::pair(std::min(*w, max_window_side), std::min(*h, max_window_side));
    // 0 becomes 1 and 9 becomes 4.
    if (const auto f = number_at(map, "resolution")) v.resolution = std::clamp<uint64_t>(saturate_cast<uint64_t>(*f), 1, 4);
    v.background_upscaling = level(map, "background_upscaling");
    v.texture_upscaling = level(map, "texture_upscaling");
    v.smooth_motion = boolean(map, "smooth_motion", false);
    v.texture_filtering = boolean(map, "texture_filtering", false);
    v.smooth_toon_shading = boolean(map, "smooth_toon_shading", false);
    v.outlines_at_ds_thickness = boolean(map, "outlines_at_ds_thickness", false);
    v.anti_aliasing = boolean(map, "anti_aliasing", false);
    v.enhanced_textures = boolean(map, "enhanced_textures", false);
    v.smooth_window_scaling = boolean(map, "smooth_window_scaling", false);
    return v;
}

bool read_gpu(const Json& map) { return boolean(map, "gpu", true); }

void fill_settings(Json& map, const MenuState& menus, const std::optional<std::pair<double, double>>& window_size,
                   const Prefs& prefs) {
    // The map is moved into a Settings to use its set overloads and moved back at the end; in
    // between `map` must not be read.
    Settings s{std::nullopt, std::move(map)};
    s.set("resolution", Json(first_on(menus.resolution, 1, 1)));
    s.set("smooth_motion", Json(menus.smooth_motion));
    s.set("texture_filtering", Json(menus.texture_filtering));
    s.set("smooth_toon_shading", Json(menus.smooth_toon_shading));
    s.set("outlines_at_ds_thickness", Json(menus.outlines_at_ds_thickness));
    s.set("anti_aliasing", Json(menus.anti_aliasing));
    s.set("enhanced_textures", Json(menus.enhanced_textures));
    // The fallback of 1 is the same one level() gives for a missing member, so no item on reads
    // back as level 1.
    s.set("background_upscaling", Json(first_on(menus.background, 0, 1)));
    s.set("texture_upscaling", Json(first_on(menus.texture, 0, 1)));
    s.set("smooth_window_scaling", Json(menus.smooth_window_scaling));
    s.set("gpu", Json(menus.gpu));
    // Without a size the width and height already in the map stay as they were.
    if (window_size) {
        s.set("window_width", window_size->first);
        s.set("window_height", window_size->second);
    }
    s.set("english", Json(prefs.english));
    s.set("keep_recordings", Json(prefs.keep_recordings));
    s.set("volume", Json(uint64_t(prefs.volume)));
    s.set("keys", bindings_json(prefs.keys));
    s.set("gamepad", Json(prefs.gamepad));
    s.set("mic", Json(prefs.mic));
    s.set("output", prefs.output ? Json(*prefs.output) : Json(nullptr));
    s.set("clock_hours", Json(prefs.clock_hours));
    map = std::move(s.map);
}

namespace {

// Texts that are not valid UTF-8 are written with replacement characters rather than refused.
std::string print(const Json& value, int indent) { return value.dump(indent, ' ', false, Json::error_handler_t::replace); }

// The keys the program writes itself, whatever else the file holds: those fill_settings fills.
const std::set<std::string>& own_keys() {
    // Built once by running fill_settings on an empty map, so a key added there is protected from
    // being dropped without a second list to keep. The dummy window size is needed for its two
    // keys to appear.
    static const std::set<std::string> keys = [] {
        Json map = Json::object();
        fill_settings(map, MenuState{}, std::pair(0.0, 0.0), Prefs{});
        std::set<std::string> k;
        for (const auto& [key, value] : map.items()) k.insert(key);
        return k;
    }();
    return keys;
}

}  // namespace

std::string settings_text(const Json& map) { return print(map, 2); }

// Tries three forms in turn: indented, compact, then compact without some unknown members. `map`
// itself is left alone; the dropped keys are returned in left_out.
Result<SettingsText> fitted_settings_text(const Json& map) {
    SettingsText out{settings_text(map), {}};
    if (out.text.size() <= max_settings_size) return out;
    // Indentation grows with depth and numbers may print longer than the file had them: a file the reader
    // took can come back larger than it takes.
    out.text = print(map, -1);
    if (out.text.size() <= max_settings_size) return out;
    // What no part of the program reads goes, the largest first: as few as make room.
    std::vector<std::pair<size_t, std::string>> unknown;
    // Each size is what the member takes in the compact text: key "ab" with value 10 is 4 + 2 + 2
    // = 8 bytes, counting quotes, colon and comma.
    for (const auto& [key, value] : map.items())
        if (!own_keys().contains(key)) unknown.emplace_back(print(Json(key), -1).size() + print(value, -1).size() + 2, key);
    // Pairs compare by size first, and equal sizes go by key in descending order, so the choice is
    // the same each time.
    std::ranges::sort(unknown, std::greater{});
    Json kept = map;
    size_t size = out.text.size();
    for (const auto& [bytes, key] : unknown) {
        // When 100 bytes over with unknown members of 300 and 50 bytes, only the larger one goes.
        if (size <= max_settings_size) break;
        kept.erase(key);
        size -= bytes;  // the member, its colon and the comma beside it
        out.left_out.push_back(key);
    }
    out.text = print(kept, -1);
    // Measured on the real text, not the running estimate. It fails when the program's own members
    // alone are too large, as those are not dropped.
    if (out.text.size() > max_settings_size) return fail(std::strerror(EFBIG), Error::Kind::TooLarge);
    return out;
}

std::string left_out_line(const std::vector<std::string>& keys) {
    std::vector<std::string> names;
    for (const std::string& key : keys) names.push_back(print(Json(key), -1));  // quoted: one line whatever they hold
    return fmt::format("could not keep every setting, the file would be too large: left out {}\n", fmt::join(names, ", "));
}

Result<std::vector<std::string>> write_settings(const fs::path& path, Json& map) {
    // A failure here is ignored because the write below then fails and reports it.
    if (path.has_parent_path()) (void)folders::make(path.parent_path());
    auto fitted = fitted_settings_text(map);
    if (!fitted) return std::unexpected(fitted.error());
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(fitted->text.data()), fitted->text.size());
    // An error returns before the map is touched, so nothing is dropped from memory unless the
    // shortened file was really written.
    if (auto w = files::write_atomic(path, bytes); !w) return std::unexpected(w.error());
    // The map stays what the file holds, so the next write does not find them again.
    for (const std::string& key : fitted->left_out) map.erase(key);
    // The keys left out, empty when everything fitted; left_out_line turns them into a message.
    return std::move(fitted->left_out);
}

}  // namespace vl::game
