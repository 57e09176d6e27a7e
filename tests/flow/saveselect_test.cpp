/*
 * Runs single steps of the SaveSelect state machine and of its two scene loops, and compares what
 * they did with a written log. A row names a start state, a script for the answers and memory
 * words, and the calls expected between entry and exit. The check function plants the state at
 * depth 1, runs the step and then tests the result, the log, the new state and the depth. Since a
 * step depends just on that state and the scripted words, rows share nothing and can be reordered.
 * Helpers at the top build the sequences that many states have in common.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "flow/flow.hpp"
#include "flow/flow_fixture.hpp"
#include "support/scripted_cx.hpp"

namespace vl::flow {
namespace {

using namespace test_flow;
using test::ScriptedCx;

// The body holds just the lines between the two head calls and the closing Main_DecStateDepth,
// which check adds itself. A row that gives no result expects 0, and an empty script leaves the
// answers at their defaults.
struct Case {
    const char* name;
    uint32_t state;
    std::function<void(ScriptedCx&)> script;
    Lines body;
    uint32_t want_state;
    uint32_t want_result = 0;
};

// One step of `run` (SaveSelect_Run, SceneLoopA_Run or SceneLoopB_Run) from `state` at depth 1.
void check(const Flow& f, const Case& c, uint32_t (*run)(M&) = saveselect::run) {
    SCOPED_TRACE(c.name);
    ScriptedCx cx;
    cx.states[1] = c.state;
    // Rows with {} as script hold an empty std::function, and calling one throws
    // std::bad_function_call.
    if (c.script) c.script(cx);
    M m{f, cx};
    EXPECT_EQ(run(m), c.want_result);
    const Lines want = head + c.body + Lines{"Main_DecStateDepth()"};
    // The whole log is compared, so an extra call, a missing one or a swapped pair fails the row.
    EXPECT_EQ(cx.log, want);
    EXPECT_EQ(cx.state_at(1), c.want_state);
    EXPECT_EQ(cx.depth, 0u);
}

// Puts the screen struct in the condition where Screen_Run finishes: with 8 in the first word it
// stores 5 there and returns the word at offset 24, as the lines from screen_run show. The value
// none comes back as -1, meaning that the menu is still running.
void screen_yields(ScriptedCx& cx, uint32_t r) {
    cx.poke(screen_struct, 8);
    cx.poke(screen_struct + 24, r);
}
Lines screen_run(const std::string& r) { return {"> Screen_Run()", "store 0x21d0000 = 5", "< Screen_Run = " + r}; }
// Leaving for screen 0 is a request with x as its argument followed by state 0. The argument is
// what tells the ways back apart, for instance "1" after state 201 and "3" after state 141.
Lines back(const std::string& x) { return request(0, x) + Lines{"Main_SetState(0)"}; }
Lines reset_back(const std::string& x) { return Lines{"Display_ResetBgAndVram()"} + back(x); }
// Both queries show up when neither fade is active. If the first one answers 1, the second is not
// asked, so rows for a running fade expect one line and an unchanged state.
const Lines fades = {"ScreenFade_IsActive(1)", "ScreenFade_IsActive(2)"};
const Lines white = {"ScreenFade_ToWhite(1, 30)", "ScreenFade_ToWhite(2, 30)"};
// States such as 280 and 540 write both display words during the handover, while 180, 300 and 440
// write just the second one, which is why there are two lists.
const Lines overlay_handover = {"SaveSelect_Shutdown()", "Display_SetLcdScreenSwap(2)", "store 0x4000000 = 0x10000",
                                "store 0x4001000 = 0x10000"};
const Lines sub_handover = {"SaveSelect_Shutdown()", "Display_SetLcdScreenSwap(2)", "store 0x4001000 = 0x10000"};

std::function<void(ScriptedCx&)> answers(uint32_t addr, uint32_t v) {
    // The captures are by value because the lambda is stored in a Case and runs after this
    // function has returned.
    return [=](ScriptedCx& cx) { cx.answer(addr, {v}); };
}

TEST(SaveSelectRun, MenuAndItsResults) {
    const Flow f = flow();
    auto menu = [](uint32_t r) { return [r](ScriptedCx& cx) { screen_yields(cx, r); }; };
    // State 40 shows the menu, and its result picks the next state: 0 leads to 60, 1 to 80, 9 to
    // 260 and 22 to 540, these with a white fade, while 6 and 7 go to 180 and 200 without one.
    // Result 23 and a running menu stay at 40. Rows for 61 and 221 plant a state in slot 2 because
    // the nested scene loop runs one level deeper: 50 there makes loop A return 1 and leads back
    // to screen 0, while 60 makes it return 2 and leads to 320.
    const Case cases[] = {
        {"0 with flag 0x1000000 goes to the sprite scene",
         0,
         answers(0x02053680, 1),
         {"GameFlags_Test(0x1000000, 0)", "Main_SetState(61)"},
         61},
        {"0 with a save",
         0,
         answers(0x02074470, 1),
         {"GameFlags_Test(0x1000000, 0)", "SaveSelect_Init()", "Main_SetState(40)",
          "SaveSelect_RefreshNewestSlotDisplay()"},
         40},
        {"0 without a save", 0, {}, {"GameFlags_Test(0x1000000, 0)", "SaveSelect_Init()", "Main_SetState(340)"}, 340},
        {"20", 20, {}, {"Main_SetState(40)"}, 40},
        {"40, result 0", 40, menu(0), screen_run("0") + white + Lines{"Main_SetState(60)"}, 60},
        {"40, result 9 backs out", 40, menu(9),
         screen_run("9") + white +
             Lines{"Main_SetState(260)", "UiFlow_ThunkTertiary(0)", "SaveSelect_TickWaitCounter()"},
         260},
        {"40, result 1", 40, menu(1), screen_run("1") + white + Lines{"Main_SetState(80)", "UiFlow_ThunkTertiary(0)"},
         80},
        {"40, result 6 without fades", 40, menu(6),
         screen_run("6") + Lines{"Main_SetState(180)", "UiFlow_ThunkTertiary(0)"}, 180},
        {"40, result 7 without fades", 40, menu(7),
         screen_run("7") + Lines{"Main_SetState(200)", "UiFlow_ThunkTertiary(0)"}, 200},
        {"40, result 22", 40, menu(22),
         screen_run("22") + white + Lines{"Main_SetState(540)", "UiFlow_ThunkTertiary(0)"}, 540},
        {"40, result 23", 40, menu(23), screen_run("23"), 40},
        {"40 while the menu runs", 40, menu(none), screen_run("-1"), 40},
        {"60 after the fades", 60, {}, fades + Lines{"SaveSelect_Shutdown()", "Main_AdvanceStateSequence()"}, 61},
        {"220 during a fade", 220, answers(0x02045318, 1), {"ScreenFade_IsActive(1)"}, 220},
        {"61, the loop ends with 1", 61, [](ScriptedCx& cx) { cx.states[2] = 50; },
         Lines{"> SceneLoopA_Run()", "Main_IncStateDepth()", "Main_GetStateAtDepth()", "SceneLoop_NopCallbackA()",
               "Main_SetState(0)", "Main_DecStateDepth()", "< SceneLoopA_Run = 1"} +
             reset_back("0"),
         0},
        {"61, the loop ends with 2",
         61,
         [](ScriptedCx& cx) { cx.states[2] = 60; },
         {"> SceneLoopA_Run()", "Main_IncStateDepth()", "Main_GetStateAtDepth()", "SceneLoop_NopCallbackA()",
          "Main_SetState(0)", "Main_DecStateDepth()", "< SceneLoopA_Run = 2", "Main_SetState(320)"},
         320},
        {"141", 141, answers(0x020B93E0, 1), Lines{"SelectScreen_Update()"} + reset_back("3"), 0},
        {"161 while it runs", 161, answers(0x020A674C, 2), {"MainScene_RunStateMachine()"}, 161},
        {"180", 180, {}, sub_handover + request(16, "-1") + Lines{"Main_AdvanceStateSequence()"}, 181},
        {"201", 201, menu(2), screen_run("2") + reset_back("1"), 0},
        {"221", 221, [](ScriptedCx& cx) { cx.states[2] = 50; },
         Lines{"> SceneLoopB_Run()", "Main_IncStateDepth()", "Main_GetStateAtDepth()", "SceneLoop_NopCallbackB()",
               "Main_SetState(0)", "Main_DecStateDepth()", "< SceneLoopB_Run = 1"} +
             reset_back("1"),
         0},
        {"240", 240, {}, fades + Lines{"Main_SetState(320)"}, 320},
        {"260 backs out once the fades end",
         260,
         {},
         fades + Lines{"SaveSelect_Shutdown()", "Main_SetState(0)"},
         0,
         none},
        {"260 during a fade", 260, answers(0x02045318, 1), {"ScreenFade_IsActive(1)"}, 260},
        {"280",
         280,
         {},
         overlay_handover + Lines{"Main_AdvanceStateSequence()", "Overlay_Load(85)", "GameHeap_LoadOverlayInfoAlt(85)"},
         281},
        {"300", 300, {}, sub_handover + request(13, "-1") + Lines{"Main_AdvanceStateSequence()"}, 301},
        {"320 leaves", 320, {}, {"Main_SetState(0)"}, 0, 1},
        {"360 waits", 360, {}, {}, 360},
        {"80",
         80,
         {},
         {"SaveSelect_Shutdown()", "Overlay_Load(84)", "GameHeap_LoadOverlayInfoAlt(84)", "0x21708ac(0)",
          "Main_AdvanceStateSequence()"},
         81},
        {"440",
         440,
         {},
         sub_handover + Lines{"GfxRes_CallHookPtr()", "Overlay_Load(89)", "GameHeap_LoadOverlayInfoAlt(89)",
                              "0x216cfc4()", "Main_AdvanceStateSequence()"},
         441},
        {"441 with a result",
         441,
         answers(0x0216CFDC, 3),
         {"0x216cfdc()", "0x216cff0(3)", "Overlay_Unload(-1)", "GameHeap_LoadOverlayInfo(89)", "BgLoad_CallHookPtr()",
          "Main_AdvanceStateSequence()"},
         442},
        {"442", 442, {}, reset_back("1"), 0},
        {"520", 520, {}, fades + Lines{"SaveSelect_Shutdown()", "Main_SetState(620)"}, 620},
        {"S2", 600, answers(0x0216B3F8, 1),
         Lines{"0x216b3f8()", "Overlay_Unload(-1)", "GameHeap_LoadOverlayInfo(85)"} + reset_back("3"), 0},
        {"S2+20 comes before S12 of the same value", 620, menu(1), screen_run("1") + reset_back("3"), 0},
        {"540",
         540,
         {},
         overlay_handover + Lines{"Main_AdvanceStateSequence()", "GfxRes_CallHookPtr()", "TextRes_ProcessInputText(6)",
                                  "Schedule_AllocateAuxState()", "Schedule_AllocateEventState()", "Overlay_Load(90)",
                                  "GameHeap_LoadOverlayInfoAlt(90)"},
         541},
        {"542",
         542,
         {},
         Lines{"Schedule_FreeEventState()", "Schedule_FreeAuxState()", "BgLoad_CallHookPtr()"} + reset_back("4"),
         0},
        {"560",
         560,
         {},
         overlay_handover +
             Lines{"Overlay_Load(86)", "GameHeap_LoadOverlayInfoAlt(86)", "0x2170890()", "Main_AdvanceStateSequence()"},
         561},
        {"561 when done",
         561,
         {},
         Lines{"0x2171910()", "0x21709d4()", "Overlay_Unload(-1)", "GameHeap_LoadOverlayInfo(86)"} + reset_back("6"),
         0},
        {"561 while it runs", 561, answers(0x02171910, 1), {"0x2171910()"}, 561},
    };
    for (const Case& c : cases) check(f, c);

    // In the fixture s[2] is 600 and s[12] is 620, so s[2] + 20 equals s[12]. The table shows that
    // state 620 then runs the screen step of the first. Moving s[12] to 630 separates the two, and
    // the step that calls 0x20f444c can be reached.
    Flow g = flow();
    g.saveselect.s[12] = 630;
    check(g, {"S12", 630, answers(0x020F444C, 1), Lines{"0x20f444c()"} + reset_back("3"), 0});
}

TEST(SaveSelectRun, MessageBoxState340) {
    const Flow f = flow();
    Lines pltt_words;
    const Case c = {"340",
                    340,
                    [](ScriptedCx& cx) {
                        // Fills eight pairs of 16-bit colours, which the step reads as eight
                        // little-endian words: the first half is the low one. For i = 0 the values
                        // 0x1000 and 0x2000 make 0x20001000, and for i = 7 they make 0x20071007.
                        for (uint32_t i = 0; i < 8; ++i) {
                            cx.poke(colours + 4 * i, 0x1000 + i, 2);
                            cx.poke(colours + 4 * i + 2, 0x2000 + i, 2);
                        }
                        // The start values have bits 8 to 12 set, so the change to that field is
                        // visible. In the first word 0x1F1F becomes 0x141F, logged as 5151, with
                        // the low five bits kept; in the second 0x1F00 becomes 0x1000, logged as
                        // 4096.
                        cx.poke(0x04000000, 0x1F1F);
                        cx.poke(0x04001000, 0x1F00);
                    },
                    {"SaveSelect_Shutdown()", "Gfx_Apply2dOnlyBanksAndInitVramMgrs()",
                     "GX_LoadBGPltt([0x20001000 0x20011001 0x20021002 0x20031003 0x20041004 0x20051005 0x20061006 "
                     "0x20071007], 0, 2)",
                     "GXS_LoadBGPltt([0x20001000 0x20011001 0x20021002 0x20031003 0x20041004 0x20051005 0x20061006 "
                     "0x20071007], 0, 2)",
                     "store 0x4000000 = 5151", "store 0x4001000 = 4096", "MsgBox_Open(94, 2, 0, 15)",
                     "MsgBox_DrawAdvanceMarker(0)", "MsgBox_PrintLine(0, 7, 1)", "MsgBox_PrintLine(1, 6, 1)",
                     "MsgBox_PrintLine(2, 5, 1)", "MsgBox_PrintLine(3, 4, 1)", "MsgBox_PrintLine(4, 3, 1)",
                     "Main_SetState(360)", "ScreenFade_ToClear(1, 20, 0)", "ScreenFade_ToClear(2, 20, 0)"},
                    360};
    check(f, c);
}

TEST(SaveSelectRun, EventFeatureStates460To464) {
    const Flow f = flow();
    // States 460 and 464 both prepare state 461 with these calls in this order. State 462 frees
    // the event state before the aux state, the reverse of the allocation.
    const Lines alloc = {"Schedule_AllocateAuxState()", "Schedule_AllocateEventState()", "TextRes_ProcessInputText(6)",
                         "Overlay_Load(87)", "GameHeap_LoadOverlayInfoAlt(87)"};
    // The plain path is 460, 461, 462 and back to screen 0. With an asymmetric event pair 460 goes
    // to 463 instead, then 464, which joins the plain path at 461 once its poll answers 1. The
    // running rows of 461 and 463 expect nothing but the poll and the same state.
    const Case cases[] = {
        {"460 with an asymmetric event pair jumps to 463", 460, answers(0x020FB2C4, 1),
         overlay_handover + Lines{"GameState_HasAsymmetricEventPair()", "GfxRes_CallHookPtr()",
                                  "GameState_SetSecondEventBits()", "Overlay_Load(91)", "0x2161624()",
                                  "Main_GetStateAtDepth()", "Main_SetState(463)"},
         463},
        {"460 otherwise",
         460,
         {},
         overlay_handover +
             Lines{"GameState_HasAsymmetricEventPair()", "Main_AdvanceStateSequence()", "GfxRes_CallHookPtr()"} + alloc,
         461},
        {"461 while it runs", 461, {}, {"0x218c048()"}, 461},
        {"461 done",
         461,
         answers(0x0218C048, 1),
         {"0x218c048()", "Overlay_Unload(-1)", "GameHeap_LoadOverlayInfo(87)", "TextRes_FreeBuffer(6)",
          "Main_AdvanceStateSequence()"},
         462},
        {"462",
         462,
         {},
         Lines{"Schedule_FreeEventState()", "Schedule_FreeAuxState()", "BgLoad_CallHookPtr()"} + reset_back("2"),
         0},
        {"463 while it runs", 463, {}, {"0x21613e8()"}, 463},
        {"463 done",
         463,
         answers(0x021613E8, 1),
         {"0x21613e8()", "Overlay_Unload(91)", "Bg_Initialize(213, -1, -1, 0)", "Bg_SelectState(1, 1)",
          "ScreenFade_ToClear(1, 0, 0)", "RandEvent_UpdateData_d9ce8(10, 2, 0, -1)", "Main_AdvanceStateSequence()"},
         464},
        {"464 jumps back to 461", 464, answers(0x020D9C7C, 1),
         Lines{"RandEvent_SelectDataUpsilon_d9c7c()", "RandEvent_UpdateData_d9d94(10, 2)", "ScreenFade_ToWhite(1, 0)",
               "Main_GetStateAtDepth()", "Main_SetState(461)"} +
             alloc + Lines{"Bg_ClearState()"},
         461},
        {"464 otherwise", 464, {}, {"RandEvent_SelectDataUpsilon_d9c7c()"}, 464},
        {"481 done",
         481,
         answers(0x02173844, 1),
         {"0x2173844()", "Overlay_Unload(-1)", "GameHeap_LoadOverlayInfo(88)", "TextRes_FreeBuffer(6)",
          "Main_AdvanceStateSequence()"},
         482},
        {"482",
         482,
         {},
         Lines{"Schedule_FreeEventState()", "Schedule_FreeAuxState()", "BgLoad_CallHookPtr()"} + reset_back("2"),
         0},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(SaveSelectRun, WirelessStatesRecordANoticeAndReturn) {
    const Flow f = flow();
    struct W {
        uint32_t state;
        std::string x;
    };
    // The second field is the argument of the request for screen 0, and it changes within close
    // neighbours: 81 gives "2", 100 and 105 give "6", 120 and 135 give "2" again. A change to the
    // grouping of these states therefore shows up as a wrong argument in the log.
    for (const W& w : {W{380, "2"}, W{81, "2"}, W{100, "6"}, W{105, "6"}, W{120, "2"}, W{135, "2"}, W{420, "4"},
                       W{439, "4"}, W{500, "6"}, W{519, "6"}}) {
        const std::string text = fmt::format("SaveSelect state {:#x} (a wireless feature)", w.state);
        check(f, {"wireless",
                  w.state,
                  {},
                  fades + Lines{"not_ported " + text, "SaveSelect_Shutdown()", "Display_ResetBgAndVram()"} + back(w.x),
                  0});
    }
    EXPECT_EQ(fmt::format("SaveSelect state {:#x} (a wireless feature)", 380),
              "SaveSelect state 0x17c (a wireless feature)");
    // During a fade nothing happens and nothing is recorded; states next to the ranges are no wireless states.
    check(f, {"during a fade", 400, answers(0x02045318, 1), {"ScreenFade_IsActive(1)"}, 400});
    // An unhandled state still raises and lowers the depth but does nothing between. The values
    // 136 and 499 lie one above 135 and one below 500, both used in the loop above.
    check(f, {"136", 136, {}, {}, 136});
    check(f, {"499", 499, {}, {}, 499});
}

// These are the same targets that state 40 reaches in the menu rows, such as 1 to 80 and 22 to
// 540. Results 0 and 9 have no entry although the menu handles them, so the step must treat them
// apart from this table; for 23 there is no entry and the menu stays.
TEST(SaveSelectBranch, Table) {
    EXPECT_EQ(saveselect::branch(1), 80u);
    EXPECT_EQ(saveselect::branch(17), 100u);
    EXPECT_EQ(saveselect::branch(22), 540u);
    EXPECT_EQ(saveselect::branch(9), std::nullopt);
    EXPECT_EQ(saveselect::branch(0), std::nullopt);
    EXPECT_EQ(saveselect::branch(23), std::nullopt);
}

TEST(SceneLoops, SpriteScenes) {
    const Flow f = flow();
    // Here the loops run directly at depth 1, not nested under SaveSelect. In loop A result 2
    // takes the path 20, 40, 60 and yields 2, while state 30 leads to 50 and yields 1. Both exits
    // set state 0, so the next run would start with the setup again.
    const Case a_cases[] = {
        {"A 0 sets up screen 1",
         0,
         {},
         Lines{"> SceneLoopA_Init()", "GfxRes_CallHookPtr()"} + request(1, "-1") +
             Lines{"store 0x21f3000 = 0", "store 0x21f4000 = 0", "< SceneLoopA_Init", "Main_SetState(20)"},
         20},
        {"A 20 with result 2", 20, [](ScriptedCx& cx) { screen_yields(cx, 2); },
         screen_run("2") + Lines{"Main_SetState(40)"}, 40},
        {"A 30 after the fades", 30, {}, fades + Lines{"Main_SetState(50)"}, 50},
        {"A 40 after the fades", 40, {}, fades + Lines{"Main_SetState(60)"}, 60},
        {"A 60 yields 2", 60, {}, {"SceneLoop_NopCallbackA()", "Main_SetState(0)"}, 0, 2},
        {"A 50 yields 1", 50, {}, {"SceneLoop_NopCallbackA()", "Main_SetState(0)"}, 0, 1},
    };
    for (const Case& c : a_cases) check(f, c, saveselect::loop_a_run);
    // Loop B has no second exit: result 2 leaves it at 20, where loop A moves to 40, and state 40
    // does nothing at all.
    const Case b_cases[] = {
        {"B 0 sets up screen 2",
         0,
         {},
         Lines{"> SceneLoopB_Init()", "GfxRes_CallHookPtr()"} + request(2, "-1") +
             Lines{"store 0x21f4000 = 0", "store 0x21f5000 = 0", "< SceneLoopB_Init", "Main_SetState(20)"},
         20},
        {"B 20 with result 2 waits", 20, [](ScriptedCx& cx) { screen_yields(cx, 2); }, screen_run("2"), 20},
        {"B 20 with result 1", 20, [](ScriptedCx& cx) { screen_yields(cx, 1); },
         screen_run("1") + Lines{"Main_SetState(30)"}, 30},
        {"B 50 yields 1", 50, {}, {"SceneLoop_NopCallbackB()", "Main_SetState(0)"}, 0, 1},
        {"B 40 is no state of B", 40, {}, {}, 40},
    };
    for (const Case& c : b_cases) check(f, c, saveselect::loop_b_run);
}

}  // namespace
}  // namespace vl::flow
