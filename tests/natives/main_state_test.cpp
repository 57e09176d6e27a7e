#include "natives/main_state.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/native_rig.hpp"

namespace vl::test {
namespace {

using ext::Arg;

constexpr uint32_t set_state = 0x0203DBF0, advance = 0x0203DC58, get_state = 0x0203DBD4, inc_depth = 0x0203DBA4,
                   dec_depth = 0x0203DBBC, release = 0x0203FD58;

// The state stack over the arena: one depth variable and one state array that every routine's literal points
// at, the level area, and a release routine that lists the handles it is given (6 instructions a call).
struct StateStack {
    NativeRig rig;
    uint32_t depth, guard, states, levels, released;

    StateStack() {
        depth = rig.alloc(4);
        for (uint32_t lit : {0x0203DBB8u, 0x0203DBD0u, 0x0203DBE8u, 0x0203DC4Cu}) rig.lit(lit, depth);
        guard = rig.alloc(4);  // the word below the array, where depth 0xFFFFFFFF lands
        states = rig.alloc(4 * 16);
        rig.lit(0x0203DBEC, states).lit(0x0203DC50, states);
        levels = rig.var(0x0203DC54, 0x80);
        released = rig.alloc(4 * 16);
        rig.code(release, fmt::format("ldr r1, ={:#x}\nldr r2, [r1]\nadd r2, r2, #1\nstr r2, [r1]\n"
                                      "str r0, [r1, r2, lsl #2]\nbx lr\n.ltorg\n",
                                      released));
        rig.start();
    }
    uint32_t level(uint32_t k) const { return levels + 4 + 4 * k; }
    uint32_t handle(uint32_t k) const { return levels + 0x40 + 4 * k; }
};

TEST(MainState, Table) {
    struct Row {
        uint32_t addr;
        NativeCase c;
    };
    // The level words and handles of every depth filled, so that what is cleared shows.
    auto levels_filled = [](const StateStack& s, uint32_t depth) {
        std::vector<Poke> p = {{s.depth, depth}};
        for (uint32_t k = 0; k < 15; ++k) {
            p.push_back({s.level(k), 0x100 + k});
            p.push_back({s.handle(k), k % 3 == 1 ? 0 : 0x200 + k});  // depths 1, 4, 7, 10, 13 hold no handle
        }
        return p;
    };
    // Levels deeper than `depth` cleared, their handles released in order and cleared.
    auto levels_cleared = [](const StateStack& s, uint32_t depth) {
        std::vector<Poke> p;
        uint32_t n = 0;
        for (uint32_t k = depth + 1; k < 15; ++k) {
            p.push_back({s.level(k), 0});
            p.push_back({s.handle(k), 0});
            if (k % 3 != 1) p.push_back({s.released + 4 * ++n, 0x200 + k});
        }
        p.push_back({s.released, n});
        return p;
    };
    auto with = [](std::vector<Poke> a, std::initializer_list<Poke> b) {
        a.insert(a.end(), b);
        return a;
    };

    StateStack probe;  // for the addresses; every row runs on a fresh stack of the same layout
    const StateStack& s = probe;
    const Row rows[] = {
        {set_state, {"set at depth 14 clears nothing", words({9}), levels_filled(s, 14),
                     {{s.states + 56, 9}, {s.released, 0}}, 0, 0}},
        {set_state, {"set at depth 13 clears depth 14 only", words({9}), levels_filled(s, 13),
                     with(levels_cleared(s, 13), {{s.states + 52, 9}}), 0, 6 * 1}},
        {set_state, {"set at depth 0 clears depths 1 to 14", words({1}), levels_filled(s, 0),
                     with(levels_cleared(s, 0), {{s.states, 1}}), 0, 6 * 9}},
        {set_state, {"set at depth 0xFFFFFFFF writes below the array and clears nothing", words({4}),
                     levels_filled(s, 0xFFFFFFFF), {{s.guard, 4}}, 0, 0}},
        {set_state, {"a missing argument sets 0", {}, with(levels_filled(s, 14), {{s.states + 56, 3}}),
                     {{s.states + 56, 0}}, 0, 0}},
        {set_state, {"a buffer argument sets 0", {Arg::buffer({5u})}, with(levels_filled(s, 14), {{s.states + 56, 3}}),
                     {{s.states + 56, 0}}, 0, 0}},
        {advance, {"advance at depth 2 from state 7", {}, with(levels_filled(s, 2), {{s.states + 8, 7}}),
                   with(levels_cleared(s, 2), {{s.states + 8, 8}}), 0, 6 * 8}},
        {advance, {"advance wraps the state", {}, with(levels_filled(s, 14), {{s.states + 56, 0xFFFFFFFF}}),
                   {{s.states + 56, 0}}, 0, 0}},
        {get_state, {"get at depth 3", words({1, 2}), {{s.depth, 3}, {s.states + 12, 0x55}}, {}, 0x55, 0}},
        {get_state, {"get at depth 0", {}, {{s.depth, 0}, {s.states, 0x66}}, {}, 0x66, 0}},
        {inc_depth, {"push depth 14", {}, {{s.depth, 14}}, {{s.depth, 15}}, 0, 0}},
        {inc_depth, {"push wraps", {}, {{s.depth, 0xFFFFFFFF}}, {{s.depth, 0}}, 0, 0}},
        {dec_depth, {"pop depth 0", {}, {{s.depth, 0}}, {{s.depth, 0xFFFFFFFF}}, 0, 0}},
        {dec_depth, {"pop depth 14", words({7}), {{s.depth, 14}}, {{s.depth, 13}}, 0, 0}},
    };
    for (const Row& r : rows) {
        StateStack fresh;
        run_case(fresh.rig, r.addr, r.c);
        EXPECT_TRUE(fresh.rig.machine().log.empty());
    }
}

TEST(MainState, TheReleaseRoutineStillFindsTheHandleInPlace) {
    NativeRig rig;
    const uint32_t depth = rig.var(0x0203DC4C);
    rig.var(0x0203DC50, 64);
    const uint32_t levels = rig.var(0x0203DC54, 0x80);
    const uint32_t seen = rig.alloc(4);
    // Records the word at depth 9's handle at the time of the call.
    rig.code(release, fmt::format("ldr r1, ={:#x}\nldr r1, [r1]\nldr r2, ={:#x}\nstr r1, [r2]\nbx lr\n.ltorg\n",
                                  levels + 0x40 + 36, seen));
    rig.start();
    rig.poke(depth, 8);
    rig.poke(levels + 0x40 + 36, 0xABC);
    EXPECT_EQ(rig.call(set_state, {1}), 0u);
    EXPECT_EQ(rig.peek(seen), 0xABCu);
    EXPECT_EQ(rig.peek(levels + 0x40 + 36), 0u);
}

TEST(MainState, DirectOperationsOfTheFrameDriver) {
    StateStack s;
    Machine& m = s.rig.machine();
    s.rig.poke(s.depth, 2);
    s.rig.poke(s.states + 8, 5);
    s.rig.poke(s.handle(3), 0x33);
    EXPECT_EQ(natives::main_get_state(m), 5u);
    ChargeMeter meter(m);
    natives::main_set_state(m, s.rig.hook(), 0x7F);
    EXPECT_EQ(s.rig.peek(s.states + 8), 0x7Fu);
    EXPECT_EQ(natives::main_get_state(m), 0x7Fu);
    EXPECT_EQ(s.rig.peek(s.released), 1u);
    EXPECT_EQ(s.rig.peek(s.released + 4), 0x33u);
    EXPECT_EQ(meter.charged(), 6u);  // the release routine's own instructions only
}

TEST(MainState, StartGameLoad) {
    NativeRig rig;
    rig.lit(0x0203FB04, 0x0214ABCD);
    const uint32_t fade = rig.alloc(40);
    // The white fade's literal words: channel 0's mode, level and step.
    rig.lit(0x02045298, fade + 8).lit(0x0204529C, fade).lit(0x020452A0, fade + 4);
    const uint32_t routines[] = {0x0203FF24, 0x02093B48, 0x020634E4, 0x02093B74, 0x02093BA0, 0x02062E10};
    for (uint32_t r : routines) rig.stub(r, {0x99});
    rig.start();
    rig.poke(fade, uint32_t(-0x8000));        // channel 0 half dark
    rig.poke(fade + 20 + 8, 3, 1);            // channel 1 finished
    EXPECT_EQ(natives::game_heap_start_game_load(rig.machine(), rig.hook()), 5u);
    const auto calls = rig.stub_calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].routine, 0x0203FF24u);
    EXPECT_EQ(calls[0].args[0], 0x0214ABCDu);
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(calls[i].routine, routines[i]);
    EXPECT_EQ(rig.peek(fade + 8, 1), 1u);
    EXPECT_EQ(rig.peek(fade + 4), 0x18000u);
    EXPECT_EQ(rig.peek(fade + 28, 1), 1u);
    EXPECT_EQ(rig.peek(fade + 24), 0x10000u);
    EXPECT_EQ(rig.peek(fade), uint32_t(-0x8000));  // starting a fade leaves the level alone
}

TEST(MainState, ReachedFromGameCodeAndRegistered) {
    StateStack s;
    s.rig.poke(s.depth, 1);
    EXPECT_EQ(s.rig.call_from_code(set_state, {0x42, 1, 2, 3, 4, 5, 6, 7}), 0u);
    EXPECT_EQ(s.rig.peek(s.states + 4), 0x42u);
    EXPECT_EQ(s.rig.call_from_code(get_state, {}), 0x42u);
    EXPECT_TRUE(s.rig.machine().calls_by_name.empty());  // nothing fell back to the image's code
    EXPECT_TRUE(s.rig.machine().log.empty());
}

}  // namespace
}  // namespace vl::test
