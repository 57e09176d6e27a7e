#pragma once
// What the native ports share: their arguments as the native contract reads them, out-arguments, and calls
// into game code through the dispatch point.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

// Argument i: its word, or 0 when it is missing or not a word.
inline uint32_t arg(std::span<const ext::Arg> args, size_t i) { return i < args.size() ? args[i].value() : 0; }

// Hands words back through argument i: into a buffer's slots (as many as it has), or as u32 to guest memory
// from a non-zero word address; any other argument, and a missing one, receives nothing.
void put_out(Machine& m, std::span<ext::Arg> args, size_t i, std::span<const uint32_t> words);

// Calls a game address with word arguments through the dispatch point; its r0.
uint32_t call_game(Machine& m, Subsystems& hook, uint32_t addr, std::initializer_list<uint32_t> words);
uint32_t call_game(Machine& m, Subsystems& hook, uint32_t addr, std::span<const uint32_t> words);

}  // namespace vl::natives
