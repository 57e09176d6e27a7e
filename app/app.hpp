#pragma once
// The application record that start-up hands to the event loop: the settings store and preferences, the
// view settings, the shared state with the game thread, the receiving end of the pass channel, and the stop
// sequence. The window, the presenter and the menu bar attach to it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/game_thread.hpp"
#include "app/host.hpp"
#include "app/options.hpp"
#include "app/settings.hpp"
#include "app/shared.hpp"
#include "common/pools.hpp"

namespace vl::game {

class App {
public:
    App(Console& console, Launcher& launcher) : console_(console), launcher_(launcher) {}
    // A game thread still running (the event loop left by an exception) is asked to quit and waited for.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Fills the settings from the menu items, the window and the preferences and writes the file. Does
    // nothing before the menu bar exists.
    void save_view();
    // Asks the game thread to quit (without writing the save when `no_save`) and waits for it, then writes
    // the settings and deletes the run's recording unless a fault happened or recordings are kept. Safe to
    // call more than once.
    void stop_game(bool no_save);
    // Starts this program again with the same arguments; VL_NO_PATCH that this process set goes only when
    // the translation is wanted again.
    void restart();
    // From now on the game thread writes no save (a save import is about to replace the file).
    void hold_saves();
    // The game thread writes its save again (the import failed).
    void release_saves();

    std::vector<std::string> args;
    Options options;
    Settings settings;
    Prefs prefs;
    View view;
    std::optional<MenuState> menus;  // the menu items, once the menu bar exists
    // The window's inner size in logical points, once a window exists.
    std::function<std::optional<std::pair<double, double>>()> window_size;
    bool gpu = true;                      // 3D beyond the DS asked of the GPU ("gpu", off with --cpu)
    std::optional<std::string> gpu_name;  // the GPU 3D renderer's adapter, when 3D is drawn on the GPU
    std::shared_ptr<Shared> shared;
    PassChannel::Receiver passes;
    std::shared_ptr<std::atomic<uint32_t>> volume;
    std::optional<std::filesystem::path> recording;
    std::optional<std::filesystem::path> save_path;
    std::optional<std::filesystem::path> game_folder;
    std::filesystem::path content;
    uint32_t scale = 3;
    bool set_no_patch = false;  // this process set VL_NO_PATCH because the translation was off
    GameThread thread;
    std::unique_ptr<pools::Pool> pool;  // the presentation pool

private:
    Console& console_;
    Launcher& launcher_;
};

}  // namespace vl::game
