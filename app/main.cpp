// velmora: plays the game from an extracted content folder. Until the window, the audio service and the
// first-run set-up are built in, it runs without a window and stops on SIGINT or SIGTERM.

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/game_folder.hpp"
#include "app/headless.hpp"
#include "app/launcher.hpp"
#include "app/startup.hpp"

namespace {

using namespace vl::game;

// SEAM (first-run set-up): asks for the cartridge dump, extracts it and applies the translation.
class NoSetup final : public Setup {
public:
    vl::Result<std::filesystem::path> prepare(const std::filesystem::path&) override {
        return vl::fail("This build cannot read a game file yet. Start it with the content folder of an extracted "
                        "game: velmora CONTENT");
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    SystemClock clock;
    StderrConsole console;
    ConsoleDialogs dialogs(console);
    NoSetup setup;
    NoAudio audio;
    ProcessLauncher launcher;
    std::atomic<bool> stop{false};
    stop_on_signals(stop);

    Platform platform{clock, console, dialogs, setup, audio, launcher, find_game_folder,
                      [&] { return std::make_unique<HeadlessLoop>(clock, dialogs, stop); },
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
