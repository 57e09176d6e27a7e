/*
 * Checks fade and screen-state routines by calling them at their guest addresses and comparing
 * what they leave in guest memory, the brightness registers and the recorded stub calls. Two
 * fixtures lay the records out in an arena and aim the routines' literal words at them before the
 * rig starts; pokes and calls come after that. Table tests take their addresses from a probe
 * fixture and replay each row on a fresh one, so they depend on both allocating the same
 * addresses. Fade starters fill a channel's record, which the frame step then advances and turns
 * into a register value.
 */
#include "natives/screen.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

#include "support/native_rig.hpp"
#include "support/program_machine.hpp"

namespace vl::test {
namespace {

using ext::Arg;

constexpr uint32_t to_black = 0x020451F8, to_white = 0x02045250, to_clear = 0x020452A4, is_active = 0x02045318;
// The registers are read as 16 bits: the factor, 0 to 16, in the low bits, plus 0x4000 for
// brighter or 0x8000 for darker. A level of -0xF000 has the factor 0xF000 / 0x1000 = 15 and gives
// 0x800F; a factor of 0 gives a plain 0.
constexpr uint32_t main_brightness = 0x0400006C, sub_brightness = 0x0400106C;

// The fade record in the arena, with every fade routine's literal words pointing at channel 0's fields.
struct Fades {
    NativeRig rig;
    uint32_t rec;

    Fades() {
        // Two channel records of 20 bytes, back to back: level, step, mode, counter and delay at
        // +0, +4, +8, +12 and +16. The literals below name channel 0's fields, so a routine
        // working on channel 1 has to add 20 itself.
        rec = rig.var(0x02045504, 40);
        rig.lit(0x02045500, sub_brightness);
        // Each starter has its own copies of the addresses, in the order mode, level, step.
        rig.lit(0x02045244, rec + 8).lit(0x02045248, rec).lit(0x0204524C, rec + 4);
        rig.lit(0x02045298, rec + 8).lit(0x0204529C, rec).lit(0x020452A0, rec + 4);
        rig.lit(0x02045304, rec + 8).lit(0x02045308, rec).lit(0x0204530C, rec + 4);
        // The clear starter also needs the counter and the delay, being the one kind of fade that
        // waits before it moves.
        rig.lit(0x02045310, rec + 12).lit(0x02045314, rec + 16);
        // The active query needs nothing but the mode.
        rig.lit(0x02045344, rec + 8);
        rig.start();
    }
    uint32_t level(uint32_t ch) { return rec + 20 * ch; }
    uint32_t step(uint32_t ch) { return rec + 20 * ch + 4; }
    uint32_t mode(uint32_t ch) { return rec + 20 * ch + 8; }
    uint32_t counter(uint32_t ch) { return rec + 20 * ch + 12; }
    uint32_t delay(uint32_t ch) { return rec + 20 * ch + 16; }
    // A channel as the frame step finds it.
    void set(uint32_t ch, int32_t level_v, int32_t step_v, uint8_t mode_v, uint32_t counter_v = 0,
             uint32_t delay_v = 0) {
        rig.poke(level(ch), uint32_t(level_v));
        rig.poke(step(ch), uint32_t(step_v));
        // The mode is a single byte, so this poke and the reads of it pass a size of 1.
        rig.poke(mode(ch), mode_v, 1);
        rig.poke(counter(ch), counter_v);
        rig.poke(delay(ch), delay_v);
    }
    // Runs one fade step directly, without the rest of a game frame.
    void process() { natives::screen_fade_process(rig.machine()); }
};

// The step is the distance to the target divided by the frame count, truncated towards zero; the
// targets are -0x10000 for black, 0x10000 for white and 0 for clear. White from 0x1000 in 3 frames
// gives 0xF000 / 3 = 0x5000, black from 1 in 3 frames gives -0x10001 / 3 = -0x5555. For white, a
// count that is 0, negative or a buffer is taken as 1.
TEST(Fade, Starters) {
    struct Row {
        uint32_t addr;
        NativeCase c;
    };
    // Supplies the field addresses for the rows; no routine is called on it.
    Fades probe;
    Fades& f = probe;
    const uint32_t m0 = f.mode(0), l0 = f.level(0), s0 = f.step(0);
    const uint32_t m1 = f.mode(1), l1 = f.level(1), s1 = f.step(1), c1 = f.counter(1), d1 = f.delay(1);
    // A first argument of 1 picks channel 0; 2, 0 or no argument picks channel 1. Modes are 0 for
    // black, 1 for white, 2 for clear and 3 for finished, and the starter rows begin at 3 so that
    // the change of mode shows. Clearing from the lowest level covers a distance of 0x80000000,
    // which does not fit a signed word: negating it in 32 bits before halving would overflow
    // instead of giving 0x40000000.
    const Row rows[] = {
        {to_black, {"black in 16 frames on channel 0", words({1, 16}), {{m0, 3, 1}}, {{m0, 0, 1}, {s0, 0xFFFFF000}}}},
        {to_black, {"no arguments: channel 1 in one frame", {}, {{m1, 3, 1}, {l1, 0x4000}},
                    {{m1, 0, 1}, {s1, uint32_t(-0x14000)}}}},
        {to_black, {"truncated towards zero", words({2, 3}), {{m1, 3, 1}, {l1, 1}},
                    {{m1, 0, 1}, {s1, uint32_t(-0x10001 / 3)}}}},
        {to_black, {"the lowest level negates without overflow", words({1, 1}), {{m0, 3, 1}, {l0, 0x80000000}},
                    {{m0, 0, 1}, {s0, 0x7FFF0000}}}},
        {to_white, {"white with n = 1", words({1, 1}), {{m0, 3, 1}}, {{m0, 1, 1}, {s0, 0x10000}}}},
        {to_white, {"white with n = 0 counts as 1", words({1, 0}), {{m0, 3, 1}}, {{m0, 1, 1}, {s0, 0x10000}}}},
        {to_white, {"white with a negative n counts as 1", words({1, 0xFFFFFFFD}), {{m0, 3, 1}, {l0, 0x1000}},
                    {{m0, 1, 1}, {s0, 0xF000}}}},
        {to_white, {"white in 3 frames", words({1, 3}), {{m0, 3, 1}, {l0, 0x1000}}, {{m0, 1, 1}, {s0, 0x5000}}}},
        {to_white, {"a buffer as n counts as 1", {Arg::of(1), Arg::buffer({8u})}, {{m0, 3, 1}},
                    {{m0, 1, 1}, {s0, 0x10000}}}},
        {to_white, {"channel 0 only for a 1", words({0, 2}), {{m1, 3, 1}}, {{m1, 1, 1}, {s1, 0x8000}}}},
        {to_clear, {"clear after a delay", words({2, 4, 3}), {{m1, 3, 1}, {l1, 0xFFFF0000}, {c1, 7}},
                    {{m1, 2, 1}, {s1, 0x4000}, {c1, 0}, {d1, 3}}}},
        {to_clear, {"clear without a delay argument", words({2, 2}), {{m1, 3, 1}, {l1, 0x8000}, {d1, 9}},
                    {{m1, 2, 1}, {s1, uint32_t(-0x4000)}, {d1, 0}}}},
        {to_clear, {"the lowest level halves without overflow", words({2, 2}), {{m1, 3, 1}, {l1, 0x80000000}},
                    {{m1, 2, 1}, {s1, 0x40000000}, {d1, 0}}}},
        {is_active, {"no arguments report channel 1", {}, {{m0, 0, 1}, {m1, 3, 1}}, {}, 0}},
        {is_active, {"channel 1 fading", words({2}), {{m0, 3, 1}, {m1, 2, 1}}, {}, 1}},
        {is_active, {"channel 0 fading", words({1}), {{m0, 1, 1}, {m1, 3, 1}}, {}, 1}},
        {is_active, {"channel 0 finished", words({1}), {{m0, 3, 1}, {m1, 0, 1}}, {}, 0}},
    };
    for (const Row& r : rows) {
        // Starters write the mode and the step, so a shared rig would carry one row's state into
        // the next.
        Fades fresh;
        run_case(fresh.rig, r.addr, r.c);
    }
}

// The level starts at 0 and falls by 0x10000 / 16 = 0x1000 a frame.
TEST(Fade, BlackInSixteenFramesEndsAtTheDarkestRegisterValue) {
    Fades f;
    f.rig.call(to_black, {1, 16});
    // Stops one frame short, to show that the mode stays 0 until the level has reached its target.
    for (int i = 0; i < 15; ++i) f.process();
    EXPECT_EQ(f.rig.peek(f.level(0)), uint32_t(-0xF000));
    EXPECT_EQ(f.rig.peek(f.mode(0), 1), 0u);
    EXPECT_EQ(f.rig.peek(main_brightness, 2), 0x800Fu);
    f.process();
    EXPECT_EQ(f.rig.peek(f.level(0)), uint32_t(-0x10000));
    EXPECT_EQ(f.rig.peek(f.mode(0), 1), 3u);
    EXPECT_EQ(f.rig.peek(main_brightness, 2), 0x8010u);
    // Finished: nothing moves and the register keeps its value.
    f.rig.poke(main_brightness, 0x1234, 2);
    f.process();
    EXPECT_EQ(f.rig.peek(main_brightness, 2), 0x1234u);
}

// One step on one channel: the step is added to the level, the sum is clamped at the target, and
// the register gets the new level's size in units of 0x1000, truncated. A level of 0x0FFF
// therefore writes 0, while -0x1FFF has the factor 1 and writes 0x8001.
TEST(Fade, FrameSteps) {
    struct Row {
        const char* name;
        uint32_t channel;
        int32_t level, step;
        uint8_t mode;
        uint32_t counter, delay;
        int32_t want_level;
        uint8_t want_mode;
        uint32_t want_counter;
        uint32_t want_register;  // 0x1234: not written
    };
    // In mode 2 the counter goes up first and is then compared with the delay: with a delay of 3,
    // counter 1 becomes 2 and waits, counter 2 becomes 3 and moves. A waiting frame leaves level
    // and register alone. A clear is finished once the level reaches or crosses 0, so 0x4000 -
    // 0x6000 ends at 0 and not at -0x2000. Black and white leave the counter as it is.
    const Row rows[] = {
        {"white reaches full in one step", 1, 0, 0x10000, 1, 0, 0, 0x10000, 3, 0, 0x4010},
        {"white overshoot is clamped", 0, 0x8000, 0x9000, 1, 0, 0, 0x10000, 3, 0, 0x4010},
        {"black on the way", 0, -0x2000, -0x1000, 0, 0, 0, -0x3000, 0, 0, 0x8003},
        {"a level below one factor writes 0", 1, 0x0800, 0x07FF, 1, 0, 0, 0x0FFF, 1, 0, 0},
        {"factor truncated towards zero when dark", 0, 0, -0x1FFF, 0, 0, 0, -0x1FFF, 0, 0, 0x8001},
        {"clear waits while the delay is above the counter", 1, 0x8000, -0x4000, 2, 1, 3, 0x8000, 2, 2, 0x1234},
        {"clear moves once the counter reaches the delay", 1, 0x8000, -0x4000, 2, 2, 3, 0x4000, 2, 3, 0x4004},
        {"clear from bright ends at 0", 0, 0x4000, -0x4000, 2, 0, 0, 0, 3, 1, 0},
        {"clear from bright past 0 ends at 0", 0, 0x4000, -0x6000, 2, 0, 0, 0, 3, 1, 0},
        {"clear from dark ends at 0", 1, -0x3000, 0x5000, 2, 5, 0, 0, 3, 6, 0},
        {"clear from dark on the way", 1, -0x8000, 0x5000, 2, 0, 0, -0x3000, 2, 1, 0x8003},
        {"clear with step 0 at level 0 is done", 0, 0, 0, 2, 0, 0, 0, 3, 1, 0},
        {"the delay compares unsigned", 0, 0x8000, -0x4000, 2, 0, 0xFFFFFFFF, 0x8000, 2, 1, 0x1234},
        {"finished channels stay", 0, 0x8000, 0x1000, 3, 0, 0, 0x8000, 3, 0, 0x1234},
        {"unknown modes stay", 1, 0x8000, 0x1000, 9, 0, 0, 0x8000, 9, 0, 0x1234},
        // The sum is taken in 64 bits: the highest level still counts as past full brightness.
        {"white from the highest level", 0, 0x7FFFFFFF, 0x10, 1, 0, 0, 0x10000, 3, 0, 0x4010},
        {"black from the lowest level", 1, INT32_MIN, -0x10, 0, 0, 0, -0x10000, 3, 0, 0x8010},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fades f;
        f.set(r.channel, r.level, r.step, r.mode, r.counter, r.delay);
        // The other channel is parked as finished, so the last check can demand that its register
        // still holds the filler.
        f.set(1 - r.channel, 0, 0, 3);
        // The filler differs from the brightness values in the rows, which tells a register left
        // alone from one written with 0.
        f.rig.poke(main_brightness, 0x1234, 2);
        f.rig.poke(sub_brightness, 0x1234, 2);
        f.process();
        EXPECT_EQ(f.rig.peek(f.level(r.channel)), uint32_t(r.want_level));
        EXPECT_EQ(f.rig.peek(f.mode(r.channel), 1), r.want_mode);
        EXPECT_EQ(f.rig.peek(f.counter(r.channel)), r.want_counter);
        EXPECT_EQ(f.rig.peek(r.channel == 0 ? main_brightness : sub_brightness, 2), r.want_register);
        EXPECT_EQ(f.rig.peek(r.channel == 0 ? sub_brightness : main_brightness, 2), 0x1234u);
    }
}

// Clearing from -0x10000 in 2 frames gives a step of 0x8000. The counter reads 1 and 2 after the
// first two steps, below the delay of 3, so the level first moves on the third step and reaches 0
// on the fourth.
TEST(Fade, ClearAfterADelayOfThree) {
    Fades f;
    f.set(1, -0x10000, 0, 3);
    f.rig.call(to_clear, {2, 2, 3});
    f.rig.poke(sub_brightness, 0x1234, 2);
    f.process();
    f.process();
    EXPECT_EQ(f.rig.peek(f.level(1)), uint32_t(-0x10000));
    EXPECT_EQ(f.rig.peek(sub_brightness, 2), 0x1234u);
    f.process();
    EXPECT_EQ(f.rig.peek(f.level(1)), uint32_t(-0x8000));
    EXPECT_EQ(f.rig.peek(sub_brightness, 2), 0x8008u);
    f.process();
    EXPECT_EQ(f.rig.peek(f.level(1)), 0u);
    EXPECT_EQ(f.rig.peek(f.mode(1), 1), 3u);
    EXPECT_EQ(f.rig.peek(sub_brightness, 2), 0u);
    EXPECT_EQ(f.rig.call(is_active, {2}), 0u);
}

// The steps are -0x8000 and 0x8000 from level 0, so the first frame gives both registers the
// factor 8 and the second 16. Here the fade step runs as part of the game's own frame instead of
// being called directly.
TEST(Fade, EveryFrameStepsBothChannels) {
    Fades f;
    f.rig.call_from_code(to_black, {1, 2});
    f.rig.call_from_code(to_white, {2, 2});
    EXPECT_EQ(f.rig.call_from_code(is_active, {1}), 1u);
    EXPECT_TRUE(f.rig.machine().calls_by_name.empty());  // served natively, not by the image's code
    f.rig.game().frame();
    EXPECT_EQ(f.rig.peek(main_brightness, 2), 0x8008u);
    EXPECT_EQ(f.rig.peek(sub_brightness, 2), 0x4008u);
    f.rig.game().frame();
    EXPECT_EQ(f.rig.peek(main_brightness, 2), 0x8010u);
    EXPECT_EQ(f.rig.peek(sub_brightness, 2), 0x4010u);
    EXPECT_EQ(f.rig.call(is_active, {1}), 0u);
    EXPECT_EQ(f.rig.call(is_active, {2}), 0u);
    EXPECT_TRUE(f.rig.machine().log.empty());
}

// If the fade step came before the frame's last routine, the level would still be 0 after this one
// frame.
TEST(Fade, TheFrameStepsAFadeStartedByTheFramesLastRoutine) {
    // Fades starts its rig in the constructor, too early for a test to add code to the image, so
    // the record is set up by hand with just the white starter's literals.
    NativeRig rig;
    const uint32_t rec = rig.var(0x02045504, 40);
    rig.lit(0x02045500, sub_brightness);
    rig.lit(0x02045298, rec + 8).lit(0x0204529C, rec).lit(0x020452A0, rec + 4);
    // The last routine of the game's frame starts a white fade of channel 0 in one frame.
    rig.code(0x02044EE8, "push {lr}\nmov r0, #1\nmov r1, #1\nldr r12, =0x02045250\nblx r12\npop {pc}\n.ltorg\n");
    rig.start();
    rig.poke(rec + 8, 3, 1);
    // 28 is 20 + 8, channel 1's mode. With both channels finished beforehand, the change seen
    // below comes from the fade started during the frame.
    rig.poke(rec + 28, 3, 1);
    EXPECT_EQ(rig.game().frame(), 0u);
    EXPECT_EQ(rig.peek(rec), 0x10000u);
    EXPECT_EQ(rig.peek(main_brightness, 2), 0x4010u);
    EXPECT_TRUE(rig.machine().log.empty());
}

// The screen structure S and its blocks in the arena, every screen routine's literal pointing at S.
struct Screens {
    NativeRig rig;
    uint32_t s, anim, anim_state, saved, saved_head, ids, values;

    // With `literals`, Screen_GetField10 and Screen_GetAltResult load S as their first literal.
    explicit Screens(bool literals = true) {
        // Allocated before the branch on `literals`, so that the probe's address for S also fits
        // the rows that run without literals.
        s = rig.alloc(64);
        for (uint32_t lit : {0x020882C4u, 0x020885F0u, 0x02088620u, 0x020886C0u, 0x020886D0u, 0x020886F4u,
                             0x0208A1FCu, 0x0208A20Cu})
            rig.lit(lit, s);
        if (literals) {
            // A routine's first PC-relative load may come after other instructions.
            rig.code(0x020885F4, fmt::format("mov r1, r1\nldr r0, 1f\nldr r0, [r0, #16]\nbx lr\n1: .word {:#x}\n", s));
            // The ARM program counter reads 8 bytes ahead, so the offset -4 names the word right
            // after the load, which holds S.
            rig.code(0x02088634, fmt::format("ldr r0, [pc, #-4]\n.word {:#x}\n", s));
        }
        // These stubs replace the routines that the natives call and record their arguments. The
        // one at 0x02060000 answers 0x71 and is reached through the literal set after it.
        rig.stub(0x020887B4);
        rig.stub(0x0208827C);
        rig.stub(0x02084E78);
        rig.stub(0x02060000, {0x71});
        rig.lit(0x0208758C, 0x02060000);
        // The extra 4 bytes, here and in the saved block, make room for the guard word that
        // filled() writes past the range.
        anim = rig.var(0x02089D3C, 5652 + 4);
        anim_state = rig.var(0x02089D40, 24);
        saved = rig.alloc(5600 + 4);
        rig.lit(0x0208A238, 0x0214AB00).lit(0x0208A290, 0x1234);
        rig.lit(0x0208A280, saved);
        saved_head = rig.var(0x0208A284, 52);
        ids = rig.var(0x02087564, 8 * 21);
        values = rig.var(0x02087568, 172);
        rig.start();
        for (uint32_t k = 0; k < 21; ++k) rig.poke(ids + 8 * k, 100 + k);
        // This removes id 103 and makes 120 match twice. The lookup takes the first match, so 120
        // yields the value at 8 * 3 = 24 and not the one at 8 * 20 = 160.
        rig.poke(ids + 8 * 3, 120);  // a second entry for 120, after entry 3's own
        // Each value tells its own offset: 0x1000 + 152 belongs to entry 19, and 0x1000 + 168 is
        // the word after the 21 entries' values, returned when no id matches.
        for (uint32_t off = 0; off <= 168; off += 4) rig.poke(values + off, 0x1000 + off);
    }
};

// 0xFF over [addr, addr + n) and past its end.
std::vector<Poke> filled(uint32_t addr, uint32_t n) {
    std::vector<Poke> p;
    for (uint32_t i = 0; i < n + 4; i += 4) p.push_back({addr + i, 0xFFFFFFFF});
    return p;
}
std::vector<Poke> zeroed(uint32_t addr, uint32_t n) {
    std::vector<Poke> p;
    for (uint32_t i = 0; i < n; i += 4) p.push_back({addr + i, 0});
    return p;
}
// The left list is taken by value and extended, so the caller's own list stays as it was.
std::vector<Poke> operator+(std::vector<Poke> a, const std::vector<Poke>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Screen, Table) {
    struct Row {
        uint32_t addr;
        NativeCase c;
        // The stubs expected to run, in call order; an empty list means that none may run.
        std::vector<uint32_t> want_routines;
        bool literals = true;
    };
    Screens probe;
    const Screens& o = probe;
    const uint32_t s = o.s;
    // Without a readable literal the two getters use a structure at 0x0214FDE0, which puts field
    // 16 at 0x0214FDF0 and field 28 at 0x0214FDFC. Those rows store a different value in S, so the
    // result shows which structure was read. Beginning screen 0xFFFFFFFF writes no field and calls
    // no routine.
    const Row rows[] = {
        {0x02088298, {"begin a screen", words({5}), {{s + 4, 9}}, {{s, 5}, {s + 8, 1}, {s + 12, 1}}, 0,
                      rig_mem::stub_charge},
         {0x020887B4}},
        {0x02088298, {"begin nothing", words({0xFFFFFFFF}), {}, {}}, {}},
        {0x020885E4, {"next screen", {}, {{s + 4, 0x44}}, {}, 0x44}, {}},
        {0x020885F4, {"field 16 through the first literal", {}, {{s + 16, 0x16}}, {}, 0x16}, {}},
        {0x020885F4, {"field 16 without a literal", {}, {{s + 16, 0x16}, {0x0214FDF0, 0x99}}, {}, 0x99}, {}, false},
        {0x02088614, {"result", {}, {{s + 20, 0x20}}, {}, 0x20}, {}},
        {0x02088634, {"alternative result through the first literal", {}, {{s + 28, 0x28}}, {}, 0x28}, {}},
        {0x02088634, {"alternative result without a literal", {}, {{s + 28, 0x28}, {0x0214FDFC, 0x98}}, {}, 0x98},
         {}, false},
        {0x020886B4, {"field 8", words({8}), {}, {{s + 8, 8}}}, {}},
        {0x020886C4, {"field 12", words({12}), {}, {{s + 12, 12}}}, {}},
        {0x020886E8, {"field 32", words({32}), {}, {{s + 32, 32}}}, {}},
        {0x0208A1F0, {"entry argument", {}, {{s + 28, 0x1C}}, {}, 0x1C}, {}},
        {0x0208A200, {"entry argument set", words({0x1D}), {}, {{s + 28, 0x1D}}}, {}},
        {0x0208A230, {"the saved data's address", {}, {}, {}, 0x0214AB00}, {}},
        {0x0208A288, {"the saved data's size", {}, {}, {}, 0x1234}, {}},
        {0x02089CE0, {"clear the animation block", {}, filled(o.anim, 5652) + filled(o.anim_state, 20),
                      zeroed(o.anim, 5652) + std::vector<Poke>{{o.anim_state, 1}, {o.anim_state + 12, 0xFFFFFFFF},
                                                               {o.anim_state + 16, 0xFFFFFFFF},
                                                               {o.anim_state + 20, 0xFFFFFFFF}},
                      0, 2 * rig_mem::stub_charge},
         {0x0208827C, 0x02084E78}},
        {0x0208A23C, {"clear the saved block", {}, filled(o.saved, 5600) + filled(o.saved_head, 48),
                      zeroed(o.saved, 5600) + std::vector<Poke>{{o.saved_head + 40, 0}, {o.saved_head + 44, 0},
                                                                {o.saved_head + 48, 0}}},
         {}},
        {0x02087538, {"procedure of entry 0", words({100}), {}, {}, 0x1000}, {}},
        {0x02087538, {"procedure of entry 20", words({120}), {}, {}, 0x1000 + 24}, {}},
        {0x02087538, {"procedure of the last entry", words({119}), {}, {}, 0x1000 + 152}, {}},
        {0x02087538, {"no procedure", words({99}), {}, {}, 0x1000 + 168}, {}},
        {0x0208757C, {"clear an object", words({0x0230ABCD, 7}), {}, {}, 0x71, rig_mem::stub_charge}, {0x02060000}},
    };
    for (const Row& r : rows) {
        Screens fresh(r.literals);
        run_case(fresh.rig, r.addr, r.c);
        const auto calls = fresh.rig.stub_calls();
        // Fatal on a mismatch, because the loop after it indexes the expected list by the recorded
        // calls.
        ASSERT_EQ(calls.size(), r.want_routines.size()) << r.c.name;
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].routine, r.want_routines[i]) << r.c.name;
    }
}

TEST(Screen, ArgumentsPassedOn) {
    Screens o;
    o.rig.call(0x02088298, {7});
    // The caller's two 7s must not reach the stub, which gets the object followed by 0 and 0x29C.
    o.rig.call(0x0208757C, {0x0230ABCD, 7, 7});
    const auto calls = o.rig.stub_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[0], 7u);
    EXPECT_EQ(calls[1].args[0], 0x0230ABCDu);
    EXPECT_EQ(calls[1].args[1], 0u);
    EXPECT_EQ(calls[1].args[2], 0x29Cu);
}

TEST(Screen, AFirstLiteralOutsideTheImageFallsBack) {
    // The image ends right after the load, so its literal cannot be read; a routine past the image's end has
    // no literal either.
    ProgramMachine p;
    // The literal would be at 0x020885F4 + 8 + 0x100 = 0x020886FC.
    p.code(0x020885F4, "ldr r0, [pc, #0x100]\n");
    auto g = p.start();
    Machine& m = g->machine;
    m.ram.set_u32(0x0214FDF0, 0x5A);
    m.ram.set_u32(0x0214FDFC, 0x5B);
    std::vector<Arg> none;
    EXPECT_EQ(ext::call(m, *g->subsystems, 0x020885F4, none), 0x5Au);
    EXPECT_EQ(ext::call(m, *g->subsystems, 0x02088634, none), 0x5Bu);
}

}  // namespace
}  // namespace vl::test
