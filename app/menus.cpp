/*
 * Builds the menu bar as a flat list of items that point to their parents, and carries out what
 * the player chooses in it. An item is found again by its action and index, so that pair serves as
 * its address after construction. A chosen item gets its new tick first, then its action runs on
 * the changed state and brings the host and the preferences into line. After that the ticks are
 * read back as the view's settings and saved, and a restart, when the action asked for one, comes
 * last.
 */
#include "app/menus.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/save_transfer.hpp"
#include "common/error.hpp"

namespace vl::game {

const std::string_view about_text =
    "Velmora+ engine 0.1.0\n"
    "\n"
    "It runs Velmora+ (the Japanese Nintendo DS release, game code KTZJ) from your own game file, with an "
    "English translation.\n"
    "\n"
    "Voice playback: ITU-T G.722.1 Annex C decoder.\n"
    "\n"
    "The third-party libraries it is built with and their licences: Help > Third-Party Notices.";

namespace {

// The casts matter: tolower is undefined for a negative char, which a byte of UTF-8 text can be.
bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The key part of an accelerator in Qt's portable form; none for a key this shell does not know.
std::optional<std::string> key_part(std::string_view k) {
    // `k` must not be empty, because k[0] is read further down; parse_accelerator turns an empty
    // key away before it calls this.
    if (k.size() == 1) {
        const auto c = static_cast<unsigned char>(k[0]);
        if (std::isalnum(c)) return std::string(1, char(std::toupper(c)));
        // These characters stand for themselves. The plus sign is not among them because it
        // separates the parts; it is spelled "Plus".
        if (std::string_view("`-=[]\\;',./").find(char(c)) != std::string_view::npos) return std::string(k);
        return std::nullopt;
    }
    // A lone "F" has already returned as a letter, so one or two digits follow here and stoi can
    // neither fail nor overflow. "F12" gives 12, "F05" gives "F5", and "F25" is refused.
    if ((k[0] == 'F' || k[0] == 'f') && k.size() <= 3 && std::all_of(k.begin() + 1, k.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        const int n = std::stoi(std::string(k.substr(1)));
        if (n >= 1 && n <= 24) return fmt::format("F{}", n);
        return std::nullopt;
    }
    // Letter and digit names of the menu-bar form ("KeyQ", "Digit0").
    if (k.size() == 4 && k.starts_with("Key") && std::isalpha(static_cast<unsigned char>(k[3])))
        return std::string(1, char(std::toupper(static_cast<unsigned char>(k[3]))));
    if (k.size() == 6 && k.starts_with("Digit") && std::isdigit(static_cast<unsigned char>(k[5])))
        return std::string(1, k[5]);
    // The left names are matched without regard to case, unlike the "Key" and "Digit" prefixes
    // above. The right ones are Qt's spellings, so "pageup" gives "PgUp".
    static constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"Space", "Space"},       {"Enter", "Return"},    {"Return", "Return"},     {"Tab", "Tab"},
        {"Backspace", "Backspace"}, {"Delete", "Del"},    {"Escape", "Esc"},        {"Esc", "Esc"},
        {"Home", "Home"},         {"End", "End"},         {"PageUp", "PgUp"},       {"PageDown", "PgDown"},
        {"Insert", "Ins"},        {"Up", "Up"},           {"Down", "Down"},         {"Left", "Left"},
        {"Right", "Right"},       {"ArrowUp", "Up"},      {"ArrowDown", "Down"},    {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"},  {"Plus", "+"},          {"Minus", "-"},
    };
    for (const auto& [name, qt] : named)
        if (same_word(k, name)) return std::string(qt);
    return std::nullopt;
}

}  // namespace

// Splits the text at the plus signs and refuses it as a whole when one part is unknown.
// "CmdOrCtrl+Ctrl+F" has the modifiers CmdOrCtrl and Ctrl, which set the same flag, so
// portable_text later writes "Ctrl+F".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator a;
    std::vector<std::string_view> parts;
    // A text without a plus sign gives one part, and an empty text gives one empty part, so
    // parts.back() exists in either case.
    for (size_t start = 0;;) {
        const size_t plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // The last part is the key; every part before it a modifier.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string_view m = parts[i];
        // A modifier named twice has no further effect. "CmdOrCtrl" means Ctrl here, while "Cmd"
        // alone means Meta.
        if (same_word(m, "CmdOrCtrl") || same_word(m, "CommandOrControl") || same_word(m, "CmdOrControl") ||
            same_word(m, "Ctrl") || same_word(m, "Control"))
            a.ctrl = true;
        else if (same_word(m, "Shift"))
            a.shift = true;
        else if (same_word(m, "Alt") || same_word(m, "Option"))
            a.alt = true;
        else if (same_word(m, "Super") || same_word(m, "Cmd") || same_word(m, "Command") || same_word(m, "Meta"))
            a.meta = true;
        else
            return std::nullopt;
    }
    // This is the case for an empty text and for one that ends in a plus sign, such as "Ctrl+".
    if (parts.back().empty()) return std::nullopt;
    auto key = key_part(parts.back());
    if (!key) return std::nullopt;
    a.key = *key;
    return a;
}

// The modifiers come out in a fixed order whatever order they were given in: "Shift+Ctrl+a" is
// parsed and written back as "Ctrl+Shift+A".
std::string portable_text(const Accelerator& a) {
    std::string s;
    if (a.ctrl) s += "Ctrl+";
    if (a.meta) s += "Meta+";
    if (a.alt) s += "Alt+";
    if (a.shift) s += "Shift+";
    return s + a.key;
}

// Appends an item under the current parent and returns its position, which is its id. Since
// parents are stored as such positions, removing or reordering items would break the links. A
// top-level menu gets no parent and becomes the parent of what is added next, so the order of the
// calls shapes the tree.
ItemId Menus::add(ItemKind kind, std::string text, Act act, size_t index, bool on, std::string accelerator) {
    Item it;
    it.kind = kind;
    it.text = std::move(text);
    it.act = act;
    it.index = index;
    it.on = on;
    it.accelerator = std::move(accelerator);
    it.parent = kind == ItemKind::menu ? std::nullopt : parent_;
    items_.push_back(std::move(it));
    const ItemId id = items_.size() - 1;
    if (kind == ItemKind::menu) parent_ = id;
    return id;
}

// The starting ticks come from the view, the GPU flag and the preferences. A radio item is ticked
// when its own value equals the current one, so a value that is not on offer leaves its group
// without a tick.
Menus::Menus(const View& view, bool gpu, const Prefs& prefs, std::span<const std::string> outputs) {
    using K = ItemKind;
    auto sep = [&] { add(K::separator, {}); };
    // Items of a submenu are added with the submenu as their parent; the menu's own items continue after it.
    auto submenu = [&](std::string text, const std::function<void()>& fill) {
        const auto outer = parent_;
        // The submenu item is added while parent_ is still the outer menu. add() moves parent_ for
        // top-level menus and not for submenus, so it is set here.
        parent_ = add(K::submenu, std::move(text));
        fill();
        parent_ = outer;
    };

    add(K::menu, "Velmora+");
    add(K::normal, "Quit", Act::quit, 0, false, "CmdOrCtrl+Q");

    add(K::menu, "Game");
    add(K::check, "Close the Lid", Act::close_lid, 0, false, "CmdOrCtrl+L");
    submenu("Clock", [&] {
        for (size_t i = 0; i < clock_offsets.size(); ++i) {
            // The format keeps the sign of positive offsets as well: 3 reads "+3 Hours" and -3
            // reads "-3 Hours".
            const int64_t h = clock_offsets[i];
            add(K::radio, h == 0 ? std::string("The Computer's Time") : fmt::format("{:+} Hours", h), Act::clock, i,
                h == prefs.clock_hours);
        }
    });
    sep();
    add(K::normal, "Import Save\u2026", Act::import_save);
    add(K::normal, "Export Save\u2026", Act::export_save);
    sep();
    add(K::check, "English Translation (restarts)", Act::english, 0, prefs.english);
    add(K::check, "Keep Session Recordings (for bug reports)", Act::keep_recordings, 0, prefs.keep_recordings);
    sep();
    add(K::normal, "Show Game Folder", Act::show_game_folder);

    add(K::menu, "View");
    // The index starts at 0 and the factor at 1: "3x Resolution" has index 2, and run_action adds
    // the 1 again.
    for (size_t n = 1; n <= 4; ++n)
        add(K::radio, fmt::format("{}x Resolution", n), Act::resolution, n - 1, n == view.resolution,
            fmt::format("CmdOrCtrl+{}", n));
    sep();
    add(K::check, "Smooth Motion (30 fps heroine)", Act::smooth_motion, 0, view.smooth_motion, "CmdOrCtrl+M");
    sep();
    add(K::check, "Texture Filtering", Act::texture_filtering, 0, view.texture_filtering);
    add(K::check, "Smooth Toon Shading", Act::smooth_toon_shading, 0, view.smooth_toon_shading);
    add(K::check, "Outlines at DS Thickness", Act::outlines, 0, view.outlines_at_ds_thickness);
    add(K::check, "Anti-aliasing (2x2 3D)", Act::anti_aliasing, 0, view.anti_aliasing);
    add(K::check, "Enhanced Textures (FSR 1, mods)", Act::enhanced_textures, 0, view.enhanced_textures);
    submenu("Background Upscaling", [&] {
        for (size_t i = 0; i < level_names.size(); ++i)
            add(K::radio, std::string(level_names[i]), Act::background_level, i, i == view.background_upscaling);
    });
    submenu("Texture Upscaling", [&] {
        for (size_t i = 0; i < level_names.size(); ++i)
            add(K::radio, std::string(level_names[i]), Act::texture_level, i, i == view.texture_upscaling);
    });
    sep();
    add(K::check, "Smooth Window Scaling", Act::smooth_window_scaling, 0, view.smooth_window_scaling);
    sep();
    add(K::check, "Draw 3D on the GPU", Act::gpu, 0, gpu);
    add(K::normal, "Actual Size", Act::actual_size, 0, false, "CmdOrCtrl+0");
    add(K::check, "Full Screen", Act::full_screen, 0, false, "CmdOrCtrl+Ctrl+F");

    add(K::menu, "Sound");
    // The index is the position in volume_steps, not the percentage; run_action reads the volume
    // back from the same table.
    for (size_t i = 0; i < volume_steps.size(); ++i) {
        const uint32_t v = volume_steps[i];
        add(K::radio, v == 0 ? std::string("Mute") : fmt::format("Volume {}%", v), Act::volume, i, v == prefs.volume);
    }
    sep();
    add(K::check, "Use the Microphone", Act::mic, 0, prefs.mic);
    submenu("Output Device (restarts)", [&] {
        // The default takes index 0 and carries no device name, so the listed devices start at 1.
        // When the preferred device is not in the list, no item of this group is ticked and the
        // preference stays as it is.
        add(K::radio, "System Default", Act::output, 0, !prefs.output);
        for (size_t i = 0; i < outputs.size(); ++i) {
            const ItemId id = add(K::radio, outputs[i], Act::output, i + 1, prefs.output == outputs[i]);
            items_[id].device = outputs[i];
        }
    });

    add(K::menu, "Controls");
    for (size_t i = 0; i < key_table.size(); ++i)
        add(K::normal, fmt::format("{}: {}", key_table[i].ds_key, key_label(prefs.keys[i])), Act::key, i);
    sep();
    add(K::normal, "Reset Keys", Act::reset_keys);
    add(K::check, "Use Gamepad", Act::gamepad, 0, prefs.gamepad);

    add(K::menu, "Help");
    add(K::normal, "About Velmora+\u2026", Act::about);
    add(K::normal, "Third-Party Notices", Act::notices);
}

std::optional<ItemId> Menus::find(Act act, size_t index) const {
    for (ItemId id = 0; id < items_.size(); ++id)
        if (items_[id].act == act && items_[id].index == index) return id;
    return std::nullopt;
}

// An item that is not in the list counts as off.
bool Menus::on(Act act, size_t index) const {
    const auto id = find(act, index);
    return id && items_[*id].on;
}

// Sets one tick without running its action and without clearing the rest of a radio group;
// choose() is the way to move a radio tick.
void Menus::set_on(Act act, size_t index, bool on) {
    if (const auto id = find(act, index)) items_[*id].on = on;
}

std::vector<ItemId> Menus::list(Act act) const {
    std::vector<ItemId> ids;
    for (ItemId id = 0; id < items_.size(); ++id)
        if (items_[id].act == act) ids.push_back(id);
    return ids;
}

// Collects the view's settings from the ticks, so it gives the new values only after choose() or
// set_on() has run.
MenuState Menus::state() const {
    MenuState s;
    for (size_t i = 0; i < s.resolution.size(); ++i) s.resolution[i] = on(Act::resolution, i);
    for (size_t i = 0; i < s.background.size(); ++i) s.background[i] = on(Act::background_level, i);
    for (size_t i = 0; i < s.texture.size(); ++i) s.texture[i] = on(Act::texture_level, i);
    s.smooth_motion = on(Act::smooth_motion);
    s.texture_filtering = on(Act::texture_filtering);
    s.smooth_toon_shading = on(Act::smooth_toon_shading);
    s.outlines_at_ds_thickness = on(Act::outlines);
    s.anti_aliasing = on(Act::anti_aliasing);
    s.enhanced_textures = on(Act::enhanced_textures);
    s.smooth_window_scaling = on(Act::smooth_window_scaling);
    s.gpu = on(Act::gpu);
    return s;
}

// All the labels are written anew, because binding a key to one DS key can take it away from
// another.
void Menus::refresh_bind_labels(const Bindings& keys) {
    for (size_t i = 0; i < key_table.size(); ++i)
        if (const auto id = find(Act::key, i)) items_[*id].text = bind_item_text(keys, i);
}

// The prompt replaces the label until refresh_bind_labels writes the row again.
void Menus::show_binding(size_t i) {
    if (const auto id = find(Act::key, i)) items_[*id].text = fmt::format("{}: press a key\u2026", key_table[i].ds_key);
}

// Moves the ticks for a chosen item: a check flips, and a radio item clears its group before it is
// ticked, so choosing the ticked one again keeps it. The group is formed by the action and not by
// the parent, so the two upscaling submenus stay apart through their different actions. Other
// kinds are left alone, and an id past the end throws.
void Menus::choose(ItemId id) {
    Item& it = items_.at(id);
    if (it.kind == ItemKind::check) {
        it.on = !it.on;
    } else if (it.kind == ItemKind::radio) {
        for (Item& other : items_)
            if (other.kind == ItemKind::radio && other.act == it.act) other.on = false;
        it.on = true;
    }
}

namespace {

// The presenter's options read from the items, at the presenter's factor.
void apply_options(MenuContext& cx) {
    // The factor comes from the host and not from the resolution ticks, so these options leave it
    // unchanged.
    const uint64_t res = cx.host.res();
    cx.host.set_present(res, cx.menus.state().render_options(res), cx.menus.on(Act::anti_aliasing));
}

// Stops the game thread, ends the loop and asks for the restart.
bool restart_after(MenuContext& cx, bool no_save) {
    // The new process is not started here. The returned true travels through run_action to
    // handle_menu_event, which saves the view before it restarts.
    cx.app.stop_game(no_save);
    cx.host.end_loop();
    return true;
}

// Runs with the tick already moved, so it.on is the state the player wants. True asks for a
// restart, which happens after a successful import, a change of the translation and a change of
// the output device.
bool run_action(MenuContext& cx, const Item& it) {
    App& app = cx.app;
    Prefs& prefs = app.prefs;
    MenuHost& host = cx.host;
    switch (it.act) {
    case Act::none:
        return false;
    // The loop ends here too, but false is returned, so no new process follows.
    case Act::quit:
        app.stop_game(false);
        host.end_loop();
        return false;
    case Act::import_save:
        // Without a save path there is nothing to import into. An import that did not succeed
        // leaves the game running.
        if (app.save_path &&
            import_save(cx.dialogs, *app.save_path, [&app] { app.hold_saves(); }, [&app] { app.release_saves(); }))
            return restart_after(cx, true);
        return false;
    case Act::export_save:
        if (app.save_path) export_save(cx.dialogs, *app.save_path);
        return false;
    case Act::english:
        prefs.english = it.on;
        return restart_after(cx, false);
    case Act::keep_recordings:
        prefs.keep_recordings = it.on;
        return false;
    case Act::close_lid:
        host.send_lid(it.on);
        return false;
    case Act::output:
        // Choosing the current device again must not restart the program. "System Default" has no
        // device, which equals a preference that is not set.
        if (it.device == prefs.output) return false;
        prefs.output = it.device;
        return restart_after(cx, false);
    case Act::clock:
        prefs.clock_hours = clock_offsets[it.index];
        // The preference is in hours and the shared offset in seconds: 3 hours are stored as
        // 10800.
        CLOCK_OFFSET.store(prefs.clock_hours * 3600);
        return false;
    case Act::mic:
        prefs.mic = it.on;
        if (app.shared) app.shared->change_input([&](Input& in) { in.mic_allowed = it.on; });
        return false;
    case Act::show_game_folder:
        if (app.game_folder) cx.launcher.open(*app.game_folder, it.text);
        return false;
    case Act::volume:
        prefs.volume = volume_steps[it.index];
        // The preference is kept even when there is no shared volume to change at the moment.
        if (app.volume) app.volume->store(prefs.volume);
        return false;
    case Act::key:
        // This begins the binding and shows the prompt; the preferences are not changed until a
        // key arrives.
        host.begin_binding(it.index);
        cx.menus.show_binding(it.index);
        return false;
    case Act::reset_keys:
        prefs.keys = default_bindings();
        cx.menus.refresh_bind_labels(prefs.keys);
        return false;
    case Act::gamepad:
        prefs.gamepad = it.on;
        return false;
    case Act::about:
        cx.dialogs.message(about_title, about_text, false);
        return false;
    case Act::notices:
        // A context without a lookup function is treated like a file that was not found and leads
        // to the error dialog.
        if (auto file = cx.shipped ? cx.shipped(notices_file) : std::nullopt)
            cx.launcher.open(*file, it.text);
        else
            cx.dialogs.error(it.text, "THIRD_PARTY_NOTICES.txt is not beside the program (the build copies it there "
                                      "from the top of the source tree).");
        return false;
    case Act::full_screen:
        host.full_screen(it.on);
        return false;
    case Act::smooth_motion:
        host.set_smooth_motion(it.on);
        return false;
    case Act::background_level:
        // The preset is made from the host's current parameters and not from fresh ones, as in the
        // texture case below.
        host.set_params(host.params().bg_preset(it.index));
        return false;
    case Act::texture_level:
        host.set_params(host.params().tex_preset(it.index));
        return false;
    case Act::gpu:
        app.gpu_name = host.use_gpu(it.on);
        // Turning the GPU on can fail, which shows as a missing name. The tick is then taken back,
        // and the view that is saved afterwards has the GPU off.
        if (it.on && !app.gpu_name) cx.menus.set_on(Act::gpu, 0, false);
        return false;
    case Act::smooth_window_scaling:
        host.set_filter(it.on);
        return false;
    // These options are handed over together, read from the ticks, so one call covers whichever of
    // them changed.
    case Act::texture_filtering:
    case Act::smooth_toon_shading:
    case Act::outlines:
    case Act::anti_aliasing:
    case Act::enhanced_textures:
        apply_options(cx);
        return false;
    case Act::actual_size:
        host.actual_size();
        return false;
    case Act::resolution: {
        const uint64_t n = it.index + 1;
        // Choosing the factor in use does nothing. For a new one, the render options are computed
        // for `n`, because the host still reports the old factor at this point.
        if (host.res() != n) {
            host.set_present(n, cx.menus.state().render_options(n), cx.menus.on(Act::anti_aliasing));
            host.set_texture(n);
        }
        return false;
    }
    }
    // The cases above return by themselves; this line serves a value that matches none of them.
    return false;
}

}  // namespace

// Taking the failures empties the launcher's list, so a failure is shown once. An opener can fail
// long after the menu action has returned, so one call right after opening is not enough.
void report_open_failures(Dialogs& dialogs, Launcher& launcher) {
    for (const OpenFailure& f : launcher.take_failures())
        dialogs.error(f.title, fmt::format("{}. Open it by hand:\n{}", f.reason, f.target.string()));
}

// Returns whether a restart was asked for. An id outside the list runs no action, but the view is
// saved all the same.
bool handle_menu_event(MenuContext& cx, ItemId id) {
    bool restart = false;
    if (id < cx.menus.items().size()) {
        cx.menus.choose(id);
        // The stop inside a restarting action writes the settings: they must hold the new ticks already.
        cx.app.menus = cx.menus.state();
        // A copy, because an action can change the items while it runs: starting a key binding
        // rewrites the label of the chosen item.
        const Item chosen = cx.menus.item(id);
        restart = run_action(cx, chosen);
    }
    // The ticks are read a second time because the action may have changed them, as a refused GPU
    // does.
    cx.app.menus = cx.menus.state();
    cx.app.save_view();
    if (restart) cx.app.restart();
    return restart;
}

}  // namespace vl::game
