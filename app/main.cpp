// velmora: plays the game from an extracted content folder in a window, with sound, the microphone and
// gamepads. SIGINT and SIGTERM close the window as its close button does; during the first-run set-up they
// end the program with status 1.

#include <atomic>
#include <string>
#include <variant>
#include <vector>

#include <QApplication>
#include <fmt/format.h>

#include "app/game_folder.hpp"
#include "app/gamepad.hpp"
#include "app/launcher.hpp"
#include "app/options.hpp"
#include "app/qt_display.hpp"
#include "app/qt_window.hpp"
#include "app/sdl_audio.hpp"
#include "app/setup.hpp"
#include "app/signals.hpp"
#include "app/startup.hpp"
#include "common/given_fds.hpp"
#include "machine/profile.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace vl::game;

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed 1 or 2 would otherwise become the X connection, and every
    // line meant for the player would go into it.
    vl::given_fds::take_at_start();
    ignore_broken_pipes();
#ifdef __GLIBC__
    // Every redraw makes and drops pictures of several MiB. With the C library's own limits the freed memory
    // went back to the system and was faulted in again at the next redraw, page by page; keep it instead.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
    std::vector<std::string> args(argv, argv + argc);
    if (std::holds_alternative<Exit>(parse_options(args))) {
        // Help and the command line's mistakes need no display: the whole line is read before one is opened.
        SystemClock clock;
        StderrConsole console;
        ConsoleDialogs dialogs(console);
        GameSetup setup(dialogs, console);
        NoAudio audio;
        ProcessLauncher launcher;
        Platform p{clock, console, dialogs, setup, audio, launcher, find_game_folder, nullptr, nullptr};
        return run(args, p);
    }
    const std::unique_ptr<QApplication> qapp = open_display(argc, argv);
    SystemClock clock;
    StderrConsole console;
    QtDialogs dialogs(console);
    GameSetup setup(dialogs, console);
    NoAudio no_audio;
    std::unique_ptr<AudioHost> sdl_audio = make_sdl_audio(clock, console);
    AudioHost& audio = sdl_audio ? *sdl_audio : static_cast<AudioHost&>(no_audio);
    ProcessLauncher launcher;
    std::atomic<bool>& stop = stop_on_signals();

    Platform platform{clock, console, dialogs, setup, audio, launcher, find_game_folder,
                      [&]() -> std::unique_ptr<EventLoop> {
                          std::unique_ptr<Gamepads> pads;
                          if (auto opened = open_sdl_gamepads()) pads = std::move(*opened);
                          else console.print(fmt::format("no gamepad support: {}\n", opened.error().message));
                          return std::make_unique<QtLoop>(clock, console, dialogs, launcher, std::move(pads),
                                                          audio.output_devices(), &stop);
                      },
                      [](vl::Machine& m, const std::filesystem::path& out) {
                          m.profile_flush();
                          vl::profile::write(m.profile_segments, m.rom.root / "../fid/labels_all.csv", out);
                      }};
    try {
        return run(args, platform);
    } catch (const vl::BrokenInvariant& e) {
        console.print(fmt::format("{}\n", e.what()));
        return 1;
    }
}
