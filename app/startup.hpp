#pragma once
// Start-up: the command line, the game folder and the settings, the engine built over the content folder,
// the battery save, the audio output, the emulated clock, the run recording, power-on, the game thread and
// the presentation pool, and then the event loop until the program quits.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/host.hpp"
#include "game/game.hpp"

namespace vl::game {

constexpr std::string_view app_title = "Velmora+";
constexpr std::string_view no_home_text = "There is no user folder to keep the game in (HOME / APPDATA is not set).";

// The window and event-loop library as start-up drives it.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Configures the presenter from the view settings and the options, before the game thread starts.
    virtual void configure(App& app) = 0;
    // Runs until the program quits; the quit runs App::stop_game.
    virtual void run(App& app) = 0;
};

struct Platform {
    Clock& clock;
    Console& console;
    Dialogs& dialogs;
    Setup& setup;
    AudioHost& audio;
    Launcher& launcher;
    // The game folder; none without a home folder.
    std::function<std::optional<std::filesystem::path>()> game_folder;
    std::function<std::unique_ptr<EventLoop>()> event_loop;
    ProfileWriter write_profile;
};

// The presentation pool's size: the available parallelism less two, at least one; two when unknown (0).
int present_pool_size(unsigned available);

// The whole program after the process arguments are collected; returns the exit status.
int run(std::span<const std::string> args, Platform& platform);

}  // namespace vl::game
