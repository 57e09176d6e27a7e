#pragma once
// The game thread: owns the game, keeps its passes in step with the wall clock, hands the machine the
// player's input before every pass, and after every pass takes the faults, notices, sleep request and
// microphone samples, writes the run recording and sends a display copy to the main thread. It writes the
// battery save when it changed, and on quit it writes the save and the profile and ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "app/host.hpp"
#include "app/recorder.hpp"
#include "app/shared.hpp"
#include "game/game.hpp"
#include "machine/machine.hpp"

namespace vl::game {

constexpr uint32_t max_passes_per_turn = 8;
constexpr auto save_interval = std::chrono::seconds(2);
constexpr auto idle_sleep = std::chrono::milliseconds(1);
constexpr auto asleep_sleep = std::chrono::milliseconds(10);

constexpr std::string_view wireless_notice =
    "Wireless play (talking and card exchange with other systems, save transfer, regional capsules) needs a "
    "second Nintendo DS and isn't available here.";

// What the game thread runs: the game itself, or a scripted stand-in in tests.
class Emulation {
public:
    virtual ~Emulation() = default;
    virtual Machine& machine() = 0;
    // One emulated frame; nonzero when the game asked for a reset.
    virtual uint32_t frame() = 0;
};

class GameEmulation final : public Emulation {
public:
    explicit GameEmulation(std::unique_ptr<Game> game) : game_(std::move(game)) {}
    Machine& machine() override { return game_->machine; }
    uint32_t frame() override { return game_->frame(); }

private:
    std::unique_ptr<Game> game_;
};

// Writes the instruction profile at quit: the machine's counters, the output path.
using ProfileWriter = std::function<void(Machine&, const std::filesystem::path&)>;

// The start-up record handed to the game thread.
struct GameRun {
    std::unique_ptr<Emulation> game;
    std::optional<std::filesystem::path> save_path;
    std::shared_ptr<Shared> shared;
    PassChannel::Sender passes;
    std::optional<std::filesystem::path> profile;
    ProfileWriter write_profile;
    std::optional<Recorder> recorder;
    Clock* clock = nullptr;
    Console* console = nullptr;
    AudioHost* audio = nullptr;  // the microphone
    const std::atomic<int64_t>* clock_offset = &CLOCK_OFFSET;
};

// Runs turns until a quit is asked; an exception from the game ends the thread as a fault.
void run_game(GameRun run);

// The thread named "game" that runs `run_game`.
class GameThread {
public:
    GameThread() = default;
    ~GameThread() { join(); }
    GameThread(const GameThread&) = delete;
    GameThread& operator=(const GameThread&) = delete;

    void start(GameRun run);
    // Waits for the thread; nothing when it was never started or has been joined.
    void join();
    bool joinable() const { return thread_.joinable(); }

private:
    std::thread thread_;
};

}  // namespace vl::game
