/*
 * Runs the program without a window: the loop shows faults and notices as dialogs and discards the
 * passes until it is told to stop.
 */
#include "app/headless.hpp"

#include <fmt/format.h>

namespace vl::game {

// The recording paragraph appears only when there is a path to name.
std::string fault_text(const std::string& fault, const std::optional<std::filesystem::path>& recording) {
    std::string kept;
    if (recording)
        kept = fmt::format("\n\nA recording of this session was kept in:\n{}\nSending it with a bug report lets the "
                           "problem be replayed exactly.",
                           recording->string());
    return fmt::format("Part of the game stopped working, so the game may not respond as it should. Your save is "
                       "kept as of its last write.\n\n({}){}",
                       fault, kept);
}

void HeadlessLoop::configure(App& app) {
    // No presenter: nothing is drawn, and the menu items are what the menu bar would first show.
    app.menus = MenuState::first(app.view, app.gpu_name.has_value());
}

void HeadlessLoop::turn(App& app) {
    if (app.shared->faulted()) {
        if (auto text = app.shared->take_first_fault())
            dialogs_.message("Velmora+ hit a problem", fault_text(*text, app.recording), true);
    }
    if (auto notice = app.shared->take_notice()) dialogs_.message("Velmora+", *notice, false);
    // Emptying the channel stands in for drawing; the short sleep keeps an idle loop from
    // spinning.
    bool any = false;
    while (app.passes.try_receive()) any = true;
    if (!any) clock_.sleep(std::chrono::milliseconds(1));
}

void HeadlessLoop::run(App& app) {
    while (!stop_.load()) turn(app);
    // Passing false lets the game thread write a changed save before it ends.
    app.stop_game(false);
}

}  // namespace vl::game
