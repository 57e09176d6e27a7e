#pragma once
// Routines of the game that only call another routine whose address stands in their literal pool.

#include <cstdint>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

// Calls the routine at `target` (bit 0 cleared, entered in ARM state) with the words through the dispatch
// point; a target of 0 or 1 is no routine and gives 0 without a call.
uint32_t call_ptr(Machine& m, Subsystems& hook, uint32_t target, std::span<const uint32_t> words);

// Pass their first four arguments on.
uint32_t hook_gfxres(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_bgload(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_sceneloop_a(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_sceneloop_b(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_randevent_d9fc8(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_uiflow_tertiary(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
// Pass fixed words.
uint32_t hook_clock1(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_clock0(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_fadestate_a(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_flags_const(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_flags_bitrange(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t hook_savedata_1ec(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

}  // namespace vl::natives
