#pragma once
// The sound driver of the console's second processor, run natively: the game's sound command lists,
// the sixteen direct channels it programs itself, sound alarms, and the output at the host's rate.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sound/audio_queue.hpp"
#include "sound/driver.hpp"
#include "sound/ram_source.hpp"

namespace vl::snd7 {

inline constexpr uint32_t kMainBase = 0x02000000;
inline constexpr double kTicksPerSecond = 523655.96875;
inline constexpr double kChannelClock = 16756991.0;
inline constexpr uint32_t kCommandCount = 34;     // ids 0..33
inline constexpr size_t kMaxListCommands = 4096;  // a list that loops is cut here
inline constexpr uint32_t kChannelPointerBase = 0x03800000;

// Guest memory as the driver reaches it; the machine's memory map in the engine, a plain array in tests.
class Guest {
public:
    virtual ~Guest() = default;
    virtual uint32_t read(uint32_t addr, uint32_t size) = 0;
    virtual void write(uint32_t addr, uint32_t value, uint32_t size) = 0;
    virtual uint8_t u8(uint32_t addr) = 0;
    virtual void set_u8(uint32_t addr, uint8_t value) = 0;
    // Main RAM, starting at kMainBase.
    virtual std::span<const uint8_t> main_ram() = 0;
};

// The command's name in log lines; "?" past the table.
const char* command_name(uint32_t id);

struct DirectChan {
    uint64_t decoded_count = 0;
    int32_t predictor = 0;
    int32_t step_index = 0;
    double position = 0;
    uint32_t source = 0;
    uint32_t loop_start = 0;  // words from the source
    uint32_t length = 0;      // words after the loop start
    bool loop_state_saved = false;
    int32_t saved_predictor = 0;
    int32_t saved_step_index = 0;
    uint16_t timer = 0;
    int16_t last_decoded = 0;
    uint8_t format = 0;     // 0 PCM8, 1 PCM16, 2 IMA-ADPCM, 3 as 2 without the header word
    uint8_t loop_mode = 0;  // 0 manual, 1 repeat, 2 and 3 one-shot
    uint8_t volume = 0;
    uint8_t volume_divider = 0;
    uint8_t pan = 0;
    bool set_up = false;
    bool running = false;
};

struct PlayerSlot {
    uint32_t active = 0;
    uint32_t sequence = 0;
    uint32_t bank = 0;
};

struct Alarm {
    uint64_t fire_tick = 0;
    uint32_t delay = 0;
    uint32_t period = 0;
    uint8_t argument = 0;
    bool enabled = false;
};

}  // namespace vl::snd7

namespace vl {

class Machine;
class Subsystems;

class Snd7 {
public:
    Snd7();

    // The machine's entry points: guest memory, the tick counter and the frame count come from the machine.
    // Runs every queued command list (the FIFO service calls it after each tag-7 word).
    void process(Machine& m);
    // Fires the alarms that fell due through the game's tag-7 callback, renders up to the current tick and
    // refreshes the shared work block; once per frame.
    void advance(Machine& m, Subsystems& hook);

    // Calls the game's tag-7 receive callback with the second of its three words (7, word, 0).
    using FireAlarm = std::function<void(uint32_t word)>;

    // Runs every queued command list (the queue is left empty), then refreshes the shared work block.
    void process(snd7::Guest& g, uint64_t tick, uint64_t frame);
    // Renders the output owed up to `tick` into the audio queue.
    void render_to(snd7::Guest& g, uint64_t tick);
    // Fires the alarms due by `now` in tick order, renders up to now and refreshes the shared work block.
    void advance(snd7::Guest& g, uint64_t now, const FireAlarm& fire);
    void update_shared(snd7::Guest& g);

    // The shell's audio queue and the output device's rate.
    void set_output(std::shared_ptr<AudioQueue> q, uint32_t rate);
    // The sequence player, created on first need.
    snd::Driver& driver();

    std::optional<uint64_t> last_rendered_tick;
    std::vector<uint32_t> queue;  // command-list addresses not yet run
    // Per command id; ids past the table count in the last entry. Nothing is sized from a guest value.
    std::array<uint64_t, snd7::kCommandCount + 1> command_counters{};
    std::array<snd7::DirectChan, 16> direct_channels{};
    std::optional<snd::Driver> driver_state;
    std::array<snd7::PlayerSlot, 16> player_slots{};
    std::array<snd7::Alarm, 8> alarms{};
    std::shared_ptr<snd7::RamSource> source;
    std::shared_ptr<AudioQueue> output_queue;
    double sample_fraction = 0.0;
    uint32_t shared_work = 0;
    uint32_t output_rate = 32768;
    float master_volume = 1.0f;

private:
    void run_command(snd7::Guest& g, uint32_t id, const std::array<uint32_t, 4>& a, uint64_t tick);
    void start_seq(snd7::Guest& g, const std::array<uint32_t, 4>& a, bool prepare);
    void read_driver_info(snd7::Guest& g, uint32_t x);
    void start_channel(snd7::DirectChan& c, snd7::Guest& g);
    void render_channel(snd7::DirectChan& c, snd7::Guest& g, float* buffer, size_t frames);
    int16_t adpcm_sample(snd7::DirectChan& c, snd7::Guest& g, uint64_t i, uint64_t loop_start);

    std::vector<float> scratch_;  // reused between renders
};

// Renders the sound output from the last rendered tick up to `tick` into the audio queue.
void render_to(Machine& m, uint64_t tick);

}  // namespace vl
