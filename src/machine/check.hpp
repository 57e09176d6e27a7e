#pragma once
// The native check and the shadow mode: two ways of comparing a native port with the game code it replaces
// while the game runs on along the native's path. Both are entered only from the dispatch point.

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/arg.hpp"
#include "machine/ext.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::check {

inline constexpr size_t shadow_samples = 5;
inline constexpr std::string_view interrupted_key = "(interrupted, not compared)";
inline constexpr std::string_view skipped_key = "(skipped: an interrupt ran inside the game's run)";
inline constexpr std::string_view game_time_key = "(time) game instructions";
inline constexpr std::string_view native_time_key = "(time) native charged";

// Whether a native entry is shadowed by its name, flag and address; `service` tells whether the address is a
// system-library service (those are never shadowed). The caller tests that the shadow mode is on.
bool shadowed(const ext::Entry& e, uint32_t address, bool service);

// Runs the native, then the game's own routine with the same word arguments, tallies the two results under
// the routine's name and returns the native's.
uint32_t shadow(Machine& m, Subsystems& hook, const ext::Entry& e, uint32_t address, std::span<ext::Arg> args);

// Runs the game's routine on a copy of the memory, rolls the memory and the clock back, runs the native and
// tallies where the two left memory and the geometry engine different; returns the native's result.
uint32_t native(Machine& m, Subsystems& hook, const ext::Entry& e, uint32_t address, std::span<ext::Arg> args);

}  // namespace vl::check
