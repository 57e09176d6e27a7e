/*
 * Drives the screen state machine through scripted memory and checks the exact log of stores and
 * calls it makes. A test builds a ScriptedCx, pokes the words of the screen structure, scripts
 * answers for calls by address, and runs a port through M. A request writes the structure and sets
 * state 1. Screen_Run then takes one step per call, from set-up (1) through load (2) and begin (3)
 * to running (5), and leaves by next screen (6), finished (7) or alternative result (8). Log lines
 * are compared in order, so moving a store past a call fails a test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "flow/flow.hpp"
#include "flow/flow_fixture.hpp"
#include "support/scripted_cx.hpp"

namespace vl::flow {
namespace {

using namespace test_flow;
using test::ScriptedCx;

// Base of the structure at 0x21d0000. The tests poke it by offset: 0 is the state, 4 the kind, 12
// the screen id, 20 the result, 24 the alternative result and 32 the object address. The logs show
// the same words in hex, so offset 32 appears as 0x21d0020.
constexpr uint32_t r = screen_struct;

TEST(ScreenRequest, StoresTheRequestAndLoadsTheScreensOverlay) {
    struct Case {
        const char* name;
        // Arg::zero() is an argument without a word. The kind 1 row passes it third, and the store
        // to 0x21d001c is then logged as absent, not as 0.
        std::vector<ext::Arg> args;
        Lines want;
    };
    // The rows share the first two stores, the kind and then state 1; the rest depends on the
    // kind. Screen 0 leads to overlay 11, while screen 21 passes through Screen_LoadOverlay
    // without a load and must still have its id stored. Kind 1 writes -1 as the id although the
    // request passes 7.
    const Case cases[] = {
        {"kind 0 with an overlay",
         {ext::Arg::of(0), ext::Arg::of(0), ext::Arg::of(5)},
         {"store 0x21d0004 = 0", "store 0x21d0000 = 1", "> Screen_LoadOverlay(0)", "Overlay_Load(11)",
          "GameHeap_LoadOverlayInfoAlt(11)", "< Screen_LoadOverlay", "store 0x21d000c = 0", "store 0x21d0010 = -1",
          "store 0x21d001c = 5"}},
        {"kind 0 for screen 21 stores the id but loads nothing",
         {ext::Arg::of(0), ext::Arg::of(21), ext::Arg::of(5)},
         {"store 0x21d0004 = 0", "store 0x21d0000 = 1", "> Screen_LoadOverlay(21)", "< Screen_LoadOverlay",
          "store 0x21d000c = 21", "store 0x21d0010 = -1", "store 0x21d001c = 5"}},
        {"kind 1 clears the screen id; an argument that is no word is not written",
         {ext::Arg::of(1), ext::Arg::of(7), ext::Arg::zero()},
         {"store 0x21d0004 = 1", "store 0x21d0000 = 1", "store 0x21d000c = -1", "store 0x21d0010 = -1",
          "store 0x21d001c absent"}},
        {"an unknown kind only sets the state",
         {ext::Arg::of(3), ext::Arg::of(7), ext::Arg::of(5)},
         {"store 0x21d0004 = 3", "store 0x21d0000 = 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Flow f = flow();
        ScriptedCx cx;
        M m{f, cx};
        auto args = c.args;
        m.call(port::screen_request, args);
        // The entry line is built from the arguments the port was given, so a row lists only what
        // happens between entry and exit.
        const Lines want = Lines{"> Screen_Request(" + test::describe(args[0]) + ", " + test::describe(args[1]) + ", " +
                                 test::describe(args[2]) + ")"} +
                           c.want + Lines{"< Screen_Request"};
        EXPECT_EQ(cx.log, want);
    }
}

TEST(ScreenRun, SetUpSetsTheDisplayModeOfTheScreen) {
    struct Case {
        const char* name;
        uint32_t kind, id;
    };
    // Display control starts with the window enables and bits outside K1 set.
    const uint32_t main0 = 0x0000E700, sub0 = 0x0000E300;
    // For kind 0 the id matters twice: 0 skips the display switch-on, and the id selects the mode
    // bits. Kind 1 looks up no mode and creates no object, so its id 3 leaves no trace in the
    // expected log.
    const Case cases[] = {
        {"screen 10: 0x10 for both", 0, 10},
        {"screen 5: 0x10 for the sub engine only", 0, 5},
        {"screen 0 skips the display switch-on", 0, 0},
        {"kind 1", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Flow f = flow();
        ScriptedCx cx;
        M m{f, cx};
        // State 1 makes the call do the set-up step alone. It ends in state 2, and loading waits
        // for the next call.
        cx.poke(r, 1);
        cx.poke(r + 4, c.kind);
        cx.poke(r + 12, c.id);
        cx.poke(0x04000000, main0);
        cx.poke(0x04001000, sub0);
        // The 16-bit registers start with all bits set, so the results show what is cleared:
        // 0xFFFF becomes 0xFFC0 when the low six bits go, and 0xC0FF when bits 8 to 13 go.
        cx.poke(0x0400004A, 0xFFFF, 2);
        cx.poke(k2, 0xFFFF, 2);
        cx.poke(0x04000048, 0xFFFF, 2);
        cx.poke(k2 - 2, 0xFFFF, 2);
        // This call hands back the object address. It is stored at r + 32 before
        // Screen_ClearObject gets it, and the later states find the object there.
        cx.answer(0x0203FDA8, {0x02250000});
        EXPECT_EQ(m.port(port::screen_run), none);
        EXPECT_EQ(cx.peek(r), 2u);
        EXPECT_EQ(cx.peek(0x0400004A, 2), 0xFFC0u);
        EXPECT_EQ(cx.peek(k2, 2), 0xFFC0u);
        EXPECT_EQ(cx.peek(0x04000048, 2), 0xC0FFu);
        EXPECT_EQ(cx.peek(k2 - 2, 2), 0xC0FFu);
        // Common to both kinds. The display control words lose bits 13 to 15: 0xE700 becomes
        // 0x0700 (1792) and 0xE300 becomes 0x0300 (768).
        const Lines prologue = {"> Screen_Run()",
                                "GfxRes_CallHookPtr()",
                                "store 0x4000000 = 1792",
                                "store 0x4001000 = 768",
                                "store16 0x400004a = 65472",
                                "store16 0x400106c = 65472",
                                "store16 0x4000048 = 49407",
                                "store16 0x400106a = 49407",
                                "G2x_SetBlendAlpha_(0x4000050, 0, 0, 0)",
                                "G2x_SetBlendAlpha_(0x4001072, 0, 0, 0)"};
        Lines body;
        if (c.kind == 1) {
            body = {"GX_DispOn()", "store 0x4001000 = 0x10300", "Gfx_ApplyDefaultBanksAndInitVramMgrs()",
                    "store 0x4000000 = 6144"};
        } else {
            if (c.id != 0)
                body = {"GX_DispOn()",
                        "store 0x4001000 = 0x10300",
                        "Ui_SetFlagsOfs4_0_1()",
                        "Gfx_Apply2dOnlyBanksAndInitVramMgrs()",
                        "store 0x4000000 = 7936",
                        "store 0x4001000 = 0x11f00",
                        "0x2084ed4()"};
            // The value each register holds before the mode is written. Screen 0 skips the
            // switch-on, so it still has what the prologue stored.
            const uint32_t main_before = c.id != 0 ? 0x1F00 : 0x0700;
            const uint32_t sub_before = c.id != 0 ? 0x11F00 : 0x0300;
            // Bits 8 to 15 are cleared before the mode is or-ed in. For screen 5 the main word
            // goes from 0x1F00 to 0 to 0x200010, and the sub word from 0x11F00 to 0x10000 to
            // 0x10010.
            const uint32_t main_after = (main_before & 0xFFFF00FF) | screens::main_mode(c.id);
            const uint32_t sub_after = (sub_before & 0xFFFF00FF) | screens::sub_mode(c.id);
            body = body + Lines{fmt::format("store 0x4000000 = {}", test::describe(ext::Arg::of(main_after))),
                                fmt::format("store 0x4001000 = {}", test::describe(ext::Arg::of(sub_after))),
                                "0x203fda8(668)", "store 0x21d0020 = 0x2250000", "Screen_ClearObject(0x2250000)"};
        }
        const Lines want = prologue + body + Lines{"store 0x21d0000 = 2", "< Screen_Run = -1"};
        EXPECT_EQ(cx.log, want);
    }
    // The table computes its expected values with main_mode and sub_mode themselves, so a wrong
    // mode would go unnoticed there. These literals pin the values: on the main engine 5 and 20
    // carry the extra 0x200000, while 10 and 21 do not.
    EXPECT_EQ(screens::main_mode(10), 0x10u);
    EXPECT_EQ(screens::sub_mode(10), 0x10u);
    EXPECT_EQ(screens::main_mode(5), 0x200010u);
    EXPECT_EQ(screens::sub_mode(5), 0x10u);
    EXPECT_EQ(screens::main_mode(20), 0x200010u);
    EXPECT_EQ(screens::main_mode(21), 0x10u);
    EXPECT_EQ(screens::sub_mode(0), 0x10u);
}

TEST(ScreenRun, LoadBeginAndRun) {
    const uint32_t object = 0x02250000;
    struct Case {
        const char* name;
        uint32_t state, kind;
        uint32_t table_11c, flag_298, run_current;
        Lines want;
        uint32_t want_state;
    };
    // Each row is a single Screen_Run call. In state 5 the answer of Screen_RunCurrent decides the
    // way out: 0 stays, 3 goes to 6, 4 to 7 and 5 to 8. Bg_DispatchState still runs after the
    // transition in that same call. State 6 returns to 1, so the new screen goes through set-up
    // again.
    const Case cases[] = {
        {"load, the object's resource table 0 falls back to K4",
         2,
         0,
         0,
         0,
         0,
         {"ResTable_Open(1, 30)", "Screen_ProcedureTable(17)", "Screen_LoadLayout(0x2250000, 0)",
          "ResTable_Open(1, 31)", "Screen_InitializeBgs()", "Screen_LoadSprites()", "ResTable_Open(1, 31)",
          "store 0x21d0000 = 3"},
         3},
        {"load of kind 1 loads nothing", 2, 1, 0, 0, 0, {"store 0x21d0000 = 3"}, 3},
        {"begin with a background state and sprites",
         3,
         0,
         9,
         1,
         0,
         {"Screen_Begin(17)", "Bg_SelectState(2, 1)", "ResTable_Open(1, 9)", "Screen_DrawSprites()",
          "ResTable_Open(1, 31)", "store 0x21d0000 = 5"},
         5},
        {"begin of kind 2",
         3,
         2,
         9,
         1,
         0,
         {"Bg_SelectState(2, 0)", "Gfx_SetBgVisibleFlag(1, 0, 0)", "store 0x21d0000 = 5"},
         5},
        {"state 4 goes on to 5", 4, 0, 0, 0, 0, {"store 0x21d0000 = 5"}, 5},
        {"run, no transition",
         5,
         0,
         0,
         0,
         0,
         {"Screen_RunCurrent()", "> Screen_Transition(0)", "< Screen_Transition", "Bg_DispatchState()"},
         5},
        {"run of kind 1 does not ask the screen", 5, 1, 0, 0, 0, {"Bg_DispatchState()"}, 5},
        {"run, next screen",
         5,
         0,
         0,
         0,
         3,
         {"Screen_RunCurrent()", "> Screen_Transition(3)", "> Screen_UnloadOverlay(17)", "< Screen_UnloadOverlay",
          "store 0x21d0000 = 6", "Screen_GetNext()", "store 0x21d000c = 0", "> Screen_LoadOverlay(0)",
          "Overlay_Load(11)", "GameHeap_LoadOverlayInfoAlt(11)", "< Screen_LoadOverlay", "< Screen_Transition",
          "Bg_DispatchState()"},
         6},
        {"run, finished",
         5,
         0,
         0,
         0,
         4,
         {"Screen_RunCurrent()", "> Screen_Transition(4)", "> Screen_UnloadOverlay(17)", "< Screen_UnloadOverlay",
          "store 0x21d0000 = 7", "store 0x21d000c = -1", "Screen_GetResult()", "store 0x21d0014 = 0",
          "< Screen_Transition", "Bg_DispatchState()"},
         7},
        {"run, alternative result",
         5,
         0,
         0,
         0,
         5,
         {"Screen_RunCurrent()", "> Screen_Transition(5)", "Screen_GetAltResult()", "store 0x21d0018 = 0",
          "store 0x21d0000 = 8", "< Screen_Transition", "Bg_DispatchState()"},
         8},
        {"next screen restarts",
         6,
         0,
         0,
         0,
         0,
         {"Screen_RestartSprites()", "Bg_AdvanceGfxSequence()", "store 0x21d0024 = 0", "BgLoad_CallHookPtr()",
          "store 0x21d0000 = 1"},
         1},
        {"idle", 0, 0, 0, 0, 0, {}, 0},
        {"an unknown state", 9, 0, 0, 0, 0, {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Flow f = flow();
        ScriptedCx cx;
        M m{f, cx};
        cx.poke(r, c.state);
        cx.poke(r + 4, c.kind);
        // For id 17 Screen_UnloadOverlay logs only its entry and exit. The next-screen row then
        // loads for id 0, because the unanswered Screen_GetNext gives 0.
        cx.poke(r + 12, 17);
        cx.poke(r + 32, object);
        cx.poke(object + 0x11C, c.table_11c);
        cx.poke(object + 0x298, c.flag_298);
        // The answer of Screen_RunCurrent, which is handed to Screen_Transition. Only the rows
        // with state 5 and kind 0 ask for it.
        cx.answer(0x020882E0, {c.run_current});
        EXPECT_EQ(m.port(port::screen_run), none);
        EXPECT_EQ(cx.log, Lines{"> Screen_Run()"} + c.want + Lines{"< Screen_Run = -1"});
        EXPECT_EQ(cx.peek(r), c.want_state);
    }
}

TEST(ScreenRun, FinishedAndAlternativeResultsAreYieldedOnce) {
    const Flow f = flow();
    ScriptedCx cx;
    M m{f, cx};
    // Finished: the result, then idle.
    cx.poke(r, 7);
    cx.poke(r + 20, 4);
    // Finishing also rewrites the display control: clearing bits 8 to 15 of 0x1E703 leaves
    // 0x10003, and or-ing in 0x200010 gives the expected 0x210013.
    cx.poke(0x04000000, 0x0001E703);
    EXPECT_EQ(m.port(port::screen_run), 4u);
    EXPECT_EQ(cx.log,
              (Lines{"> Screen_Run()", "Screen_RestartSprites()", "Bg_AdvanceGfxSequence()", "store 0x21d0024 = 0",
                     "BgLoad_CallHookPtr()", "store 0x21d0000 = 0", "store 0x4000000 = 0x210013", "< Screen_Run = 4"}));
    // The result word is not cleared in the log above; the move to state 0 is what keeps the 4
    // from being yielded again.
    EXPECT_EQ(m.port(port::screen_run), none);
    // Alternative result: yielded, and the screen runs on.
    cx.poke(r, 8);
    cx.poke(r + 24, 12);
    EXPECT_EQ(m.port(port::screen_run), 12u);
    // Back in state 5, so the next call runs the same screen. No shut-down happens on this path.
    EXPECT_EQ(cx.peek(r), 5u);
}

TEST(ScreenOverlays, ReleaseUsesTheUnloadTable) {
    const Flow f = flow();
    // Only id 0 unloads something here. 0xFFFFFFFF is the -1 that a kind 1 request or a finished
    // screen leaves as the id, so it has to pass through without touching an overlay.
    for (const auto& [id, want] :
         std::vector<std::pair<uint32_t, Lines>>{{0, {"Overlay_Unload(-1)", "GameHeap_LoadOverlayInfo(31)"}},
                                                 {1, {}},
                                                 {3, {}},  // past the table
                                                 {0xFFFFFFFF, {}}}) {
        SCOPED_TRACE(id);
        ScriptedCx cx;
        M m{f, cx};
        m.port(port::screen_unload_overlay, {id});
        const Lines all = Lines{"> Screen_UnloadOverlay(" + test::describe(ext::Arg::of(id)) + ")"} + want +
                          Lines{"< Screen_UnloadOverlay"};
        EXPECT_EQ(cx.log, all);
    }
}

}  // namespace
}  // namespace vl::flow
