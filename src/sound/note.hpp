#pragma once
// Note start: the instrument region for a key, the channel it takes, and the channel's set-up.

#include <cstdint>

#include "sound/driver.hpp"

namespace vl::snd {

// Channels visited when looking for one to take.
inline constexpr std::array<uint8_t, 16> kChannelSearchOrder{4, 5, 6, 7, 2, 0, 3, 1, 8, 9, 10, 11, 14, 12, 15, 13};

uint8_t attack_rate(uint8_t r);
// Decay and release rates.
uint16_t envelope_rate(uint8_t r);

// A note of track k of player p; `key` is already transposed and clamped.
void note_on(Driver& d, uint32_t p, uint32_t k, uint8_t key, uint8_t velocity, int32_t length);

}  // namespace vl::snd
