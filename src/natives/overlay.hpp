#pragma once
// Loading and unloading of the game's code overlays: the image copied from the program image, its BSS
// cleared and its static initialisers run, the game's two overlay slots kept, and the machine's list of
// loaded ranges with the traps of the overlay-6 routines served natively kept in step with it.

#include <cstdint>
#include <span>

#include "machine/ext.hpp"

namespace vl::natives {

namespace overlay_lit {
constexpr uint32_t slot_lists = 0x020EF948;         // address of the two slot lists' addresses
constexpr uint32_t load_current = 0x020EF9E4;       // current-id word at +4
constexpr uint32_t load_slots = 0x020EF9E8;         // the slot variable
constexpr uint32_t unload_current = 0x020EFA48;
constexpr uint32_t unload_slots = 0x020EFA4C;
constexpr uint32_t is_loaded_slots = 0x020EFA7C;
}  // namespace overlay_lit

constexpr uint32_t overlay_6 = 6;
constexpr uint32_t overlay_6_routines[] = {0x0217CA80, 0x0217CBA8};
constexpr uint32_t no_overlay = 0xFFFFFFFF;

uint32_t overlay_load(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t overlay_unload(Machine& m, Subsystems& hook, std::span<ext::Arg> a);
uint32_t overlay_is_loaded(Machine& m, Subsystems& hook, std::span<ext::Arg> a);

}  // namespace vl::natives
