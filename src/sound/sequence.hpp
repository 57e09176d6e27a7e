#pragma once
// The SSEQ byte-code interpreter of the sequence player: ticks, commands and arguments.

#include <cstdint>

#include "sound/driver.hpp"

namespace vl::snd {

// Bound on the commands one track runs in one sequencer frame, over all the frame's ticks, so data that
// jumps in a circle without waiting costs a bounded amount however high its tempo. Real data waits every
// few commands and runs about one tick per frame.
inline constexpr uint32_t kMaxCommandsPerTrackFrame = 1024;
// A variable-length number never takes more than this many bytes.
inline constexpr int kMaxVarLenBytes = 4;

// A fresh track playing at `position`.
Track fresh_track(uint64_t position);
// Every channel of the track enters release with priority 1 and loses its owner; the list empties.
void release_channels(Driver& d, Track& t);
// One sequencer tick of player p (which must hold a sequence).
void run_tick(Driver& d, uint32_t p);
// Hands the track's volume, pan, pitch and modulation to its channels.
void update_track_channels(Driver& d, uint32_t p, uint32_t k);
int32_t read_arg(Driver& d, uint32_t p, uint32_t k, uint8_t type);

}  // namespace vl::snd
