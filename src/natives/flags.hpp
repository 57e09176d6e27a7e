#pragma once
// The game's flags object: two words of event and state bits, value fields and two four-word records.

#include <cstdint>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

uint32_t flags_test(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t flags_assign(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t flags_get_e0(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t flags_set_0(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t flags_get_0(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t flags_push_4(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t flags_set_98(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t flags_compute_104(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t flags_copy_vec4(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

// The flags object's address through a routine's literal word (the address of a variable pair; the object is
// its second word).
uint32_t flags_object(const Machine& m, uint32_t lit);

}  // namespace vl::natives
