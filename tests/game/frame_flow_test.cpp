// Game::frame over a synthetic game with the flows: the main-state, screen and fade natives run for real,
// every other routine is a recording stub or answered by the host hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "flow/flow.hpp"
#include "game/game.hpp"
#include "support/flow_image.hpp"
#include "support/native_rig.hpp"

namespace vl::test {
namespace {

TEST(FrameWithFlows, TheTopLevelStateAdvancesFromTheGameLoadToTheTitle) {
    NativeRig rig;
    place_flow_constants(rig.image());

    // The main-state stack.
    const uint32_t depth = rig.alloc(4), states = rig.alloc(64), levels = rig.alloc(0x80);
    for (uint32_t lit : {0x0203DBB8u, 0x0203DBD0u, 0x0203DBE8u, 0x0203DC4Cu}) rig.lit(lit, depth);
    rig.lit(0x0203DBEC, states).lit(0x0203DC50, states).lit(0x0203DC54, levels);
    rig.lit(0x0203FB04, 0x77);  // the game load's overlay table argument
    // The fade record: level +0, step +4, mode +8, counter +12, delay +16 per channel of 20 bytes.
    const uint32_t fade = rig.alloc(40);
    rig.lit(0x02045504, fade).lit(0x02045500, 0x0400106C);
    for (uint32_t base : {0x02045244u, 0x02045298u})
        rig.lit(base, fade + 8).lit(base + 4, fade).lit(base + 8, fade + 4);
    rig.lit(0x02045304, fade + 8).lit(0x02045308, fade).lit(0x0204530C, fade + 4);
    rig.lit(0x02045310, fade + 12).lit(0x02045314, fade + 16).lit(0x02045344, fade + 8);
    // The save-data hook at the end of the boot passes calls nothing.
    rig.lit(0x0209435C, rig.alloc(8)).lit(0x02094360, 0);
    // The frame driver's own tests: everything may run, no reset, no capture follow-up.
    rig.returns(0x02043030, 0).returns(0x02045A68, 0).returns(0x02045A2C, 0);
    const uint32_t recorded[] = {0x0203FF24, 0x02093B48, 0x020634E4, 0x02093B74, 0x02093BA0, 0x02062E10,
                                 0x02041DE0, 0x0204AF34, 0x020EF978, 0x020EF9EC, 0x0203FF9C};
    for (uint32_t r : recorded) rig.stub(r);

    Game& game = rig.start();
    const auto flow = flow::Flow::open(rig.machine().rom);
    ASSERT_TRUE(flow) << flow.error().message;
    game.flow = *flow;
    // The overlay routines of the boot passes, the input context and the title answer through the hook.
    rig.hook().answers = {{0x02161528, 1}, {0x02161674, 0}, {0x0216168C, 0},
                          {0x021616A8, 0}, {0x020521E0, 1}, {0x0216A9A8, 0xFFFFFFFF}};

    auto main_state = [&] { return rig.peek(states); };
    auto top_state = [&] { return rig.peek(states + 8); };

    // Main state 0: the game load, which hands the frames to the flows.
    EXPECT_EQ(game.frame(), 0u);
    EXPECT_EQ(main_state(), 5u);
    // Both screens went white in one frame: the fade step of the same frame finished both channels.
    EXPECT_EQ(rig.peek(fade), 0x10000u);
    EXPECT_EQ(rig.peek(fade + 20), 0x10000u);
    EXPECT_EQ(rig.peek(fade + 8, 1), 3u);
    EXPECT_EQ(rig.peek(fade + 28, 1), 3u);
    EXPECT_EQ(rig.peek(0x0400006C, 2), 0x4010u);
    EXPECT_EQ(rig.peek(0x0400106C, 2), 0x4010u);
    const auto load_calls = rig.stub_calls();
    ASSERT_EQ(load_calls.size(), 6u);
    EXPECT_EQ(load_calls[0].routine, 0x0203FF24u);
    EXPECT_EQ(load_calls[0].args[0], 0x77u);
    EXPECT_EQ(load_calls[5].routine, 0x02062E10u);
    rig.clear_stub_calls();

    // Top state 0 moves on by two in one frame; the boot passes then run with the counter 0, 1 and 2, one
    // step per frame, and state 3 follows once they are done.
    std::vector<uint32_t> tops, boots;
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(game.frame(), 0u);
        EXPECT_EQ(rig.peek(depth), 0u) << "every step leaves the depth where it found it";
        EXPECT_EQ(main_state(), 5u);
        tops.push_back(top_state());
        boots.push_back(rig.peek(states + 12));
    }
    EXPECT_EQ(tops, (std::vector<uint32_t>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}));
    EXPECT_EQ(boots, (std::vector<uint32_t>{0, 1, 2, 3, 4, 3, 4, 3, 4, 5, 6, 6}));
    std::vector<uint32_t> passes;
    for (const HookCall& c : rig.hook().calls)
        if (c.address == 0x0216168C) passes.push_back(c.words.at(0));
    EXPECT_EQ(passes, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(rig.peek(flow_image::boot_counter), 2u);

    // State 3 goes to the title (10), which loads its overlay (11); the title's negative result ends the
    // flows: main state 2, and the top level keeps its state.
    game.frame();
    EXPECT_EQ(top_state(), 10u);
    game.frame();
    EXPECT_EQ(top_state(), 11u);
    game.frame();
    EXPECT_EQ(main_state(), 2u);
    EXPECT_EQ(top_state(), 11u);
    const uint64_t title_calls = std::count_if(rig.hook().calls.begin(), rig.hook().calls.end(),
                                               [](const HookCall& c) { return c.address == 0x0216A9A8; });
    game.frame();
    EXPECT_EQ(main_state(), 2u);
    EXPECT_EQ(std::count_if(rig.hook().calls.begin(), rig.hook().calls.end(),
                            [](const HookCall& c) { return c.address == 0x0216A9A8; }),
              int64_t(title_calls))
        << "main state 2 runs no flow";
    EXPECT_EQ(game.machine.frames, 17u);
    EXPECT_TRUE(game.machine.log.empty());
}

}  // namespace
}  // namespace vl::test
