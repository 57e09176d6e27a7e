/*
 * Stands in for small game routines that forward to another routine. Each hook reads its target
 * from a literal word at call time and goes through pass_four, which hands on incoming arguments,
 * or pass, which supplies its own words. Both end in call_ptr, which filters out empty targets
 * before call_game, and the target's result is returned unchanged.
 */
#include "natives/hooks.hpp"

#include <algorithm>
#include <array>

#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/ports.hpp"

namespace vl::natives {
namespace {

// Calls the target in the literal word with the first four incoming arguments (fewer when fewer came).
uint32_t pass_four(Machine& m, Subsystems& hook, std::span<ext::Arg> args, uint32_t target_lit) {
    std::array<uint32_t, 4> w{};
    // The count is passed on as well, so a target that checks whether an argument was given sees
    // two when two came, not four padded with zeros.
    const size_t n = std::min<size_t>(4, args.size());
    for (size_t i = 0; i < n; ++i) w[i] = args[i].value();
    return call_ptr(m, hook, m.lit(target_lit), std::span(w.data(), n));
}

uint32_t pass(Machine& m, Subsystems& hook, uint32_t target_lit, std::initializer_list<uint32_t> words) {
    // The list lives in the caller's expression until the call returns, so its words need no copy
    // here.
    return call_ptr(m, hook, m.lit(target_lit), std::span(words.begin(), words.size()));
}

}  // namespace

uint32_t call_ptr(Machine& m, Subsystems& hook, uint32_t target, std::span<const uint32_t> words) {
    const uint32_t a = target & ~1u;
    // Tested after bit 0 is cleared, so that a target of 1 is caught as well as 0.
    if (a == 0) return 0;
    return call_game(m, hook, a, words);
}

uint32_t hook_gfxres(Machine& m, Subsystems& h, std::span<ext::Arg> a) { return pass_four(m, h, a, 0x02047D48); }
uint32_t hook_bgload(Machine& m, Subsystems& h, std::span<ext::Arg> a) { return pass_four(m, h, a, 0x02047D54); }
uint32_t hook_sceneloop_a(Machine& m, Subsystems& h, std::span<ext::Arg> a) {
    return pass_four(m, h, a, 0x0209F508);
}
uint32_t hook_sceneloop_b(Machine& m, Subsystems& h, std::span<ext::Arg> a) {
    return pass_four(m, h, a, 0x0209F654);
}
uint32_t hook_randevent_d9fc8(Machine& m, Subsystems& h, std::span<ext::Arg> a) {
    return pass_four(m, h, a, 0x020D9FD0);
}
uint32_t hook_uiflow_tertiary(Machine& m, Subsystems& h, std::span<ext::Arg> a) {
    return pass_four(m, h, a, 0x020B7A70);
}

// The hooks from here on ignore their incoming arguments.
uint32_t hook_clock1(Machine& m, Subsystems& h, std::span<ext::Arg>) { return pass(m, h, 0x0205F0D8, {1}); }
uint32_t hook_clock0(Machine& m, Subsystems& h, std::span<ext::Arg>) { return pass(m, h, 0x0205F0E8, {0}); }
uint32_t hook_fadestate_a(Machine& m, Subsystems& h, std::span<ext::Arg>) { return pass(m, h, 0x02091778, {32}); }
uint32_t hook_flags_const(Machine& m, Subsystems& h, std::span<ext::Arg>) {
    // The argument is the literal word itself, with no read through it.
    return pass(m, h, 0x02057A34, {m.lit(0x02057A30)});
}
uint32_t hook_flags_bitrange(Machine& m, Subsystems& h, std::span<ext::Arg>) {
    return pass(m, h, 0x020536D0, {0x100000, 0x100});
}
uint32_t hook_savedata_1ec(Machine& m, Subsystems& h, std::span<ext::Arg>) {
    // The literal leads to a variable pair whose second word is the record's address. The field at
    // +0x1EC is fetched before the target runs, so the target gets the value from before any
    // change it makes.
    const uint32_t record = m.ram.u32(m.lit(0x0209435C) + 4);
    return pass(m, h, 0x02094360, {m.ram.u32(record + 0x1EC)});
}

namespace {
constexpr Port ports[] = {
    {"hook_gfxres", &hook_gfxres},
    {"hook_bgload", &hook_bgload},
    {"hook_sceneloop_a", &hook_sceneloop_a},
    {"hook_sceneloop_b", &hook_sceneloop_b},
    {"hook_randevent_d9fc8", &hook_randevent_d9fc8},
    {"hook_uiflow_tertiary", &hook_uiflow_tertiary},
    {"hook_clock1", &hook_clock1},
    {"hook_clock0", &hook_clock0},
    {"hook_fadestate_a", &hook_fadestate_a},
    {"hook_flags_const", &hook_flags_const},
    {"hook_flags_bitrange", &hook_flags_bitrange},
    {"hook_savedata_1ec", &hook_savedata_1ec},
};
}  // namespace

const std::span<const Port> hooks_ports{ports};

}  // namespace vl::natives
