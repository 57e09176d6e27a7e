/*
 * Checks the state of a machine freshly built from a ROM, how charged units turn into ticks and
 * VBlank deadlines, and that the empty subsystem set refuses a call. The cases build a small game,
 * open its ROM through one helper and then work on the machine's public fields directly. The
 * charging table has to set those fields first, because charge() works from the stored ticks,
 * rest, deadline and interrupt depth.
 */
#include "machine/machine.hpp"

#include <gtest/gtest.h>

#include "support/game_fixture.hpp"
#include "support/game_folder.hpp"

namespace vl {
namespace {

using test::GameFolder;
using test::SmallGame;

Machine machine_of(const GameFolder& g) {
    auto rom = Rom::open(g.content());
    EXPECT_TRUE(rom) << rom.error().message;
    return Machine(std::move(*rom));
}

TEST(Machine, StartValues) {
    const SmallGame g;
    const Machine m = machine_of(g);
    EXPECT_EQ(m.ticks, 0u);
    EXPECT_EQ(m.next_vblank, 8753u);
    EXPECT_EQ(m.fine, 0u);
    EXPECT_EQ(m.nested_sp, 0x027E3778u);
    EXPECT_EQ(m.budget, 4'000'000'000ull);
    // A new save is 0x80000 bytes (512 KiB) of 0xFF, and filling it that way does not count as a
    // change to be saved.
    EXPECT_EQ(m.save, std::vector<uint8_t>(0x80000, 0xFF));
    EXPECT_FALSE(m.save_dirty);
    EXPECT_EQ(m.rtc, (std::array<uint32_t, 7>{0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(m.chip_id, 0u);
    EXPECT_EQ(m.irq_depth, 0u);
    EXPECT_EQ(m.native_depth, 0u);
    EXPECT_EQ(m.frames, 0u);
    EXPECT_EQ(m.capture, 0u);
    EXPECT_FALSE(m.stop_at);
    EXPECT_FALSE(m.r1_override);
    EXPECT_FALSE(m.os_tick_base);
    EXPECT_FALSE(m.asleep);
    EXPECT_TRUE(m.log.empty() && m.notes.empty() && m.call_chain.empty() && m.loaded_overlays.empty());
    EXPECT_TRUE(m.snd7.queue.empty());
    EXPECT_FALSE(m.mic.wanted);
    // The program image is loaded into RAM and stays readable through lit.
    EXPECT_EQ(m.ram.u32(0x02000010), 0x0203DAF4u);
    EXPECT_EQ(m.lit(0x02000010), 0x0203DAF4u);
    EXPECT_THROW(m.lit(0x02040000), BrokenInvariant);  // past the last start-up stub
}

TEST(Machine, Charge) {
    struct Case {
        const char* name;
        uint64_t ticks, fine, next_vblank;
        uint32_t irq_depth;
        uint64_t n;
        uint64_t want_ticks, want_fine, want_next;
    };
    // 85 units make one tick: a rest of 5 plus 262 charged is 267, so 3 ticks pass and 12 stays in
    // fine. A deadline that has been reached moves on by one period of 8753 per call, even when
    // ticks (20000) is already past the new one, and it does not move while irq_depth is non-zero.
    const Case cases[] = {
        {"84 stay fine", 0, 0, 8753, 0, 84, 0, 84, 8753},
        {"one more makes a tick", 0, 84, 8753, 0, 1, 1, 0, 8753},
        {"whole ticks and a rest", 10, 5, 8753, 0, 85 * 3 + 7, 13, 12, 8753},
        {"reaching the VBlank moves it", 8752, 0, 8753, 0, 85, 8753, 0, 17506},
        {"two VBlanks away moves it once", 0, 0, 8753, 0, 85 * 20000, 20000, 0, 17506},
        {"inside interrupt delivery it stays", 8752, 0, 8753, 1, 85 * 10, 8762, 0, 8753},
        {"nothing charged still catches up", 9000, 0, 8753, 0, 0, 9000, 0, 17506},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmallGame g;
        Machine m = machine_of(g);
        m.ticks = c.ticks;
        m.fine = c.fine;
        m.next_vblank = c.next_vblank;
        m.irq_depth = c.irq_depth;
        charge(m, c.n);
        EXPECT_EQ(m.ticks, c.want_ticks);
        EXPECT_EQ(m.fine, c.want_fine);
        EXPECT_EQ(m.next_vblank, c.want_next);
    }
}

TEST(Subsystems, NoSubsystemsDeclines) {
    const SmallGame g;
    Machine m = machine_of(g);
    NoSubsystems none;
    std::vector<ext::Arg> args = {ext::Arg::of(5)};
    // A refusal is reported as false, not as an exception.
    EXPECT_FALSE(none.call(m, 0x02001000, "Scene_Run", args));
}

}  // namespace
}  // namespace vl
