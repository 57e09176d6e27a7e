/*
 * Calls the windowless loop's turn by hand and checks what reaches the player through fake
 * dialogs. Faults and a notice are put into Shared and passes into the channel beforehand,
 * standing in for a game thread; each turn then takes from both and sleeps when it found no
 * passes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "fakes.hpp"

namespace vl::game {
namespace {

TEST(Headless, TheFaultIsShownOnceAndTheNoticeEachTimeItComes) {
    test::FakeClock clock;
    test::FakeConsole console;
    test::FakeDialogs dialogs;
    test::FakeLauncher launcher;
    std::atomic<bool> stop{false};
    HeadlessLoop loop(clock, dialogs, stop);
    App app(console, launcher);
    app.shared = std::make_shared<Shared>();
    app.recording = std::filesystem::path("/games/recordings/17");
    auto [tx, rx] = PassChannel::make();
    app.passes = std::move(rx);

    app.shared->fault("unhandled instruction\nat 0x2000000");
    // The second fault has to be left out of the dialogs, as the first is the one worth reporting.
    app.shared->fault("a later fault");
    app.shared->set_notice("Wireless play is not here.");
    // All three fit in the channel and are taken in one turn, so the second turn is the idle one.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(Pass{}));
    loop.turn(app);
    loop.turn(app);
    EXPECT_EQ(dialogs.shown,
              (std::vector<std::string>{"warning Velmora+ hit a problem: Part of the game stopped working, so the game "
                                        "may not respond as it should. Your save is kept as of its last write.\n\n"
                                        "(unhandled instruction\nat 0x2000000)\n\nA recording of this session was kept "
                                        "in:\n/games/recordings/17\nSending it with a bug report lets the problem be "
                                        "replayed exactly.",
                                        "Velmora+: Wireless play is not here."}));
    // The passes were taken: the first turn found them, the second slept.
    EXPECT_FALSE(app.passes.try_receive());
    EXPECT_EQ(clock.sleeps(), 1u);
    // Without a recording folder the text ends after the fault in brackets, with no paragraph
    // about where to find a recording.
    EXPECT_EQ(fault_text("x", std::nullopt),
              "Part of the game stopped working, so the game may not respond as it should. Your save is kept as of "
              "its last write.\n\n(x)");
}

}  // namespace
}  // namespace vl::game
