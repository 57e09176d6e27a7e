#pragma once
// The menu bar as data: every menu and item with its kind, accelerator text and first state, built from the
// view settings and the preferences, and the action of every item. The window builds its bar from this model
// and hands each menu event back here; the actions reach the presenter, the window and the event loop through
// a small interface so that they run in tests without a display.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/keys.hpp"
#include "app/settings.hpp"
#include "gfx/raster3d.hpp"
#include "present/fsr.hpp"

namespace vl::game {

class App;
class Dialogs;
class Launcher;

enum class ItemKind { menu, submenu, separator, normal, check, radio };

// What choosing an item does; list items tell themselves apart by their index.
enum class Act {
    none,
    quit,
    close_lid,
    clock,
    import_save,
    export_save,
    english,
    keep_recordings,
    show_game_folder,
    resolution,
    smooth_motion,
    texture_filtering,
    smooth_toon_shading,
    outlines,
    anti_aliasing,
    enhanced_textures,
    background_level,
    texture_level,
    smooth_window_scaling,
    gpu,
    actual_size,
    full_screen,
    volume,
    mic,
    output,
    key,
    reset_keys,
    gamepad,
    about,
    notices,
};

// An item's identifier is its position in Menus::items.
using ItemId = size_t;

struct Item {
    ItemKind kind = ItemKind::normal;
    std::string text;
    std::string accelerator;  // in the menu-bar form ("CmdOrCtrl+Q"); empty for none
    Act act = Act::none;
    size_t index = 0;                   // the item's position in its list (resolution n is index n - 1)
    bool on = false;                    // the tick of check and radio items
    std::optional<ItemId> parent;       // the menu or submenu holding it; none for a top menu
    std::optional<std::string> device;  // output items: the device's name, none for "System Default"
};

constexpr std::array<int64_t, 9> clock_offsets = {0, 3, 6, 9, 12, -3, -6, -9, -12};
constexpr std::array<uint32_t, 5> volume_steps = {100, 75, 50, 25, 0};
constexpr std::array<std::string_view, 3> level_names = {"Sharp (FSR)", "Smooth (denoised FSR)", "Soft"};

constexpr std::string_view notices_file = "THIRD_PARTY_NOTICES.txt";
constexpr std::string_view about_title = "About Velmora+";
extern const std::string_view about_text;

// A key combination; "CmdOrCtrl" is Ctrl off macOS.
struct Accelerator {
    bool ctrl = false, shift = false, alt = false, meta = false;
    std::string key;  // "Q", "0", "F5", ...

    bool operator==(const Accelerator&) const = default;
};
// None when the text does not parse (an unknown modifier or key, or no key).
std::optional<Accelerator> parse_accelerator(std::string_view text);
// Qt's portable text of the combination ("Ctrl+Shift+Q").
std::string portable_text(const Accelerator& a);

class Menus {
public:
    // `outputs`: the output devices' names in the audio service's order.
    Menus(const View& view, bool gpu, const Prefs& prefs, std::span<const std::string> outputs);

    const std::vector<Item>& items() const { return items_; }
    const Item& item(ItemId id) const { return items_.at(id); }
    // The item of this action (and list index); none when there is none.
    std::optional<ItemId> find(Act act, size_t index = 0) const;
    bool on(Act act, size_t index = 0) const;
    void set_on(Act act, size_t index, bool on);
    // Every item of a list, in order.
    std::vector<ItemId> list(Act act) const;

    // The items the settings file records.
    MenuState state() const;

    // The Controls items from the bindings ("(none)" for a DS key without a key).
    void refresh_bind_labels(const Bindings& keys);
    // Item i shows that it waits for a key.
    void show_binding(size_t i);
    // What a choice does to the ticks before the action runs: a check item flips, a radio item turns on and
    // the rest of its group off.
    void choose(ItemId id);

private:
    ItemId add(ItemKind kind, std::string text, Act act = Act::none, size_t index = 0, bool on = false,
               std::string accelerator = {});
    std::optional<ItemId> parent_;
    std::vector<Item> items_;
};

// What the actions need of the presenter, the window and the event loop.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    // The presenter.
    virtual uint64_t res() = 0;
    virtual texcache::Params params() = 0;
    virtual void set_present(uint64_t res, const raster3d::RenderOptions& options, bool anti_aliasing) = 0;
    virtual void set_params(const texcache::Params& params) = 0;
    virtual std::optional<std::string> use_gpu(bool on) = 0;
    virtual void set_smooth_motion(bool on) = 0;
    // The window; each does nothing while there is no window.
    virtual void full_screen(bool on) = 0;
    virtual void actual_size() = 0;
    virtual void set_filter(bool linear) = 0;
    virtual void set_texture(uint64_t res) = 0;
    // The event loop.
    virtual void end_loop() = 0;
    virtual void send_lid(bool lid_item) = 0;
    virtual void begin_binding(size_t i) = 0;
};

// Everything an action touches.
struct MenuContext {
    App& app;
    Menus& menus;
    MenuHost& host;
    Dialogs& dialogs;
    Launcher& launcher;
    // The shipped file of this name beside the program.
    std::function<std::optional<std::filesystem::path>(std::string_view)> shipped;
};

// One menu event: the item's action, then the settings written, then the restart when the action asked for
// one. True when the action asked for a restart. An identifier of no item only writes the settings.
bool handle_menu_event(MenuContext& cx, ItemId id);

// An error dialog for each folder or file the launcher's opener did not open, with its path, so that the player
// can open it by hand.
void report_open_failures(Dialogs& dialogs, Launcher& launcher);

}  // namespace vl::game
