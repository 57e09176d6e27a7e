/*
 * Runs a native routine and the game's interpreted one for the same call and tallies where they
 * disagree; the caller always gets the native's result. The shadow mode runs the native first and
 * the game on top of it, comparing only return values. The full check runs the game first, rolls
 * memory and clock back, runs the native from the same start and compares memory and geometry
 * state. Both watch the count of interrupt deliveries, because an interrupt inside the game's run
 * makes the comparison meaningless.
 */
#include "machine/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/diagnostic.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "machine/snapshot.hpp"

namespace vl::check {
namespace {

constexpr uint32_t static_top = 0x020FBFFF;
// Bytes below nested_sp that the memory comparison skips, as the interpreted run leaves its stack
// frames there.
constexpr uint32_t stack_window = 0x2000;

// The clock as one number, so that the difference of two readings is the cost of a run in
// instructions.
uint64_t instructions(const Machine& m) { return m.ticks * machine::instructions_per_tick + m.fine; }

// The game's own routine at a natively served address, as a run of its own on the nested stack: its trap is
// lifted for the run, and a trapped caller's core is not continued, so the run's stack writes stay below
// nested_sp, inside the window the comparison leaves out.
uint32_t run_game(Machine& m, Subsystems& hook, uint32_t address, std::span<ext::Arg> args) {
    // The trap is put back only if it was set before, so an untrapped address does not gain one.
    const bool was_trapped = m.ram.trapped(address);
    m.ram.unset_trap(address);
    arm::Core* const caller = std::exchange(m.trapped_caller, nullptr);
    const uint32_t r = interp::interpret(m, hook, address, args);
    m.trapped_caller = caller;
    if (was_trapped) m.ram.set_trap(address);
    return r;
}

}  // namespace

// The shadow mode undoes nothing, so a routine with side effects would apply them twice. The name
// test narrows it to routines named like queries, and a nonzero flag, a CallHook name, a service
// or an address above static_top rules an entry out.
bool shadowed(const ext::Entry& e, uint32_t address, bool service) {
    const std::string_view n = e.name;
    if (e.flag != 0) return false;
    const bool getter = n.find("Get") != std::string_view::npos || n.find("_Is") != std::string_view::npos ||
                        n == "TimePeriod_FromHour" || n == "GameFlags_Test";
    if (!getter || n.find("CallHook") != std::string_view::npos) return false;
    return address <= static_top && !service;
}

uint32_t shadow(Machine& m, Subsystems& hook, const ext::Entry& e, uint32_t address, std::span<ext::Arg> args) {
    // Copied before the native runs, since it receives the span itself and could change the
    // arguments.
    std::vector<ext::Arg> copy(args.begin(), args.end());
    const uint32_t n = e.native(m, hook, args);
    // Arguments other than plain words cannot be handed to the game's code, so such a call ends
    // with the native alone and no tally.
    if (std::any_of(copy.begin(), copy.end(), [](const ext::Arg& a) { return a.kind != ext::Arg::Kind::Word; }))
        return n;
    const uint64_t deliveries = m.irq_deliveries;
    // The game's run stands on top of the native's: its writes and its time are kept.
    const uint32_t g = run_game(m, hook, address, copy);
    const bool interrupted = m.irq_deliveries != deliveries;
    // Interrupted runs share one key instead of the routine's name, so they do not blur its
    // figures.
    ShadowTally& tally = (*m.shadow_tallies)[std::string(interrupted ? interrupted_key : e.name)];
    if (g != n && !interrupted) {
        if (const char* v = std::getenv("VL_SHADOW"); v && std::string_view(v) == "verbose") {
            std::vector<uint32_t> words;
            for (const ext::Arg& a : copy) words.push_back(a.word);
            diagnostic::line(fmt::format("shadow {} {:#x}: native {:#x} game {:#x}; args [{:x}]; chain [{:x}]\n",
                                         e.name, address, n, g, fmt::join(words, ", "), fmt::join(m.call_chain, ", ")));
        }
        ++tally.mismatches;
        // Only the first few mismatches are kept as samples; the counter goes on.
        if (tally.samples.size() < shadow_samples) tally.samples.push_back({m.frames, n, g});
    } else {
        // An interrupted run is counted here too, whatever the two values were.
        ++tally.agreed;
    }
    return n;
}

uint32_t native(Machine& m, Subsystems& hook, const ext::Entry& e, uint32_t address, std::span<ext::Arg> args) {
    const RamSnapshot before = m.ram.snapshot();
    const uint64_t ticks = m.ticks, fine = m.fine, next_vblank = m.next_vblank;
    const uint64_t start = instructions(m);
    const uint64_t deliveries = m.irq_deliveries;

    std::vector<ext::Arg> words;
    // The game's run gets zero for each argument that is not a word; the native later gets the
    // originals.
    for (const ext::Arg& a : args) words.push_back(a.kind == ext::Arg::Kind::Word ? a : ext::Arg::zero());
    run_game(m, hook, address, words);
    // Time, memory and geometry state of the game's run must all be taken before the rollback
    // erases them.
    const uint64_t game = instructions(m) - start;
    const bool interrupted = m.irq_deliveries != deliveries;
    const RamSnapshot after_game = m.ram.snapshot();
    const auto game_gx = m.ram.gx.state();

    // The clock goes back with the memory, so the native starts at the same instant and start
    // serves for its cost as well.
    m.ram.restore(before);
    m.ticks = ticks;
    m.fine = fine;
    m.next_vblank = next_vblank;

    const uint32_t n = e.native(m, hook, args);
    const uint64_t native_charged = instructions(m) - start;

    // The native has already run and its result stands; only the comparison and the time totals
    // are left out.
    if (interrupted) {
        ++m.check_tallies[std::string(skipped_key)];
        return n;
    }
    ++m.checks_run;
    std::vector<std::string> messages;
    // Guards the unsigned subtraction: a nested_sp of 0x1000 gives 0 instead of wrapping to a huge
    // address.
    const uint32_t lo = m.nested_sp >= stack_window ? m.nested_sp - stack_window : 0;
    for (const RamDifference& d : m.ram.differences(after_game, lo, m.nested_sp))
        messages.push_back(fmt::format("{} at {:#x} ({} bytes)", d.region, d.number, d.count));
    const auto native_gx = m.ram.gx.state();
    for (size_t i = 0; i < std::min(game_gx.size(), native_gx.size()); ++i) {
        if (!(std::fabs(game_gx[i].second - native_gx[i].second) > 1e-9)) continue;
        const std::string& name = game_gx[i].first;
        // All translation rows share one message, so the duplicate removal below folds them into
        // one.
        messages.push_back(name.find("translation") != std::string::npos
                               ? std::string("geometry: a vector matrix's translation row (not used by the hardware)")
                               : fmt::format("geometry: {}", name));
    }
    if (messages.empty()) {
        ++m.checks_clean;
    } else {
        // Sorting brings equal messages together, which unique needs; each then counts once per
        // check however often it occurred.
        std::sort(messages.begin(), messages.end());
        messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
        for (const std::string& msg : messages) ++m.check_tallies[msg];
    }
    m.check_tallies[std::string(game_time_key)] += game;
    m.check_tallies[std::string(native_time_key)] += native_charged;
    if (std::getenv("VL_CHECK_LOG"))
        diagnostic::line(fmt::format("check {:#x}: game {} instructions, native {}\n", address, game, native_charged));
    return n;
}

}  // namespace vl::check
