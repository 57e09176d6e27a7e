/*
 * Folds gamepad state into a DS key mask: held buttons set the bit of their index, and the stick
 * adds to the same direction bits as the d-pad.
 */
#include "app/gamepad.hpp"

namespace vl::game {

uint16_t pad_keys(const PadState& pad) {
    // PadButton's order is the DS key-bit order.
    uint16_t keys = 0;
    for (size_t i = 0; i < pad.held.size(); ++i)
        if (pad.held[i]) keys |= uint16_t(1u << i);
    if (pad.stick_x > 0.5f) keys |= 1u << 4;
    if (pad.stick_x < -0.5f) keys |= 1u << 5;
    if (pad.stick_y > 0.5f) keys |= 1u << 6;
    if (pad.stick_y < -0.5f) keys |= 1u << 7;
    return keys;
}

uint16_t pads_keys(std::span<const PadState> pads) {
    uint16_t keys = 0;
    for (const PadState& p : pads) keys |= pad_keys(p);
    return keys;
}

}  // namespace vl::game
