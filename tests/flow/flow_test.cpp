/*
 * Drives Flow::frame and M::call against a ScriptedCx, which answers outside calls with scripted
 * words and logs calls, stores and the entry and exit of ports. A test plants states by depth,
 * makes one call, then compares the returned word and usually the log as well. A port shows up as
 * a "> name" and a "< name" line with its inner calls between them, so a changed order fails even
 * where the result stays the same.
 */
#include "flow/flow.hpp"

#include <gtest/gtest.h>

#include "flow/cx.hpp"
#include "flow/flow_fixture.hpp"
#include "support/scripted_cx.hpp"

namespace vl::flow {
namespace {

using namespace test_flow;
using test::ScriptedCx;

TEST(FlowFrame, OnlyTheStackCallsWhenTheStateIsNotZero) {
    const Flow f = flow();
    ScriptedCx cx;
    // The frame raises the depth from 0 to 1 before it reads its state, so slot 1 is the one it
    // sees.
    cx.states[1] = 3;
    EXPECT_EQ(f.frame(cx), 0u);
    EXPECT_EQ(cx.log, (Lines{"Main_IncStateDepth()", "Main_GetStateAtDepth()", "Main_DecStateDepth()"}));
    EXPECT_EQ(cx.depth, 0u);
}

TEST(FlowFrame, ANegativeTopRunResultAsksForMainState2) {
    // The words sit around the sign bit: 0x80000000 is the lowest int32 and 0x7FFFFFFF the
    // highest, so the first two rows count as negative and ask for main state 2. The value 0 also
    // leaves state 11 in place but gives 0, and 0x7FFFFFFF moves the state on to 30.
    const struct {
        uint32_t title;
        uint32_t want;
        uint32_t state;
    } cases[] = {{0xFFFFFFFF, 2, 11}, {0x80000000, 2, 11}, {0, 0, 11}, {0x7FFFFFFF, 0, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Flow f = flow();
        ScriptedCx cx;
        // Top_Run works one level below the frame, hence slot 2. Slot 1 stays unset and reads as
        // 0, which lets the frame enter Top_Run.
        cx.states[2] = 11;
        cx.answer(0x0216A9A8, {c.title});
        EXPECT_EQ(f.frame(cx), c.want);
        EXPECT_EQ(cx.state_at(2), c.state);
        EXPECT_EQ(cx.depth, 0u);
        EXPECT_EQ(cx.log[2], "> Top_Run()");
    }
}

TEST(FlowFrame, TheQuitStateShutsDownAndAsksForMainState2) {
    const Flow f = flow();
    ScriptedCx cx;
    cx.states[2] = 260;
    EXPECT_EQ(f.frame(cx), 2u);
    const Lines want = Lines{"Main_IncStateDepth()", "Main_GetStateAtDepth()", "> Top_Run()"} + head +
                       Lines{"Mod204af08_ShutdownGameSystems()"} + top_tail +
                       Lines{"< Top_Run = -1", "Main_DecStateDepth()"};
    EXPECT_EQ(cx.log, want);
}

TEST(MCall, PortedAddressesRunTheirPortOthersGoOut) {
    const Flow f = flow();
    {
        ScriptedCx cx;
        M m{f, cx};
        cx.answer(0x02095F38, {7});
        std::vector<ext::Arg> args = {ext::Arg::of(1), ext::Arg::of(2), ext::Arg::of(3)};
        EXPECT_EQ(m.call(0x02095F38, args), 7u);
        EXPECT_EQ(cx.log, (Lines{"Menu_RunOptionScreenState(1, 2, 3)"}));
    }
    {
        ScriptedCx cx;
        M m{f, cx};
        EXPECT_EQ(m.call(port::loop_b_init), 0u);  // yields nothing
        EXPECT_EQ(cx.log,
                  (Lines{"> SceneLoopB_Init()", "GfxRes_CallHookPtr()", "> Screen_Request(0, 2, -1)",
                         "store 0x21d0004 = 0", "store 0x21d0000 = 1", "> Screen_LoadOverlay(2)", "Overlay_Load(12)",
                         "GameHeap_LoadOverlayInfoAlt(12)", "< Screen_LoadOverlay", "store 0x21d000c = 2",
                         "store 0x21d0010 = -1", "store 0x21d001c = -1", "< Screen_Request", "store 0x21f4000 = 0",
                         "store 0x21f5000 = 0", "< SceneLoopB_Init"}));
    }
}

TEST(MCall, APortThatYieldsNothingGivesZeroThroughGameCxLeave) {
    // GameCx::leave is what the caller of a port sees; nothing becomes 0.
    struct Probe final : Cx {
        // Starts at 5 so that the std::nullopt checked at the end proves leave was called; an
        // empty start would pass without any call.
        std::optional<uint32_t> seen = 5;
        uint32_t external(uint32_t, std::span<ext::Arg>) override { return 0; }
        void enter(uint32_t, std::string_view, std::span<const ext::Arg>) override {}
        uint32_t leave(uint32_t, std::optional<uint32_t> r, std::span<const ext::Arg>) override {
            seen = r;
            return r.value_or(0);
        }
        uint32_t load(uint32_t, uint32_t) override { return 0; }
        void store(uint32_t, std::optional<uint32_t>, uint32_t) override {}
        bool pick(std::optional<bool> d, std::span<const Alternative>) override { return d.value_or(false); }
        void not_ported(std::string_view) override {}
    } probe;
    const Flow f = flow();
    M m{f, probe};
    std::vector<ext::Arg> args = {ext::Arg::of(4)};
    EXPECT_EQ(m.call(port::screen_transition, args), 0u);
    EXPECT_EQ(probe.seen, std::nullopt);
}

}  // namespace
}  // namespace vl::flow
