#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/game_thread.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "support/paced_game.hpp"
#include "support/process.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real game over a synthetic game folder, through the game thread's loop for 300 passes, with the
// player's input scripted between passes.
TEST(GameRun, TheRealGameRunsThreeHundredPassesWithItsRecordingAndSave) {
    vl::test::PacedGame paced;
    vl::test::TempDir dir;
    test::FakeClock clock;
    test::FakeConsole console;
    test::FakeAudio audio;
    auto shared = std::make_shared<Shared>();
    std::atomic<int64_t> offset{0};

    std::unique_ptr<Game> game = paced.start();
    EXPECT_TRUE(game->power_on().empty());
    Machine& m = game->machine;
    const fs::path save = fs::path(dir.path()) / "saves" / "velmora.sav";
    fs::create_directories(save.parent_path());
    auto recorder = Recorder::start(dir.path(), 1234, m.save, m.snd7.output_rate, clock.local, console);
    ASSERT_TRUE(recorder);

    auto [tx, rx] = PassChannel::make();
    uint64_t passes_seen = 0;
    std::vector<uint64_t> turn_frames;  // the frame count at every idle turn
    clock.on_sleep = [&](auto) {
        while (rx.try_receive()) ++passes_seen;
        const uint64_t f = m.frames;
        turn_frames.push_back(f);
        shared->change_input([&](Input& in) {
            in.keys = f >= 10 ? 0x001 : 0;
            in.touch_pressed = f >= 20 && f < 30;
            in.touch_x = f >= 25 ? 101 : 100;
            in.touch_y = 50;
            in.quit = f >= 300;
        });
        if (f >= 40) offset = 3600;
    };

    GameRun run;
    run.game = std::make_unique<GameEmulation>(std::move(game));
    run.save_path = save;
    run.shared = shared;
    run.passes = std::move(tx);
    run.recorder = std::move(recorder);
    run.clock = &clock;
    run.console = &console;
    run.audio = &audio;
    run.clock_offset = &offset;
    run_game(std::move(run));

    // One frame of ticks per pass: one pass per turn, 300 of them; the last one is due after 299 frames.
    EXPECT_EQ(shared->take_stats().passes, 300u);
    for (size_t i = 1; i < turn_frames.size(); ++i) EXPECT_LE(turn_frames[i] - turn_frames[i - 1], 1u);
    EXPECT_NEAR(std::chrono::duration<double>(clock.slept()).count(), 299 * machine::frame_ticks / machine::ticks_per_second,
                0.002);
    EXPECT_EQ(console.count("fell 8 passes"), 0u);
    EXPECT_FALSE(shared->faulted());
    EXPECT_GT(passes_seen, 290u);

    const std::string events = files::read_text(fs::path(dir.path()) / "recordings" / "1234" / "events.txt").value();
    EXPECT_EQ(events,
              "rate 32768\n"
              "rtc 1000000\n"
              "10 keys 1\n"
              "20 touch 100 50\n"
              "25 touch 101 50\n"
              "30 touch -\n"
              "40 rtc 1003600\n");

    // The save was written while it changed and once more at the quit, with the last frame's count.
    std::vector<uint8_t> want(machine::save_size, 0xFF);
    want[vl::test::PacedGame::save_offset] = 300 & 0xFF;
    EXPECT_EQ(files::read(save).value(), want);
    EXPECT_EQ(console.count("could not write the save"), 0u);
    const auto start = files::read(fs::path(dir.path()) / "recordings" / "1234" / "start.sav").value();
    EXPECT_EQ(start, std::vector<uint8_t>(machine::save_size, 0xFF));
}

}  // namespace
}  // namespace vl::game
