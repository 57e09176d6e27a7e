/*
 * Runs the game in turns paced against the wall clock. Each turn takes one snapshot of the shared
 * input, settles the microphone, sleep and quit, runs the passes that are due, then checks whether
 * the save needs writing. A pass gives the machine its input, runs one frame and hands the results
 * to the recorder, the shared state and the pass channel. An exception ends the loop and is
 * reported as a fault.
 */
#include "app/game_thread.hpp"

#include <pthread.h>

#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/battery_save.hpp"
#include "common/guest_math.hpp"
#include "machine/clock.hpp"

namespace vl::game {

namespace {

using std::chrono::nanoseconds;

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t r = 0;
    // Only operands of the same sign can overflow, so the sign of b tells which end was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

class Loop {
public:
    explicit Loop(GameRun& run) : r_(run), m_(run.game->machine()), clock_(*run.clock), console_(*run.console) {}

    void run() {
        anchor();
        last_save_attempt_ = clock_.now();
        while (turn()) {
        }
    }

    // After an exception out of the game: the fault goes to the recording and to the main thread.
    void stopped(const std::string& why) {
        console_.print(fmt::format("the game thread stopped: {}\n", why));
        if (r_.recorder) {
            r_.recorder->fault(why);
            r_.recorder->close();
        }
        // Shared last, so the recording is already closed when the main thread learns of this
        // fault.
        r_.shared->fault(why);
    }

private:
    // Pairs a wall-clock instant with a tick count. turn compares the progress made since both, so
    // anchoring again forgets any lag.
    void anchor() {
        anchor_at_ = clock_.now();
        anchor_ticks_ = m_.ticks;
    }

    void write_save_now() {
        // A held save (an import is replacing the file) is never written again by this run.
        r_.shared->write_save_unless_held([&] {
            // The flag is cleared only after a successful write, so a failed save is tried again
            // later. Callers check that save_path is set before coming here, as it is dereferenced
            // unchecked.
            if (auto w = write_save(*r_.save_path, m_.save)) m_.save_dirty = false;
            else console_.print(fmt::format("could not write the save: {}\n", w.error().message));
        });
    }

    // false when the thread is to end.
    bool turn() {
        const Input in = r_.shared->input();
        microphone(in);

        if (asleep_) {
            // A quit also ends the sleep, so closing the program with the lid shut still reaches
            // quit below.
            if (in.lid_closed && !in.quit) {
                clock_.sleep(asleep_sleep);
                return true;
            }
            asleep_ = false;
            // Without a new anchor, the time spent asleep would count as lag to catch up on.
            anchor();
        }

        if (in.quit) {
            quit(in);
            return false;
        }

        const double elapsed = std::chrono::duration<double>(clock_.now() - anchor_at_).count();
        // The ticks the machine should have run since the anchor; passes are due while it is short
        // of this.
        const uint64_t target = saturate_cast<uint64_t>(elapsed * machine::ticks_per_second);
        const bool due = m_.ticks - anchor_ticks_ < target;
        if (due) {
            uint32_t count = 0;
            while (true) {
                ++count;
                if (pass(in)) break;  // the game went to sleep
                if (m_.ticks - anchor_ticks_ >= target || count == max_passes_per_turn) break;
            }
            // The cap lets a slow host get back to reading input, quitting and saving; the
            // remaining lag is dropped instead of being carried into the next turn.
            if (count == max_passes_per_turn) {
                console_.print("fell 8 passes behind the wall clock: carrying on from here\n");
                anchor();
            }
        }

        // The save while it keeps changing is written at most once every 2 s; the timer restarts at every
        // check, with or without a path, so a failing write is not retried every frame either.
        const Clock::Instant now = clock_.now();
        if (m_.save_dirty && now - last_save_attempt_ > save_interval) {
            if (r_.save_path) write_save_now();
            last_save_attempt_ = now;
        }

        // Sleeps only when no pass was due, so a turn that ran passes looks at the clock again at
        // once.
        if (!due) clock_.sleep(idle_sleep);
        return true;
    }

    void microphone(const Input& in) {
        // The device is opened only when the player allows it and the machine wants it. After one
        // failure mic_failed_ stays set, so the message is not repeated every turn.
        if (in.mic_allowed && m_.mic.wanted && !mic_ && !mic_failed_ && r_.audio) {
            auto started = r_.audio->start_mic();
            if (started) {
                console_.print(fmt::format("microphone: {} Hz\n", started->rate));
                m_.mic.host_queue = started->queue;
                m_.mic.host_rate = started->rate;
                mic_ = std::move(started->stream);
            } else {
                console_.print(fmt::format("no microphone: {}\n", started.error().message));
                mic_failed_ = true;
            }
        } else if (!in.mic_allowed && mic_) {
            close_mic();
        }
    }

    void close_mic() {
        mic_.reset();
        m_.mic.host_queue.reset();
    }

    // The order matters: the save and the profile read the machine, which belongs to the game, so
    // the game is destroyed last. After that m_ refers to nothing, and turn must return without
    // touching it.
    void quit(const Input& in) {
        if (m_.save_dirty && !in.no_save_on_quit && r_.save_path) write_save_now();
        if (r_.profile && r_.write_profile) r_.write_profile(m_, *r_.profile);
        close_mic();
        if (r_.recorder) r_.recorder->close();
        r_.passes = PassChannel::Sender();
        r_.game.reset();
    }

    // One pass; true when the game went to sleep with the lid closed.
    bool pass(const Input& in) {
        PassInput pi;
        // The lid shares the key word as bit 15: keys 0x0003 with the lid closed give 0x8003.
        pi.keys = uint16_t((in.lid_closed ? 0x8000u : 0u) | in.keys);
        pi.touch_pressed = in.touch_pressed;
        pi.touch_x = in.touch_x;
        pi.touch_y = in.touch_y;
        // The offset is loaded for every pass, so a change reaches the game's clock at the next
        // one.
        pi.rtc = saturating_add(clock_.local_seconds(), r_.clock_offset->load());
        m_.keys = pi.keys;
        m_.touch_pressed = pi.touch_pressed;
        m_.touch_x = pi.touch_x;
        m_.touch_y = pi.touch_y;
        m_.rtc = sdk::rtc_from_local_seconds(pi.rtc);
        // The recorder gets the same values the machine was just given, before the frame can
        // change anything.
        if (r_.recorder) r_.recorder->before_pass(pi);

        const Clock::Instant t0 = clock_.now();
        const uint32_t reset = r_.game->frame();
        if (reset != 0) console_.print("the game asked for a reset\n");
        // Taking these with exchange empties them on the machine, so the next pass reports only
        // its own sleep request, samples and faults.
        const bool slept = std::exchange(m_.asleep, false);
        const std::vector<int16_t> mic = std::exchange(m_.mic.recorded, {});
        const std::vector<std::string> faults = std::exchange(m_.log, {});
        if (r_.recorder) r_.recorder->after_pass(mic, slept, faults, reset != 0);
        r_.shared->add_pass(std::chrono::duration_cast<nanoseconds>(clock_.now() - t0));

        for (const std::string& note : std::exchange(m_.notes, {})) {
            if (note.find("wireless") == std::string::npos) continue;
            console_.print(fmt::format("{}: back to the menu\n", note));
            r_.shared->set_notice(std::string(wireless_notice));
        }
        for (const std::string& f : faults) {
            console_.print(fmt::format("game code stopped: {}\n", f));
            r_.shared->fault(f);
        }

        std::optional<uint32_t> capture;
        if (m_.capture) capture = m_.capture_control;
        // The result is not looked at: a pass the channel does not take is not sent again.
        r_.passes.try_send(Pass{m_.ram.display_copy(), capture});

        // A sleep request with the lid open is ignored. Otherwise the save is written at once,
        // without waiting for the interval, as a sleeping turn returns before the periodic check.
        if (slept && in.lid_closed) {
            asleep_ = true;
            if (m_.save_dirty && r_.save_path) write_save_now();
            return true;
        }
        return false;
    }

    GameRun& r_;
    Machine& m_;
    Clock& clock_;
    Console& console_;
    Clock::Instant anchor_at_{};
    uint64_t anchor_ticks_ = 0;
    Clock::Instant last_save_attempt_{};
    bool asleep_ = false;
    std::unique_ptr<AudioStream> mic_;
    bool mic_failed_ = false;
};

}  // namespace

// Both handlers are needed, as an exception leaving a thread's function would terminate the whole
// program. The loop keeps a reference to run, so run has to outlive it.
void run_game(GameRun run) {
    Loop loop(run);
    try {
        loop.run();
    } catch (const std::exception& e) {
        loop.stopped(e.what());
    } catch (...) {
        loop.stopped("unknown error");
    }
}

void GameThread::start(GameRun run) {
    // GameRun holds a unique_ptr and can only be moved; mutable lets the lambda move it out again.
    thread_ = std::thread([run = std::move(run)]() mutable {
        pthread_setname_np(pthread_self(), "game");
        run_game(std::move(run));
    });
}

void GameThread::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace vl::game
