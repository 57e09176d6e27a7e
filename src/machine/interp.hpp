#pragma once
// The run loop around the ARM core: calls into game code with arguments, time slices up to VBlank, traps
// to natives, BIOS calls, interrupt delivery, the game's context switches and its idle loop.

#include <cstdint>
#include <span>

#include "machine/arg.hpp"
#include "machine/arm.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::interp {

inline constexpr uint32_t irq_stack = 0x027E3F78;
inline constexpr uint32_t nested_gap = 64;
inline constexpr uint64_t deliveries_per_take = 100'000;
inline constexpr uint32_t context_save_routine = 0x02020C10;
inline constexpr uint32_t context_resume = 0x02020C58;
inline constexpr uint32_t context_load_routine = 0x02020C5C;
inline constexpr uint32_t idle_loop = 0x02022940;
inline constexpr uint32_t idle_resume = 0x020203AC;
inline constexpr uint32_t alarm_routine = 0x02022098;
inline constexpr uint32_t post_irq_routine = 0x02020858;

// Runs the routine at `address` (bit 0: Thumb) with the arguments until it returns; r0, or 0 after a fault
// (logged). Buffer arguments are read back after the run.
uint32_t interpret(Machine& m, Subsystems& hook, uint32_t address, std::span<ext::Arg> args);

// Marks every natively served address and the three routines the run loop serves itself.
void install_traps(Machine& m);

// Delivers the pending interrupts, lowest first.
void take_irqs(Machine& m);

// Calls the game's handler of interrupt n on the interrupt stack, when IME and IE allow it.
void deliver_irq(Machine& m, uint32_t n);

// Loads a thread context saved by the game into the core.
void load_context(Machine& m, arm::Core& core, uint32_t ctx);

}  // namespace vl::interp
