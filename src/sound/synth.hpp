#pragma once
// The synthesizer channels the sequence player's notes sound on: wave, square-wave and noise
// channels with envelope, sweep and modulation, and the decibel table every volume goes through.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "sound/sdat.hpp"

namespace vl::snd {

// Level in tenths of a decibel of (i / 127) squared; entry 0 is -32768.
const std::array<int32_t, 128>& sq_db_table();

enum class ChanKind : uint8_t { Wave = 0, Square = 1, Noise = 2 };
enum class EnvPhase : uint8_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3 };

struct ChanOwner {
    uint8_t player = 0;
    uint8_t track = 0;
    bool operator==(const ChanOwner&) const = default;
};

struct Chan {
    std::optional<ChanOwner> owner;
    std::shared_ptr<const sdat::Wave> wave;
    double timer = 0;
    double frequency = 0;
    double position = 0;
    int32_t instrument_pan = 0;
    int32_t track_pan = 0;
    int32_t track_pitch = 0;
    int32_t track_volume = 0;
    int32_t player_fader = 0;
    int32_t envelope_level = -92544;
    int32_t sweep_counter = 0;
    int32_t sweep_length = 0;
    int32_t sweep_start = 0;
    int32_t note_counter = 0;
    float gain = 0.0f;
    float player_level = 1.0f;
    uint16_t decay_rate = 0;
    uint16_t release_rate = 0;
    uint16_t modulation_delay = 0;
    uint16_t modulation_delay_counter = 0;
    uint16_t modulation_phase = 0;
    uint8_t modulation_type = 0;
    uint8_t modulation_speed = 16;
    uint8_t modulation_depth = 0;
    uint8_t modulation_range = 1;
    uint16_t noise_register = 0x7FFF;
    bool active = false;
    bool sweep_per_frame = true;
    ChanKind kind = ChanKind::Wave;
    EnvPhase envelope_phase = EnvPhase::Attack;
    uint8_t priority = 0;
    uint8_t key = 60;
    uint8_t base_note = 60;
    uint8_t velocity = 127;
    uint8_t pan_range = 127;
    uint8_t attack_rate = 0;
    uint8_t sustain = 127;
    uint8_t duty = 0;
    uint8_t pan = 64;

    // Release phase with priority 1, as every stop with release does.
    void release() {
        envelope_phase = EnvPhase::Release;
        priority = 1;
    }
};

// Once per sequencer frame for an active channel: envelope, sweep, modulation, then gain, pan and frequency.
void update_channel(Chan& c);

// The channel's next value in [-1, 1] at output step dt (seconds); advances its position.
// Deactivates a wave channel whose samples ran out.
float next_sample(Chan& c, double dt);

}  // namespace vl::snd
