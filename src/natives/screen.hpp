#pragma once
// The screen structure's accessors, the two-channel fade of both displays and its per-frame step into the
// 2D engines' master brightness registers.

#include <cstdint>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

// Fades (ScreenFade_ToBlack, ScreenFade_ToWhite, ScreenFade_ToClear, ScreenFade_IsActive). Argument 0 of 1
// picks channel 0 (the main engine), anything else channel 1; argument 1 is the frame count.
uint32_t fade_to_black(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t fade_to_white(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t fade_to_clear(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t fade_is_active(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

// One frame of both fade channels; writes the brightness register of each channel that moved.
void screen_fade_process(Machine& m);

}  // namespace vl::natives
