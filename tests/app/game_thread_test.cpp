/*
 * Runs the game thread's loop on the test's own thread over a scripted machine and a fake clock,
 * so timing can be checked to the millisecond. A test builds a GameRun from a Loop, hands it to
 * run_game, and steers the run from two hooks: the script, called once in each frame with a frame
 * number that starts at 1, and the clock's on_sleep, called when the loop sleeps. Both act through
 * the Shared input, which is also how a run is told to quit. Once run_game returns, the test reads
 * the frame log, console, channel and save file. The last test starts a real thread.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/game_thread.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "machine/clock.hpp"
#include "support/process.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAudio;
using test::FakeClock;
using test::FakeConsole;
using test::Scripted;

// One synchronous run of the game thread's loop over a scripted machine.
struct Loop {
    // The run made below holds pointers to the clock, console, audio and offset, so a Loop has to
    // outlive its run. The clock is also declared ahead of start, which is initialised from it.
    FakeClock clock;
    FakeConsole console;
    FakeAudio audio;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    PassChannel::Receiver passes;
    // Entry n - 1 of times and inputs belongs to frame n, so frame 60 is found at index 59.
    test::FrameLog log;
    Scripted* game = nullptr;  // until the run releases it
    std::atomic<int64_t> offset{0};
    Clock::Instant start = clock.now();

    // The script's return value is the pass's reset request: 0 carries on, 1 asks for a reset. An
    // empty function runs the frames with no script. Calling make again would replace the receiver
    // and leave the first run sending to nobody.
    GameRun make(std::function<uint32_t(Machine&, uint64_t)> script) {
        auto g = std::make_unique<Scripted>(clock, log, std::move(script));
        // A plain pointer is kept because ownership moves into the run. It lets a test adjust the
        // machine between make and run_game, and dangles once the run has let the game go.
        game = g.get();
        auto [tx, rx] = PassChannel::make();
        passes = std::move(rx);
        GameRun r;
        r.game = std::move(g);
        r.shared = shared;
        r.passes = std::move(tx);
        r.clock = &clock;
        r.console = &console;
        r.audio = &audio;
        r.clock_offset = &offset;
        return r;
    }
    // Both flags go in through one change_input, so the quit comes together with its choice about
    // the save.
    void quit(bool no_save = false) {
        shared->change_input([&](Input& in) {
            in.quit = true;
            in.no_save_on_quit = no_save;
        });
    }
    // This takes over the clock's on_sleep hook, so a test that installs its own hook has to call
    // quit itself. The time is looked at when the loop sleeps, so the run goes on until the first
    // sleep at or after t.
    void quit_after(std::chrono::nanoseconds t) {
        clock.on_sleep = [this, t](auto) {
            if (clock.now() - start >= t) quit();
        };
    }
    // The sender is gone: what is left drains, then the channel reads as closed.
    bool closed() {
        // The passes still queued have to be taken first, since a channel with passes left in it
        // does not yet read as closed.
        while (passes.try_receive()) {
        }
        return passes.closed();
    }
    // Frames that ran in one turn: the same fake instant, since frames cost no time here.
    std::vector<size_t> bursts() const {
        // A frame whose instant differs from the one before opens a new count. Frames at 0, 0, 0
        // and 17 ms give {3, 1}, and the counts add up to the number of frames.
        std::vector<size_t> out;
        for (size_t i = 0; i < log.times.size(); ++i) {
            if (i == 0 || log.times[i] != log.times[i - 1]) out.push_back(0);
            ++out.back();
        }
        return out;
    }
};

constexpr const char* behind_line = "fell 8 passes behind the wall clock: carrying on from here\n";

// The first pass is due at once and each later one after another frame of ticks, so the division
// rounds up. A target of exactly frame_ticks gives 1, and one tick more gives 2.
uint64_t passes_due(std::chrono::nanoseconds elapsed) {
    const uint64_t target = uint64_t(std::chrono::duration<double>(elapsed).count() * machine::ticks_per_second);
    return (target + machine::frame_ticks - 1) / machine::frame_ticks;
}

TEST(GameThread, PassesKeepPaceWithTheWallClock) {
    Loop r;
    r.quit_after(10s);
    run_game(r.make({}));
    // One pass per turn, started the first millisecond a pass is due, never a burst.
    const size_t frames = r.log.times.size();
    // A difference of one pass is allowed because the loop looks at the clock once per 1 ms turn
    // and may stop on either side of a frame boundary.
    EXPECT_NEAR(double(frames), double(passes_due(10s)), 1.0);
    for (size_t b : r.bursts()) EXPECT_EQ(b, 1u);
    EXPECT_EQ(r.console.count(behind_line), 0u);
    EXPECT_EQ(r.shared->take_stats().passes, frames);
    // Idle turns sleep 1 ms each.
    EXPECT_GE(r.clock.sleeps(), 9900u);
}

TEST(GameThread, AStallGivesEightPassesAndOneCatchUpLine) {
    Loop r;
    r.quit_after(8s);
    GameRun run = r.make([&](Machine&, uint64_t frame) {
        // Moving the clock inside the script makes the time pass within frame 60, so the next turn
        // finds about 300 frames due at once.
        if (frame == 60) r.clock.advance(5s);  // the process stopped for 5 s during a frame
        return 0u;
    });
    run_game(std::move(run));
    const std::vector<size_t> bursts = r.bursts();
    // The checks below index up to entry 60, so a run that ended early has to stop here.
    ASSERT_GT(bursts.size(), 70u);
    // Frame 60 ran alone; the next turn ran 8 and re-anchored; then the pace is normal again.
    EXPECT_EQ(bursts[59], 1u);
    EXPECT_EQ(bursts[60], 8u);
    for (size_t i = 61; i < bursts.size(); ++i) EXPECT_EQ(bursts[i], 1u) << i;
    EXPECT_EQ(r.console.count(behind_line), 1u);
    // After the re-anchor the passes follow the wall clock from there: the 5 s are given up.
    const size_t after = bursts.size() - 61;
    // Sixty single frames and the burst of eight make 68, so index 67 is the last frame of the
    // burst, the point from which the pace is measured again.
    const auto since = r.clock.now() - r.log.times[67];
    EXPECT_NEAR(double(after), double(passes_due(since)), 2.0);
}

TEST(GameThread, FramesSlowerThanTheClockFallBehindAgainAndAgain) {
    Loop r;
    r.quit_after(3s);
    GameRun run = r.make({});
    // The run still owns the machine here, so the pointer is valid. A frame is worth about 16.7 ms
    // of game time but costs 30 ms, so each adds some 13 ms of lag that nothing but a re-anchor
    // removes.
    r.game->cost = 30ms;  // every frame takes almost two frames of wall time
    run_game(std::move(run));
    // The lag grows until a turn needs 8 passes, which re-anchors; then it grows again.
    EXPECT_GE(r.console.count(behind_line), 5u);
}

// The first byte of the save file, -1 when there is none.
int first_byte(const fs::path& p) {
    // The file is opened afresh on each call, so the result is what is on disk at that moment,
    // even when the loop has just written it.
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return -1;
    const int c = std::fgetc(f);
    std::fclose(f);
    // An empty file gives -1 just like a missing one; a real byte gives 0 to 255.
    return c == EOF ? -1 : c;
}

TEST(GameThread, AChangingSaveIsWrittenAtMostEveryTwoSeconds) {
    Loop r;
    vl::test::TempDir dir;
    const fs::path save = fs::path(dir.path()) / "velmora.sav";
    std::vector<std::pair<Clock::Instant, int>> writes;
    int seen = -1;
    // A write is noticed by a change of the first byte, which the script sets to the low byte of
    // the frame number. Writes 2 s apart lie about 120 frames apart, so their bytes differ.
    // Starting from -1 keeps the missing file from counting as a write.
    auto look = [&] {
        if (const int now = first_byte(save); now != seen) {
            writes.emplace_back(r.clock.now(), now);
            seen = now;
        }
    };
    r.clock.on_sleep = [&](auto) {
        look();
        if (r.clock.now() - r.start >= 10s) r.quit();
    };
    GameRun run = r.make([&](Machine& m, uint64_t frame) {
        // Frame 300 falls at about 5 s, between the writes at 4 s and 6 s, so its change waits for
        // the third write. Nothing is dirty after that until frame 540 brings the fourth.
        look();
        // Dirty every frame for the first 5 s; then once, at frame 540 (9 s), after a quiet spell.
        if (frame <= 300 || frame == 540) {
            m.save[0] = uint8_t(frame);
            m.save_dirty = true;
        }
        return 0u;
    });
    run.save_path = save;
    run_game(std::move(run));
    ASSERT_EQ(writes.size(), 4u);
    // The first check more than 2 s after the start (turns come every 1 ms here: at 2.001 s), then the
    // first more than 2 s after each attempt; the idle turn after the writing one sees the file 1 ms later.
    EXPECT_EQ(writes[0].first - r.start, 2002ms);
    EXPECT_EQ(writes[1].first - writes[0].first, 2001ms);
    EXPECT_EQ(writes[2].first - writes[1].first, 2001ms);
    // The change after the quiet spell is written at the end of its own turn.
    EXPECT_EQ(writes[3].second, 540 & 0xFF);
    // More than 2 s have passed since the third write, so there is no wait. The 1 ms is the sleep
    // after which the hook first looks at the file.
    EXPECT_EQ(writes[3].first - r.log.times[539], 1ms);
    // The whole save is written, not just the byte that changed.
    EXPECT_EQ(files::read(save).value().size(), machine::save_size);
    EXPECT_EQ(r.console.count("could not write the save"), 0u);
}

// With no save_path, neither the checks during 5 s of dirty frames nor the quit may try a write or
// complain, so the console has to stay empty.
TEST(GameThread, WithoutASavePathTheSaveStaysDirty) {
    Loop r;
    r.quit_after(5s);
    GameRun run = r.make([](Machine& m, uint64_t) {
        m.save_dirty = true;
        return 0u;
    });
    run_game(std::move(run));
    EXPECT_EQ(r.console.text(), "");
}

TEST(GameThread, AFailingSaveWriteIsRetriedAfterTwoSeconds) {
    Loop r;
    vl::test::TempDir dir;
    r.quit_after(5s);
    GameRun run = r.make([](Machine& m, uint64_t) {
        m.save_dirty = true;
        return 0u;
    });
    // The folder "missing" is never created, so each attempt to write fails.
    run.save_path = fs::path(dir.path()) / "missing" / "velmora.sav";
    run_game(std::move(run));
    // At about 2 s and 4 s, and at the quit.
    EXPECT_EQ(r.console.count("could not write the save: No such file or directory\n"), 3u);
}

TEST(GameThread, SleepingWithTheLidClosedWritesTheSaveAndRunsNoPasses) {
    Loop r;
    vl::test::TempDir dir;
    const fs::path save = fs::path(dir.path()) / "velmora.sav";
    size_t frames_at_lid_open = 0;
    // The value -2 means not looked yet. It has to differ from -1, which first_byte gives when
    // there is no file.
    int saved_when_asleep = -2;
    uint64_t long_sleeps = 0;
    GameRun run = r.make([&](Machine& m, uint64_t frame) {
        // Input changed during a frame is read before the next one, so the closed lid shows first
        // in frame 51, at index 50.
        if (frame == 50) r.shared->change_input([](Input& in) { in.lid_closed = true; });
        if (frame == 55) {
            m.save[0] = 55;
            m.save_dirty = true;
            m.asleep = true;  // the game asks the power management to sleep
        }
        // frames_at_lid_open is 0 until the lid opens, so it doubles as a flag. The run goes on
        // for some 30 frames after waking, enough to show a catch-up burst if there were one.
        if (frames_at_lid_open && r.log.times.size() == frames_at_lid_open + 30) r.quit();
        return 0u;
    });
    run.save_path = save;
    r.clock.on_sleep = [&](std::chrono::nanoseconds d) {
        // A 10 ms sleep marks a turn spent asleep; the 1 ms sleeps of ordinary idle turns are
        // passed over.
        if (d != 10ms) return;
        ++long_sleeps;
        if (saved_when_asleep == -2) saved_when_asleep = first_byte(save);
        if (r.clock.now() - r.log.times.back() >= 3s && !frames_at_lid_open) {
            frames_at_lid_open = r.log.times.size();
            r.shared->change_input([](Input& in) { in.lid_closed = false; });
        }
    };
    run_game(std::move(run));
    EXPECT_EQ(saved_when_asleep, 55);  // at once, without the 2-s rule
    EXPECT_EQ(frames_at_lid_open, 55u);
    // Three seconds in sleeps of 10 ms make 300.
    EXPECT_EQ(long_sleeps, 300u);
    // The lid closed alone only set bit 15; no catch-up burst after the 3 s asleep.
    EXPECT_EQ(r.log.inputs[49].keys, 0u);
    EXPECT_EQ(r.log.inputs[50].keys, 0x8000u);
    EXPECT_EQ(r.log.inputs[55].keys, 0u);
    for (size_t b : r.bursts()) EXPECT_EQ(b, 1u);
    EXPECT_EQ(r.console.count(behind_line), 0u);
}

TEST(GameThread, ASleepRequestWithTheLidOpenChangesNothing) {
    Loop r;
    GameRun run = r.make([&](Machine& m, uint64_t frame) {
        if (frame == 4) {
            EXPECT_FALSE(m.asleep);  // taken after the pass
        }
        // With the lid open the request is dropped after its pass, so frame 4 finds it cleared and
        // the frames carry on up to the quit at 10.
        if (frame == 3) m.asleep = true;
        if (frame == 10) r.quit();
        return 0u;
    });
    run_game(std::move(run));
    EXPECT_EQ(r.log.times.size(), 10u);
}

TEST(GameThread, QuitWritesTheDirtySaveUnlessTheQuitDeclinesIt) {
    for (const bool no_save : {false, true}) {
        SCOPED_TRACE(no_save);
        Loop r;
        vl::test::TempDir dir;
        const fs::path save = fs::path(dir.path()) / "velmora.sav";
        bool profiled = false;
        GameRun run = r.make([&](Machine& m, uint64_t frame) {
            m.save[0] = 9;
            m.save_dirty = true;
            // Frame 5 comes long before the first 2 s check, so a save file can come from the quit
            // alone.
            if (frame == 5) r.quit(no_save);
            return 0u;
        });
        run.save_path = save;
        run.profile = fs::path(dir.path()) / "profile.csv";
        run.write_profile = [&](Machine& m, const fs::path& out) {
            // The dirty flag tells the order: the profile is written after the save, so the flag
            // is already clear when the save was written and still set when the quit declined it.
            profiled = out == fs::path(dir.path()) / "profile.csv" && m.save_dirty == no_save;
        };
        run_game(std::move(run));
        EXPECT_EQ(first_byte(save), no_save ? -1 : 9);
        EXPECT_TRUE(profiled);
        EXPECT_TRUE(r.closed());
    }
}

TEST(GameThread, HeldSavesAreNotWrittenUntilReleased) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release);
        Loop r;
        vl::test::TempDir dir;
        const fs::path save = fs::path(dir.path()) / "velmora.sav";
        std::vector<int> seen;
        auto look = [&] {
            const int now = first_byte(save);
            if (seen.empty() || seen.back() != now) seen.push_back(now);
        };
        // The sleep hook runs about once a millisecond, so these flags keep the hold and the
        // release to one call each.
        bool held = false, released = false;
        r.clock.on_sleep = [&](auto) {
            look();
            const auto t = r.clock.now() - r.start;
            if (t >= 3s && !held) r.shared->hold_saves(), held = true;
            if (release && t >= 5s && !released) r.shared->release_saves(), released = true;
            if (t >= 7s) r.quit();
        };
        GameRun run = r.make([&](Machine& m, uint64_t frame) {
            m.save[0] = uint8_t(frame);
            m.save_dirty = true;
            return 0u;
        });
        run.save_path = save;
        run_game(std::move(run));
        // The quit's own write comes after the last sleep, where the hook can no longer see it, so
        // the file is looked at once more.
        look();
        // Nothing, then the write at about 2 s. Held from 3 s on: neither the 4 s and 6 s writes nor the
        // quit's write replace it, unless the hold is released at 5 s.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0], -1);
        // At 2 s about 120 frames have run, and the first byte is the frame number, so 100 to 140
        // brackets that write.
        EXPECT_GT(seen[1], 100);
        EXPECT_LT(seen[1], 140);
        if (release) EXPECT_GT(seen.size(), 2u);
        else EXPECT_EQ(seen.size(), 2u);
    }
}

TEST(GameThread, FaultsNoticesAndResetsAreTakenAfterEachPass) {
    Loop r;
    vl::test::TempDir dir;
    auto rec = Recorder::start(dir.path(), 1, {}, 32768, r.clock.local, r.console);
    ASSERT_TRUE(rec);
    GameRun run = r.make([&](Machine& m, uint64_t frame) -> uint32_t {
        if (frame == 3) {
            // Entries in log are faults and entries in notes are notices. Of these three notes,
            // just "wireless: talking" leads to a console line and a notice for the player.
            m.log = {"first\nfault", "second fault"};
            m.notes = {"wireless: talking", "Wireless exchange", "no port for 0x2001234"};
        }
        if (frame == 4) return 1;
        if (frame == 4) {
            EXPECT_TRUE(m.log.empty() && m.notes.empty());  // taken after the pass
        }
        if (frame == 5) m.log = {"third fault"};
        if (frame == 6) r.quit();
        return 0;
    });
    run.recorder = std::move(rec);
    run_game(std::move(run));
    // What was printed before the first fault is cut off, including the wireless line, which comes
    // out ahead of the faults of the same pass.
    EXPECT_EQ(r.console.text().substr(r.console.text().find("game code")),
              "game code stopped: first\nfault\n"
              "game code stopped: second fault\n"
              "the game asked for a reset\n"
              "game code stopped: third fault\n");
    EXPECT_EQ(r.console.count("wireless: talking: back to the menu\n"), 1u);
    EXPECT_EQ(r.console.count("back to the menu"), 1u);
    EXPECT_TRUE(r.shared->faulted());
    // Later faults do not replace the first, and taking it empties the slot, so the second take
    // gives nothing.
    EXPECT_EQ(r.shared->take_first_fault(), "first\nfault");
    EXPECT_EQ(r.shared->take_first_fault(), std::nullopt);
    EXPECT_EQ(r.shared->take_notice(), std::string(wireless_notice));
    const std::string events = files::read_text(fs::path(dir.path()) / "recordings" / "1" / "events.txt").value();
    // Events carry the number of frames finished before the pass, so frame 3 is written as 2. A
    // line break inside a fault becomes a space, which keeps one event to a line.
    EXPECT_NE(events.find("2 fault first fault\n2 fault second fault\n3 reset\n4 fault third fault\n"),
              std::string::npos)
        << events;
}

TEST(GameThread, TheInputAndTheClockReachTheMachineBeforeEachPass) {
    Loop r;
    // Set before the run starts, so even the first frame has to see a clock one hour back.
    r.offset = -3600;
    GameRun run = r.make([&](Machine& m, uint64_t frame) {
        if (frame == 1) {
            EXPECT_EQ(m.rtc, sdk::rtc_from_local_seconds(r.clock.local - 3600));
            r.shared->change_input([](Input& in) {
                in.keys = 0x0801;
                in.lid_closed = true;
                in.touch_pressed = 1;
                in.touch_x = 255;
                in.touch_y = 191;
            });
            r.offset = 7200;  // the Clock menu, read before the next pass
        }
        if (frame == 2) {
            EXPECT_EQ(m.rtc, sdk::rtc_from_local_seconds(r.clock.local + 7200));
            r.quit();
        }
        return 0u;
    });
    run_game(std::move(run));
    ASSERT_EQ(r.log.inputs.size(), 2u);
    // The lid adds bit 15 to the keys: 0x0801 | 0x8000 = 0x8801.
    EXPECT_EQ(r.log.inputs[1].keys, 0x8801u);
    EXPECT_EQ(r.log.inputs[1].touch_pressed, 1u);
    EXPECT_EQ(r.log.inputs[1].touch_x, 255u);
    EXPECT_EQ(r.log.inputs[1].touch_y, 191u);
}

TEST(GameThread, AFullChannelDropsPassesWithoutSlowingTheGame) {
    Loop r;
    GameRun run = r.make([&](Machine& m, uint64_t frame) {
        // Marking just frame 2 shows that a pass carries its own frame's capture: it turns up at
        // index 1, while index 0 has none.
        m.capture = frame == 2 ? 1 : 0;
        m.capture_control = 0x80010000;
        if (frame == 20) r.quit();
        return 0u;
    });
    run_game(std::move(run));
    EXPECT_EQ(r.log.times.size(), 20u);
    // The stats count passes that ran, including those the full channel turned away.
    EXPECT_EQ(r.shared->take_stats().passes, 20u);
    std::vector<std::optional<uint32_t>> got;
    while (auto p = r.passes.try_receive()) got.push_back(p->capture);
    // The first eight were kept; the rest found the channel full.
    ASSERT_EQ(got.size(), PassChannel::capacity);
    EXPECT_EQ(got[1], 0x80010000u);
    EXPECT_EQ(got[0], std::nullopt);
    EXPECT_TRUE(r.closed());
}

TEST(GameThread, PassesToAGoneReceiverAreDropped) {
    Loop r;
    GameRun run = r.make([&](Machine&, uint64_t frame) {
        // Assigning an empty receiver destroys the old one in the middle of the run, so later
        // sends find nobody there. The game still has to reach frame 10.
        if (frame == 3) r.passes = PassChannel::Receiver();
        if (frame == 10) r.quit();
        return 0u;
    });
    run_game(std::move(run));
    EXPECT_EQ(r.log.times.size(), 10u);
}

TEST(GameThread, TheMicrophoneOpensWhenAskedAndAllowedAndClosesWhenDisallowed) {
    Loop r;
    r.audio.mic_rate = 48000;
    std::vector<bool> queue_given;
    GameRun run = r.make([&](Machine& m, uint64_t frame) {
        // Taken at the start of each frame, so entry n - 1 says whether frame n had a microphone
        // queue.
        queue_given.push_back(m.mic.host_queue != nullptr);
        if (frame == 2) m.mic.wanted = true;  // the game asks; not allowed yet
        if (frame == 4) r.shared->change_input([](Input& in) { in.mic_allowed = true; });
        if (frame == 6) r.shared->change_input([](Input& in) { in.mic_allowed = false; });
        if (frame == 8) r.shared->change_input([](Input& in) { in.mic_allowed = true; });
        if (frame == 10) r.quit();
        return 0u;
    });
    run_game(std::move(run));
    // Permission given in frame 4 opens the microphone for frame 5, its withdrawal in frame 6
    // closes it for frame 7, and the second permission in frame 8 opens it again for frame 9. The
    // request from frame 2 stays in force throughout.
    EXPECT_EQ(queue_given, (std::vector<bool>{false, false, false, false, true, true, false, false, true, true}));
    EXPECT_EQ(r.audio.mic_starts, 2);
    EXPECT_EQ(r.audio.mics_open, 0);  // closed at quit
    EXPECT_EQ(r.console.count("microphone: 48000 Hz\n"), 2u);
}

TEST(GameThread, AMicrophoneThatFailsIsNotTriedAgain) {
    Loop r;
    // The fake audio is given no mic_rate here, so opening fails. Permission is then withdrawn and
    // given again while the game keeps asking, and there must still be one attempt and one console
    // line.
    GameRun run = r.make([&](Machine& m, uint64_t frame) {
        m.mic.wanted = true;
        if (frame == 1) r.shared->change_input([](Input& in) { in.mic_allowed = true; });
        if (frame == 3) r.shared->change_input([](Input& in) { in.mic_allowed = false; });
        if (frame == 5) r.shared->change_input([](Input& in) { in.mic_allowed = true; });
        if (frame == 8) r.quit();
        return 0u;
    });
    run_game(std::move(run));
    EXPECT_EQ(r.audio.mic_starts, 1);
    EXPECT_EQ(r.console.count("no microphone: no input device\n"), 1u);
}

TEST(GameThread, AnExceptionEndsTheThreadAsAFault) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* text;
    };
    const Case cases[] = {
        {"a broken invariant", [] { broken_invariant("store at 0x0 into an empty region"); },
         "store at 0x0 into an empty region"},
        {"any other exception", [] { throw std::runtime_error("boom"); }, "boom"},
        {"not even an exception", [] { throw 42; }, "unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop r;
        vl::test::TempDir dir;
        auto rec = Recorder::start(dir.path(), 1, {}, 32768, r.clock.local, r.console);
        ASSERT_TRUE(rec);
        GameRun run = r.make([&](Machine&, uint64_t frame) {
            // The exception is thrown from inside the machine's frame and has to be caught by
            // run_game itself; no quit is ever requested here.
            if (frame == 3) c.fail();
            return 0u;
        });
        run.recorder = std::move(rec);
        run_game(std::move(run));  // returns without a quit
        EXPECT_EQ(r.console.count(std::string("the game thread stopped: ") + c.text + "\n"), 1u);
        EXPECT_TRUE(r.shared->faulted());
        EXPECT_EQ(r.shared->take_first_fault(), c.text);
        // The sending end has to go away on this path too, or the receiver would wait for passes
        // that never come.
        EXPECT_TRUE(r.closed());
        const std::string events = files::read_text(fs::path(dir.path()) / "recordings" / "1" / "events.txt").value();
        EXPECT_TRUE(events.ends_with(std::string("2 fault ") + c.text + "\n")) << events;
    }
}

TEST(GameThread, TheThreadIsNamedGameAndJoinsOnce) {
    Loop r;
    std::string name;
    GameRun run = r.make([&](Machine&, uint64_t frame) {
        // Sixteen bytes is the longest thread name on Linux, counting the final zero. The name is
        // asked for in the script because that runs on the game thread.
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        r.quit();
        return 0u;
    });
    GameThread t;
    t.start(std::move(run));
    t.join();
    // A second join has to do nothing. The first one also makes it sound to read name here, as the
    // other thread has finished writing it.
    t.join();
    EXPECT_EQ(name, "game");
    EXPECT_FALSE(t.joinable());
}

}  // namespace
}  // namespace vl::game
