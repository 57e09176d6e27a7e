#pragma once
// The game's top level as a stack of state numbers: a depth variable and one state word per depth, with the
// per-depth level words and handles that a shallower state releases.

#include <cstdint>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

// Ports (Main_IncStateDepth, Main_DecStateDepth, Main_GetStateAtDepth, Main_SetState,
// Main_AdvanceStateSequence).
uint32_t main_inc_depth(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t main_dec_depth(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t main_get_state_fn(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t main_set_state_fn(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t main_advance(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

// The state at the current depth.
uint32_t main_get_state(const Machine& m);
// Sets the state at the current depth and clears every deeper level, releasing its handle.
void main_set_state(Machine& m, Subsystems& hook, uint32_t state);
// The start of the game while the main state is 0: loads the overlay table, whitens both screens in one
// frame, prepares the save record and the game state; returns the main state to go on with (5).
uint32_t game_heap_start_game_load(Machine& m, Subsystems& hook);

}  // namespace vl::natives
