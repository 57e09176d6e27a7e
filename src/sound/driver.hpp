#pragma once
// The sequence player and mixer: sixteen players running SSEQ byte code over sixteen synthesizer
// channels, mixed into interleaved stereo at the output rate.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sound/sdat.hpp"
#include "sound/source.hpp"
#include "sound/synth.hpp"

namespace vl::snd {

// Seconds of output between two sequencer frames (64 x 2728 cycles of the 33,513,982 Hz clock).
inline constexpr double kFrameSeconds = 0.005209527175851559;

// Argument types of read_arg.
enum ArgType : uint8_t { ArgU8 = 0, ArgU16 = 1, ArgVarLen = 2, ArgRandom = 3, ArgVariable = 4 };

struct Track {
    bool playing = false;   // false: ended
    uint64_t position = 0;  // offset into the player's data while playing
    std::vector<uint8_t> channels;  // newest first
    std::array<uint64_t, 3> return_stack{};
    uint64_t stack_depth = 0;
    uint8_t attack = 0xFF, decay = 0xFF, sustain = 0xFF, release = 0xFF;  // 0xFF: the instrument's
    int32_t wait = 0;
    uint16_t program = 0;
    int16_t sweep_pitch = 0;
    uint16_t modulation_delay = 0;
    uint8_t modulation_type = 0, modulation_speed = 16, modulation_depth = 0, modulation_range = 1;
    uint16_t allowed_channels = 0xFFFF;
    int16_t extra_fader = 0;
    int16_t extra_pitch = 0;
    bool note_wait = true;
    bool tie = false;
    bool portamento = false;
    bool comparison = true;
    bool mute = false;
    bool wait_for_channels = false;
    uint8_t volume = 127;
    uint8_t expression = 127;
    int8_t pitch_bend = 0;
    uint8_t bend_range = 2;
    int8_t pan = 0;
    uint8_t pan_range = 127;
    int8_t extra_pan = 0;
    uint8_t priority = 64;
    int8_t transpose = 0;
    uint8_t portamento_key = 60;
    uint8_t portamento_time = 0;
    std::array<uint8_t, 3> loop_counts{};
};

struct Seq {
    WaveArcLinks wavearcs;
    std::array<std::optional<Track>, 16> tracks;
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::shared_ptr<const sdat::Bank> bank;
    uint64_t tick_count = 0;
    std::array<int16_t, 16> local_vars;
    int32_t extra_fader = 0;
    uint16_t tempo = 120;
    uint16_t tempo_ratio = 256;
    uint16_t tempo_counter = 240;
    uint16_t allowed_channels = 0xFFFF;
    bool paused = false;
    bool prepared = false;
    uint8_t volume = 127;
    uint8_t priority = 64;
    std::array<uint32_t, 16> frame_commands{};  // commands each track slot ran in the current frame

    Seq() { local_vars.fill(-1); }
    // Byte of the data; every byte at or past the end reads as 0xFF (end of track).
    uint8_t byte_at(uint64_t pos) const { return pos < data->size() ? (*data)[size_t(pos)] : 0xFF; }
};

class Driver {
public:
    Driver(std::shared_ptr<const Source> source, uint32_t output_rate);

    // Installs a sequence on player p; false when p > 15 or the bank is unknown.
    bool start_player(uint32_t p, std::shared_ptr<const std::vector<uint8_t>> data, uint64_t offset,
                      uint32_t bank_address, bool prepare_only);
    // Removes player p's sequence; with release its channels fade out.
    void finish_seq(uint32_t p, bool release);
    // One sequencer frame: every player's ticks, the tracks' channel state, the channel update.
    void driver_frame();
    // Reads an argument of the given type at track k's position of player p.
    int32_t read_arg(uint32_t p, uint32_t k, uint8_t type);
    // Adds the mix of `samples` interleaved stereo samples (2 per frame) to `buffer`.
    void render(float* buffer, size_t samples);
    // Channels that stopped sounding (release ended, one-shot wave ran out) become idle: no owner, priority
    // 0, out of their track's list.
    void idle_finished_channels();

    // One step of the linear congruential generator; returns the new seed.
    uint32_t next_random() { return random_seed = random_seed * 1664525u + 1013904223u; }

    std::array<Chan, 16> channels{};
    std::array<std::optional<Seq>, 16> players;
    std::shared_ptr<const Source> source;
    std::array<int16_t, 16> global_vars;
    double time_to_next_frame = 0;
    double output_rate = 0;
    uint32_t random_seed = 0x12345678;
    float gain = 1.0f;
    uint16_t locked_channels = 0;
};

}  // namespace vl::snd
