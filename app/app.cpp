#include "app/app.hpp"

#include <fmt/format.h>

#include "common/folders.hpp"

namespace vl::game {

App::~App() {
    if (!thread.joinable()) return;
    if (shared) shared->change_input([](Input& in) { in.quit = true; });
    thread.join();
}

void App::save_view() {
    if (!menus) return;
    std::optional<std::pair<double, double>> size;
    if (window_size) size = window_size();
    if (!size) size = view.window_size;
    fill_settings(settings.map, *menus, size, prefs);
    if (!settings.path) return;
    const auto w = write_settings(*settings.path, settings.map);
    if (!w) console_.print(fmt::format("could not keep the settings: {}\n", w.error().message));
    else if (!w->empty()) console_.print(left_out_line(*w));
}

void App::stop_game(bool no_save) {
    // The game thread ends first, its last save written: nothing that goes wrong with the settings below may
    // keep it from that.
    if (shared) {
        shared->change_input([&](Input& in) {
            // A second stop (Quit, then the window's close) never turns a declined save into a write.
            in.no_save_on_quit = in.quit ? (in.no_save_on_quit || no_save) : no_save;
            in.quit = true;
        });
    }
    thread.join();
    save_view();
    if (recording && !(shared && shared->faulted()) && !prefs.keep_recordings) (void)folders::remove_tree(*recording);
}

void App::hold_saves() {
    if (shared) shared->hold_saves();
}

void App::release_saves() {
    if (shared) shared->release_saves();
}

void App::restart() { launcher_.restart(args, set_no_patch && prefs.english); }

}  // namespace vl::game
