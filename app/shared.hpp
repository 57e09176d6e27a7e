#pragma once
// What the main thread and the game thread share: the input, the pass statistics, the first fault, the
// notice and the fault flag; the display copies sent after every pass through a bounded channel; the
// volume and the clock offset.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "machine/ram.hpp"

namespace vl::game {

// Seconds added to the host's local time for the emulated clock: written by start-up and the Clock menu,
// read by the game thread before every pass.
inline std::atomic<int64_t> CLOCK_OFFSET{0};

struct Input {
    uint16_t touch_pressed = 0;
    uint16_t touch_x = 0;
    uint16_t touch_y = 0;
    uint16_t keys = 0;  // DS key bits 0..11
    bool quit = false;
    bool no_save_on_quit = false;
    bool lid_closed = false;
    bool mic_allowed = false;

    bool operator==(const Input&) const = default;
};

struct PassStats {
    std::chrono::nanoseconds pass_time{0};
    uint32_t passes = 0;
};

// Five groups, each behind its own lock, and the fault flag. No code holds two of the locks at once.
class Shared {
public:
    Input input() const;
    template <class F>
    void change_input(F&& f) {
        std::lock_guard guard(input_lock_);
        f(input_);
    }

    void add_pass(std::chrono::nanoseconds time);
    // The statistics since the last call, which start again from zero.
    PassStats take_stats();

    // Raises the fault flag; only the call that finds it lowered stores its text.
    void fault(const std::string& text);
    bool faulted() const { return fault_flag_.load(); }
    std::optional<std::string> take_first_fault();

    void set_notice(std::string text);
    std::optional<std::string> take_notice();

    // Runs `write` (the game thread's save write) unless saves are held; false when held.
    template <class F>
    bool write_save_unless_held(F&& write) {
        std::lock_guard guard(save_lock_);
        if (saves_held_) return false;
        write();
        return true;
    }
    // From the return on, no save write runs: one in progress has finished.
    void hold_saves() {
        std::lock_guard guard(save_lock_);
        saves_held_ = true;
    }
    void release_saves() {
        std::lock_guard guard(save_lock_);
        saves_held_ = false;
    }

private:
    mutable std::mutex input_lock_;
    Input input_;
    std::mutex stats_lock_;
    PassStats stats_;
    std::mutex fault_lock_;
    std::optional<std::string> first_fault_;
    std::mutex notice_lock_;
    std::optional<std::string> notice_;
    std::atomic<bool> fault_flag_{false};
    std::mutex save_lock_;
    bool saves_held_ = false;
};

// One display snapshot: the display copy of the memory map and the capture control value when the pass's
// frame captured.
struct Pass {
    Ram ram;
    std::optional<uint32_t> capture;
};

struct ChannelState;

// The bounded channel from the game thread to the main thread. Sending never waits: a full channel, or one
// whose receiver is gone, drops the pass.
class PassChannel {
public:
    static constexpr size_t capacity = 8;

    class Sender;
    class Receiver;
    static std::pair<Sender, Receiver> make();

    class Sender {
    public:
        Sender() = default;
        ~Sender();
        Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
        Sender& operator=(Sender&& o) noexcept;
        // false when the pass was dropped.
        bool try_send(Pass pass);

    private:
        friend class PassChannel;
        void close();
        std::shared_ptr<ChannelState> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        ~Receiver();
        Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
        Receiver& operator=(Receiver&& o) noexcept;
        std::optional<Pass> try_receive();
        // The sender is gone and nothing is left to receive.
        bool closed() const;

    private:
        friend class PassChannel;
        void close();
        std::shared_ptr<ChannelState> state_;
    };
};

}  // namespace vl::game
