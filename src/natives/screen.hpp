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

// The screen structure and the sprite-context blocks (Screen_Begin, Screen_GetNext, Screen_GetField10,
// Screen_GetResult, Screen_GetAltResult, Sprite_SetField8, Sprite_SetFieldc, Sprite_SetField20,
// Sprite_ClearAnimation, Screen_GetEntryArg, Screen_SetEntryArg, Screen_GetSaved, Sprite_ClearContext,
// Screen_GetSavedSize, Screen_ProcedureTable, Screen_ClearObject).
uint32_t screen_begin(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_get_next(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_get_10(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_get_result(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_get_alt(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_set_8(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_set_c(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_set_20(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_clear_all(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_get_entry_arg(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_set_entry_arg(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_get_saved(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_clear_saved(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_get_saved_size(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_procedure_table(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t screen_clear_object(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

// Fades (ScreenFade_ToBlack, ScreenFade_ToWhite, ScreenFade_ToClear, ScreenFade_IsActive). Argument 0 of 1
// picks channel 0 (the main engine), anything else channel 1; argument 1 is the frame count.
uint32_t fade_to_black(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t fade_to_white(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t fade_to_clear(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t fade_is_active(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

// One frame of both fade channels; writes the brightness register of each channel that moved.
void screen_fade_process(Machine& m);

}  // namespace vl::natives
