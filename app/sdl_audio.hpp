#pragma once
// The audio service on SDL: the output stream on a device chosen by name at the device's own rate and
// channel count, and the default microphone, both feeding the queues through the callbacks of
// audio_render. SDL's window and video parts are never started.

#include <memory>

#include "app/host.hpp"

namespace vl::game {

// The host, or none when SDL's audio cannot start (the program then has no sound and no microphone).
std::unique_ptr<AudioHost> make_sdl_audio(Clock& clock, Console& console);

// Called for SDL's device-removed events: a stream of this program on that device prints its loss and
// stays paused. `capture` tells the microphone from the output.
void sdl_audio_device_removed(uint32_t device, bool capture);

}  // namespace vl::game
