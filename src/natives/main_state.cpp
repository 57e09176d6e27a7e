/*
 * Keeps the game's nested main states: a depth variable indexes an array of state words, and the
 * current state is the one at that depth. Changing the state also resets the levels below it and
 * releases their handles through game code, so a change can run guest routines. The starter of a
 * game load runs its preparation calls in a fixed order.
 */
#include "natives/main_state.hpp"

#include <array>

#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/ports.hpp"
#include "natives/screen.hpp"

namespace vl::natives {
namespace {

// Literal words of the replaced routines (each holds the address of a game variable).
constexpr uint32_t inc_depth_lit = 0x0203DBB8;
constexpr uint32_t dec_depth_lit = 0x0203DBD0;
constexpr uint32_t get_depth_lit = 0x0203DBE8, get_states_lit = 0x0203DBEC;
constexpr uint32_t set_depth_lit = 0x0203DC4C, set_states_lit = 0x0203DC50, set_levels_lit = 0x0203DC54;
constexpr uint32_t overlay_info_lit = 0x0203FB04;

constexpr uint32_t release_handle = 0x0203FD58;
// The last level index that main_set_state resets.
constexpr uint32_t deepest = 14;

constexpr uint32_t load_overlay_info = 0x0203FF24;        // GameHeap_LoadOverlayInfo
// Called from first to last, so the array order is the running order.
constexpr std::array<uint32_t, 5> game_load_routines = {
    0x02093B48,  // SaveData_InitializeRecord
    0x020634E4,  // GameState_RunSequence
    0x02093B74,  // SaveData_AllocHeaderBlock
    0x02093BA0,  // SaveData_ValidateRecord
    0x02062E10,  // SlotWorkflow_ClearAction
};

void add_depth(Machine& m, uint32_t lit, uint32_t delta) {
    const uint32_t at = m.lit(lit);
    // The sum wraps at 32 bits, so a delta of 0xFFFFFFFF subtracts one. No bound is applied: depth
    // 0 would become 0xFFFFFFFF.
    m.ram.set_u32(at, m.ram.u32(at) + delta);
}

}  // namespace

uint32_t main_get_state(const Machine& m) {
    const uint32_t d = m.ram.u32(m.lit(get_depth_lit));
    return m.ram.u32(m.lit(get_states_lit) + 4 * d);
}

void main_set_state(Machine& m, Subsystems& hook, uint32_t state) {
    const uint32_t d = m.ram.u32(m.lit(set_depth_lit));
    // Stored before the handles are released, so release code that looks at the state finds the
    // new one.
    m.ram.set_u32(m.lit(set_states_lit) + 4 * d, state);
    const uint32_t w = m.lit(set_levels_lit);
    // At depth 12 this resets levels 13 and 14. The test on d matters for a wrapped depth: with
    // 0xFFFFFFFF, k would start at 0 and pass the second test.
    for (uint32_t k = d + 1; d < deepest && k <= deepest; ++k) {
        // These words end at w + 0x3C for level 14, just before the handle array at w + 0x40.
        m.ram.set_u32(w + 4 + 4 * k, 0);
        const uint32_t handle_at = w + 0x40 + 4 * k;
        // The release routine still finds the handle in place; it is cleared after.
        if (const uint32_t handle = m.ram.u32(handle_at); handle != 0) {
            call_game(m, hook, release_handle, {handle});
            m.ram.set_u32(handle_at, 0);
        }
    }
}

uint32_t game_heap_start_game_load(Machine& m, Subsystems& hook) {
    call_game(m, hook, load_overlay_info, {m.lit(overlay_info_lit)});
    // Both channels are started before the load routines run.
    for (uint32_t channel : {1u, 2u}) {
        std::array<ext::Arg, 2> args = {ext::Arg::of(channel), ext::Arg::of(1)};
        fade_to_white(m, hook, args);
    }
    // The routines take no arguments and their results are dropped, so the return value is 5
    // whatever they report.
    for (uint32_t routine : game_load_routines) call_game(m, hook, routine, {});
    return 5;
}

uint32_t main_inc_depth(Machine& m, Subsystems&, std::span<ext::Arg>) {
    add_depth(m, inc_depth_lit, 1);
    return 0;
}

uint32_t main_dec_depth(Machine& m, Subsystems&, std::span<ext::Arg>) {
    add_depth(m, dec_depth_lit, 0xFFFFFFFF);
    return 0;
}

uint32_t main_get_state_fn(Machine& m, Subsystems&, std::span<ext::Arg>) { return main_get_state(m); }

uint32_t main_set_state_fn(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    main_set_state(m, hook, arg(args, 0));
    return 0;
}

uint32_t main_advance(Machine& m, Subsystems& hook, std::span<ext::Arg>) {
    // The new state is one above that of the current depth, and deeper levels are reset as in any
    // other state change.
    main_set_state(m, hook, main_get_state(m) + 1);
    return 0;
}

namespace {
constexpr Port ports[] = {
    {"main_inc_depth", &main_inc_depth},       {"main_dec_depth", &main_dec_depth},
    {"main_get_state_fn", &main_get_state_fn}, {"main_set_state_fn", &main_set_state_fn},
    {"main_advance", &main_advance},
};
}  // namespace

const std::span<const Port> main_state_ports{ports};

}  // namespace vl::natives
