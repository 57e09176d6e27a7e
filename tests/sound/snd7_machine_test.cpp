#include <gtest/gtest.h>

#include "machine/machine.hpp"
#include "machine/sdk.hpp"
#include "sound/snd7.hpp"
#include "support/game_fixture.hpp"
#include "support/sound_data.hpp"

namespace vl {
namespace {

constexpr uint32_t kCallback = 0x02001000;
constexpr uint32_t kSeen = 0x02200000;
constexpr uint32_t kList = 0x02300000;

// The game's tag-7 callback, interpreted: it keeps its three arguments and counts its calls.
test::ImageBuilder callback_image() {
    test::ImageBuilder image(0x02000000, 0x1100);
    image.code(kCallback,
               "mov r3, #0x02200000\n"
               "str r0, [r3]\n"
               "str r1, [r3, #4]\n"
               "str r2, [r3, #8]\n"
               "ldr r0, [r3, #12]\n"
               "add r0, r0, #1\n"
               "str r0, [r3, #12]\n"
               "bx lr\n");
    return image;
}

TEST(Snd7Machine, AlarmsCallTheRegisteredCallbackThroughTheGame) {
    test::GameFixture fx(callback_image());
    Machine& m = fx.machine();
    auto put = [&](const std::vector<test::Command>& cmds) {
        // The command list is written into the machine's own memory.
        for (size_t i = 0; i < cmds.size(); ++i) {
            const uint32_t at = uint32_t(kList + 24 * i);
            m.ram.write(at, i + 1 < cmds.size() ? at + 24 : 0, 4);
            m.ram.write(at + 4, cmds[i].id, 4);
            for (uint32_t j = 0; j < 4; ++j) m.ram.write(at + 8 + 4 * j, cmds[i].args[j], 4);
        }
        m.snd7.queue.push_back(kList);
        m.snd7.process(m);
    };
    render_to(m, m.ticks);
    put({{18, {4, 20, 0, 0x33}}, {12, {0, 0, 1u << 4}}});
    m.ticks += 20;
    m.snd7.advance(m, *fx.game.subsystems);
    EXPECT_EQ(m.ram.read(kSeen + 12, 4), 0u);  // no callback registered: nothing called
    EXPECT_FALSE(m.snd7.alarms[4].enabled);

    m.fifo_callbacks[7] = kCallback;
    put({{12, {0, 0, 1u << 4}}});
    m.ticks += 25;
    m.snd7.advance(m, *fx.game.subsystems);
    EXPECT_EQ(m.ram.read(kSeen + 12, 4), 1u);
    EXPECT_EQ(m.ram.read(kSeen, 4), 7u);
    EXPECT_EQ(m.ram.read(kSeen + 4, 4), 4u | (0x33u << 8));
    EXPECT_EQ(m.ram.read(kSeen + 8, 4), 0u);
    EXPECT_EQ(*m.snd7.last_rendered_tick, m.ticks);
}

// The FIFO's sound tag reaches the real driver: the output is brought to the current tick, then the list runs.
TEST(Snd7Machine, TheFifoSoundTagRunsTheCommandList) {
    test::GameFixture fx(callback_image());
    Machine& m = fx.machine();
    m.ram.write(kList, 0, 4);
    m.ram.write(kList + 4, 18, 4);  // alarm 4, due in 20 ticks, argument 0x33
    for (uint32_t j = 0; j < 4; ++j) m.ram.write(kList + 8 + 4 * j, std::array<uint32_t, 4>{4, 20, 0, 0x33}[j], 4);
    m.ticks = 500;
    std::array<ext::Arg, 2> args{ext::Arg::of(7), ext::Arg::of(kList)};
    sdk::pxi_send(m, *fx.game.subsystems, args);
    EXPECT_TRUE(m.snd7.queue.empty());
    EXPECT_EQ(m.snd7.last_rendered_tick, std::optional<uint64_t>(500));
    EXPECT_EQ(m.snd7.command_counters[18], 1u);
}

}  // namespace
}  // namespace vl
