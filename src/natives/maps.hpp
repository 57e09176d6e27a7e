#pragma once
// The map archive's current character, mode and music, the active character with its mode and slot, and
// small accessors of the game-state, game-flow, save-data and user-interface objects.

#include <cstdint>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

uint32_t maparc_get_char(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t maparc_clear_char(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t maparc_set_mode(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t maparc_get_mode(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t maparc_set_34(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t maparc_set_bgm(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t maparc_get_bgm(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
// The active character id; its mode to argument 1 and its slot to argument 2.
uint32_t maparc_get_active(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t char_id_get_global(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t gs_set_pointer(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t gs_get_78(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t gs_get_7a(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t gs_get_98(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t gameflow_get_4(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t savedata_record0_used(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t save_select_tick_wait(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t scene_id_in_tables(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t ui_input_reset(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t ui_selection_set(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t ui_set_flags_4_0_1(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

// The map archive's mode, or 1 while the flags object's bit 0 of word A is set.
uint32_t maparc_mode(const Machine& m);
// The slot of a character id.
uint32_t char_slot(const Machine& m, uint32_t id);

}  // namespace vl::natives
