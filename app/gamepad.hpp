#pragma once
// Gamepads: the held state of one pad's controls by their position on a standard pad, the DS keys it
// holds, and the service that reads every connected pad.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.hpp"

namespace vl::game {

enum class PadButton : uint8_t {
    face_right,
    face_bottom,
    back,
    start,
    dpad_right,
    dpad_left,
    dpad_up,
    dpad_down,
    shoulder_right,
    shoulder_left,
    face_top,
    face_left,
    count,
};

struct PadState {
    std::array<bool, size_t(PadButton::count)> held{};
    float stick_x = 0;  // left stick, -1..1, right positive
    float stick_y = 0;  // left stick, -1..1, up positive
};

// The DS key bits one pad holds: the buttons, and the stick beyond half way (exactly 0.5 gives nothing).
uint16_t pad_keys(const PadState& pad);
// The union over every pad.
uint16_t pads_keys(std::span<const PadState> pads);

class Gamepads {
public:
    virtual ~Gamepads() = default;
    // Takes every pending event, so that the held states are current, and returns the DS keys held over
    // every connected pad.
    virtual uint16_t poll() = 0;
};

// The SDL game-controller service; the error is its text, shown after "no gamepad support: ".
Result<std::unique_ptr<Gamepads>> open_sdl_gamepads();

}  // namespace vl::game
