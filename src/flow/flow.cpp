/*
 * Runs the ported routines in place of the game's own, found by guest address in one fixed table.
 * A frame starts in the main-state handler, whose body reaches other ports through M. M::call
 * prefers a port and falls back to the machine, M::port insists on a port, and M::ext goes
 * straight to the machine. Calls through the table are bracketed by enter and leave on the Cx. The
 * constants the ports need are read from the ROM once, by Flow::open, before a frame can run.
 */
#include "flow/flow.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "common/error.hpp"
#include "flow/cx.hpp"

namespace vl::flow {
namespace {

using ext::Arg;

// Main_ScopedFadeCheck, the game's main-state-5 handler: runs Top_Run while the state one level deeper is 0.
std::optional<uint32_t> scoped_fade_check(M& m, std::span<Arg>) {
    // Top_Run runs between the two depth changes, so it works at the deeper level; an early return
    // added here would leave the depth raised.
    m.inc_depth();
    uint32_t result = 0;
    // Only the sign of Top_Run's result counts: 0xFFFFFFFF gives 2, while 1 gives 0. A state other
    // than 0 skips the call and also gives 0.
    if (m.state() == 0) result = int32_t(m.port(port::top_run)) < 0 ? 2 : 0;
    m.dec_depth();
    return result;
}

// One row of the table. A body returns nothing when its routine yields no result, and that absence
// is handed on to leave as it is.
struct Ported {
    uint32_t addr;
    std::string_view name;
    std::optional<uint32_t> (*body)(M&, std::span<Arg>);
};

// The screen-request port's third argument is present only when it is a word.
std::optional<uint32_t> word_or_absent(std::span<const Arg> args, size_t i) {
    // A missing argument is a caller's mistake and breaks the invariant; one that is given but is
    // not a word counts as absent.
    if (i >= args.size()) broken_invariant("a port read more arguments than it was given");
    return args[i].kind == Arg::Kind::Word ? std::optional(args[i].word) : std::nullopt;
}

// The size must match the number of rows: a spare element would be zeroed, so a lookup of address
// 0 would find it and call a null body.
const std::array<Ported, 14> ported = {{
    {port::scoped_fade_check, "Main_ScopedFadeCheck", scoped_fade_check},
    {port::scene_run, "Scene_Run", [](M& m, std::span<Arg>) -> std::optional<uint32_t> { return scene::run(m); }},
    {port::top_boot_overlays, "Top_BootOverlays",
     [](M& m, std::span<Arg>) -> std::optional<uint32_t> { return top::boot_overlays(m); }},
    {port::top_run, "Top_Run", [](M& m, std::span<Arg>) -> std::optional<uint32_t> { return top::run(m); }},
    {port::saveselect_run, "SaveSelect_Run",
     [](M& m, std::span<Arg>) -> std::optional<uint32_t> { return saveselect::run(m); }},
    {port::screen_request, "Screen_Request",
     [](M& m, std::span<Arg> a) -> std::optional<uint32_t> {
         const uint32_t kind = arg(a, 0), id = arg(a, 1);
         screens::request(m, kind, id, word_or_absent(a, 2));
         return std::nullopt;
     }},
    {port::screen_run, "Screen_Run", [](M& m, std::span<Arg>) -> std::optional<uint32_t> { return screens::run(m); }},
    {port::screen_transition, "Screen_Transition",
     [](M& m, std::span<Arg> a) -> std::optional<uint32_t> {
         screens::transition(m, arg(a, 0));
         return std::nullopt;
     }},
    {port::screen_load_overlay, "Screen_LoadOverlay",
     [](M& m, std::span<Arg> a) -> std::optional<uint32_t> {
         screens::load_overlay(m, arg(a, 0));
         return std::nullopt;
     }},
    {port::screen_unload_overlay, "Screen_UnloadOverlay",
     [](M& m, std::span<Arg> a) -> std::
                                    optional<uint32_t> {
                                        screens::unload_overlay(m, arg(a, 0));
                                        return std::nullopt;
                                    }},
    {port::loop_a_init, "SceneLoopA_Init",
     [](M& m, std::span<Arg>) -> std::
                                  optional<uint32_t> {
                                      saveselect::loop_a_init(m);
                                      return std::nullopt;
                                  }},
    {port::loop_a_run, "SceneLoopA_Run",
     [](M& m, std::span<Arg>) -> std::optional<uint32_t> { return saveselect::loop_a_run(m); }},
    {port::loop_b_init, "SceneLoopB_Init",
     [](M& m, std::span<Arg>) -> std::
                                  optional<uint32_t> {
                                      saveselect::loop_b_init(m);
                                      return std::nullopt;
                                  }},
    {port::loop_b_run, "SceneLoopB_Run",
     [](M& m, std::span<Arg>) -> std::optional<uint32_t> { return saveselect::loop_b_run(m); }},
}};

// The first row with the address wins, so addresses must not repeat. The pointer is into the
// constant table and stays valid.
const Ported* find(uint32_t addr) {
    for (const Ported& p : ported)
        if (p.addr == addr) return &p;
    return nullptr;
}

// The body gets an M of its own over the same flow and cx. The caller receives what leave returns,
// not the body's result directly, so there is a value even for a port that yields none.
uint32_t run_port(M& m, const Ported& p, std::span<Arg> args) {
    m.cx.enter(p.addr, p.name, args);
    M inner{m.flow, m.cx};
    const std::optional<uint32_t> result = p.body(inner, args);
    return m.cx.leave(p.addr, result, args);
}

std::vector<Arg> words_of(std::initializer_list<uint32_t> words) {
    std::vector<Arg> args;
    args.reserve(words.size());
    for (uint32_t w : words) args.push_back(Arg::of(w));
    return args;
}

}  // namespace

std::optional<std::string_view> port::name(uint32_t addr) {
    if (const Ported* p = find(addr)) return p->name;
    return std::nullopt;
}

uint32_t arg(std::span<const Arg> args, size_t i) {
    if (i >= args.size()) broken_invariant("a port read more arguments than it was given");
    return args[i].value();
}

Arg opt_arg(std::optional<uint32_t> v) { return v ? Arg::of(*v) : Arg::zero(); }

// All four sets of constants are read before the first is moved in; the first failure ends the
// opening with its own error, so no half-filled Flow gets out.
Result<Flow> Flow::open(const Rom& rom) {
    Flow f;
    auto t = top::Consts::open(rom);
    if (!t) return std::unexpected(t.error());
    auto s = screens::Consts::open(rom);
    if (!s) return std::unexpected(s.error());
    auto c = scene::Consts::open(rom);
    if (!c) return std::unexpected(c.error());
    auto v = saveselect::Consts::open(rom);
    if (!v) return std::unexpected(v.error());
    f.top = std::move(*t);
    f.screens = std::move(*s);
    f.scene = std::move(*c);
    f.saveselect = std::move(*v);
    return f;
}

// The handler's body is called directly, not through run_port, so the Cx sees no enter or leave
// for it. The dereference relies on the body returning a value on every path; a frame's result is
// 0 or 2.
uint32_t Flow::frame(Cx& cx) const {
    M m{*this, cx};
    return *scoped_fade_check(m, {});
}

uint32_t M::call(uint32_t addr, std::span<Arg> args) {
    if (const Ported* p = find(addr)) return run_port(*this, *p, args);
    return cx.external(addr, args);
}

// Unlike call, an address without a port is a broken invariant here, not a reason to run the
// game's routine.
uint32_t M::port(uint32_t addr, std::span<Arg> args) {
    const Ported* p = find(addr);
    if (p == nullptr) broken_invariant(fmt::format("no port at {:#x}", addr));
    return run_port(*this, *p, args);
}

// The words are copied into a local vector that lives until the port returns; changes the port
// makes to its arguments are dropped with it.
uint32_t M::port(uint32_t addr, std::initializer_list<uint32_t> words) {
    std::vector<Arg> args = words_of(words);
    return port(addr, args);
}

// The table is not consulted, so the call goes to the machine even where a port has this address.
uint32_t M::ext(uint32_t addr, std::initializer_list<uint32_t> words) {
    std::vector<Arg> args = words_of(words);
    return cx.external(addr, args);
}

uint32_t M::ext(uint32_t addr, std::span<Arg> args) { return cx.external(addr, args); }

uint32_t M::load(uint32_t addr) { return cx.load(addr, 4); }
uint32_t M::load16(uint32_t addr) { return cx.load(addr, 2); }
void M::store(uint32_t addr, uint32_t value) { cx.store(addr, value, 4); }
// The value is passed on whole with size 2; narrowing it to a halfword is left to the Cx.
void M::store16(uint32_t addr, uint32_t value) { cx.store(addr, value, 2); }

}  // namespace vl::flow
