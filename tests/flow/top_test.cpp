/*
 * Steps the top-level state machine once from a chosen state and compares the full call log, the
 * next state and the result. A Case row gives the start state, an optional script with the
 * answers, and the expected body; check adds the shared head and tail and calls top::run on a new
 * ScriptedCx. States are kept per depth: Top_Run works at depth 1, while SaveSelect_Run and
 * Top_BootOverlays go one deeper when it calls them. Screen results arrive through a nested
 * Screen_Run, whose structure screen_yields prepares. A call without a scripted answer gives 0,
 * and many rows rely on that.
 */
#include <gtest/gtest.h>

#include <functional>

#include "flow/flow.hpp"
#include "flow/flow_fixture.hpp"
#include "support/scripted_cx.hpp"

namespace vl::flow {
namespace {

using namespace test_flow;
using test::ScriptedCx;

constexpr uint32_t saved = 0x02260000;  // what Screen_GetSaved answers

// One table row. The body leaves out the lines that check adds around it, and a row without
// want_result expects 0.
struct Case {
    const char* name;
    uint32_t state;
    // May be left as {}. check tests it first, because calling an empty std::function throws.
    std::function<void(ScriptedCx&)> script;
    Lines body;
    uint32_t want_state;
    uint32_t want_result = 0;
};

// One Top_Run step from `state` at depth 1: the head, the body, the tail, in that order.
void check(const Flow& f, const Case& c) {
    SCOPED_TRACE(c.name);
    ScriptedCx cx;
    // Top_Run raises the depth from 0 to 1 before it reads its state, so slot 1 is the one to
    // fill. Slot 2 belongs to the nested machines, and the scripts that need it set it themselves.
    cx.states[1] = c.state;
    // Set for each row ahead of its script, so a row that depends on saved data only has to poke
    // memory at this address.
    cx.answer(0x0208A230, {saved});
    if (c.script) c.script(cx);
    M m{f, cx};
    EXPECT_EQ(top::run(m), c.want_result);
    const Lines want = head + c.body + top_tail;
    EXPECT_EQ(cx.log, want);
    // The body text alone would not prove the move: Main_AdvanceStateSequence is logged without
    // its target, so the resulting state is checked separately.
    EXPECT_EQ(cx.state_at(1), c.want_state);
    // Every step has to undo its depth increase. A path that returned without Main_DecStateDepth
    // would make the next call read the wrong state slot.
    EXPECT_EQ(cx.depth, 0u);
}

// The Screen_Run port yielding r through the alternative result of the running screen.
void screen_yields(ScriptedCx& cx, uint32_t r) {
    // State 8 yields the word at offset 24 and goes back to state 5. State 7 would yield too, but
    // with its shut-down calls in the log, which screen_run does not list.
    cx.poke(screen_struct, 8);
    cx.poke(screen_struct + 24, r);
}
// The result is passed as text because the log prints none as -1.
Lines screen_run(const std::string& r) { return {"> Screen_Run()", "store 0x21d0000 = 5", "< Screen_Run = " + r}; }

TEST(TopRun, BootTitleAndSaveSelectStates) {
    const Flow f = flow();
    // State 0 also does the work of state 1 in the same call, hence two advances and an end in
    // state 2. In state 11 a positive title result is returned and leads to 30, whereas 0 and the
    // negative one keep the overlay loaded and the state at 11. Being in state 260 makes Top_Run
    // itself return none.
    const Case cases[] = {
        {"0 moves on by two",
         0,
         {},
         {"Gfx_ApplyDefaultBanksAndInitVramMgrs()", "Main_AdvanceStateSequence()", "Mod204af08_InitGameSystems()",
          "Main_AdvanceStateSequence()"},
         2},
        {"1", 1, {}, {"Mod204af08_InitGameSystems()", "Main_AdvanceStateSequence()"}, 2},
        {"2 while the boot passes run",
         2,
         {},
         {"> Top_BootOverlays()", "Main_IncStateDepth()", "Main_GetStateAtDepth()", "store 0x21e0000 = 0",
          "Main_AdvanceStateSequence()", "Main_DecStateDepth()", "< Top_BootOverlays = 0"},
         2},
        {"3 waits for the input context", 3, {}, {"Transform_GetInputContextStatus()"}, 3},
        {"3 then goes to the title",
         3,
         [](ScriptedCx& cx) { cx.answer(0x020521E0, {1}); },
         {"Transform_GetInputContextStatus()", "Main_SetState(10)"},
         10},
        {"7 stays", 7, {}, {}, 7},
        {"36 stays", 36, {}, {}, 36},
        {"10 loads the title overlay",
         10,
         {},
         {"Overlay_Load(65)", "GameHeap_LoadOverlayInfoAlt(65)", "Main_AdvanceStateSequence()"},
         11},
        {"11 while the title runs", 11, {}, {"0x216a9a8()"}, 11, 0},
        {"11 with a title result",
         11,
         [](ScriptedCx& cx) { cx.answer(0x0216A9A8, {5}); },
         {"0x216a9a8()", "Overlay_Unload(-1)", "GameHeap_LoadOverlayInfo(65)", "Main_SetState(30)"},
         30,
         5},
        {"11 with a negative title result",
         11,
         [](ScriptedCx& cx) { cx.answer(0x0216A9A8, {none}); },
         {"0x216a9a8()"},
         11,
         none},
        {"30 requests the save-select menu",
         30,
         {},
         Lines{"Display_ResetBgAndVram()", "Sprite_ClearAnimation()"} + request(0, "-1") + Lines{"Main_SetState(31)"},
         31},
        {"31, the player left through the sprite scene",
         31,
         [](ScriptedCx& cx) { cx.states[2] = 320; },
         {"> SaveSelect_Run()", "Main_IncStateDepth()", "Main_GetStateAtDepth()", "Main_SetState(0)",
          "Main_DecStateDepth()", "< SaveSelect_Run = 1", "FlowState_InitSingleton()", "GameFlags_Test(0x20000000, 0)",
          "UiChoice_ResetPrimary()", "Main_AdvanceStateSequence()"},
         32},
        {"31 with flag 0x20000000",
         31,
         [](ScriptedCx& cx) {
             // Depth 2 is the slot SaveSelect_Run reads. The numbers have their own meaning there:
             // 320 makes it return 1, and 260 makes it return -1 and sends the top level back to
             // the title at 10, while Top_Run still returns 0.
             cx.states[2] = 320;
             // GameFlags_Test now finds 0x20000000 set. The step clears the flag and jumps to 280,
             // passing over the choice of state 32 that the row before it enters.
             cx.answer(0x02053680, {1});
         },
         {"> SaveSelect_Run()", "Main_IncStateDepth()", "Main_GetStateAtDepth()", "Main_SetState(0)",
          "Main_DecStateDepth()", "< SaveSelect_Run = 1", "FlowState_InitSingleton()", "GameFlags_Test(0x20000000, 0)",
          "GameFlags_Assign(0x20000000, 0, 0)", "Main_SetState(280)"},
         280},
        {"31, the player backed out",
         31,
         [](ScriptedCx& cx) { cx.states[2] = 260; },
         {"> SaveSelect_Run()", "Main_IncStateDepth()", "Main_GetStateAtDepth()", "ScreenFade_IsActive(1)",
          "ScreenFade_IsActive(2)", "SaveSelect_Shutdown()", "Main_SetState(0)", "Main_DecStateDepth()",
          "< SaveSelect_Run = -1", "Main_SetState(10)"},
         10},
        {"32 without input", 32, {}, {"UiChoice_DispatchInput()"}, 32},
        {"32 to the date scene",
         32,
         [](ScriptedCx& cx) {
             // A nonzero answer from UiChoice_DispatchInput ends the wait in state 32; with 0 the
             // step does nothing more.
             cx.answer(0x020B7B80, {1});
             // The check at 0x216ac5c comes first and settles the target as 295, so
             // GameState_GetField0x78 is not called. Overlay 66 has to be loaded for this check
             // and is unloaded after the state is set, whichever target wins.
             cx.answer(0x0216AC5C, {1});
         },
         {"UiChoice_DispatchInput()", "UiChoice_ResetSecondary()", "Transform_UpdateInputContext()", "Overlay_Load(66)",
          "0x216ac5c()", "Main_SetState(295)", "Overlay_Unload(66)"},
         295},
        {"32 to T0",
         32,
         [](ScriptedCx& cx) {
             cx.answer(0x020B7B80, {1});
             // With 0x216ac5c giving 0, field 0x78 decides: 1 leads to 270, and 0, as in the next
             // row, to 280.
             cx.answer(0x020639E0, {1});
         },
         {"UiChoice_DispatchInput()", "UiChoice_ResetSecondary()", "Transform_UpdateInputContext()", "Overlay_Load(66)",
          "0x216ac5c()", "GameState_GetField0x78()", "Main_SetState(270)", "Overlay_Unload(66)"},
         270},
        {"32 to 280",
         32,
         [](ScriptedCx& cx) { cx.answer(0x020B7B80, {1}); },
         {"UiChoice_DispatchInput()", "UiChoice_ResetSecondary()", "Transform_UpdateInputContext()", "Overlay_Load(66)",
          "0x216ac5c()", "GameState_GetField0x78()", "Main_SetState(280)", "Overlay_Unload(66)"},
         280},
        {"260 quits", 260, {}, {"Mod204af08_ShutdownGameSystems()"}, 260, none},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(TopRun, RoomScreenResults) {
    const Flow f = flow();
    // Builds a script in which the room screen yields r, with room for further answers that the
    // chosen branch needs.
    auto yields = [](uint32_t r, std::function<void(ScriptedCx&)> more = {}) {
        // The captures are copies, because the returned script is stored in the table and runs
        // long after yields has returned.
        return [r, more](ScriptedCx& cx) {
            screen_yields(cx, r);
            if (more) more(cx);
        };
    };
    // State 40 turns the screen's result into the next state. Here 0 is a real result that leads
    // to 50, unlike -1, which means nothing was yielded and leaves the state at 40; 16 is yielded
    // but has no branch. In the row for 10 the word at saved + 0x127C is 6 and the date fields get
    // 7, so one is added on the way.
    const Case cases[] = {
        {"0", 40, yields(0), screen_run("0") + Lines{"UiScreen_InitializeDateFields(0, -1)", "Main_SetState(50)"}, 50},
        {"1", 40, yields(1), screen_run("1") + Lines{"Main_SetState(90)"}, 90},
        {"4", 40, yields(4),
         screen_run("4") + Lines{"Display_ResetBgAndVram()", "SaveData_InitializeClockFields()"} + request(0, "-1") +
             Lines{"Main_SetState(31)"},
         31},
        {"5", 40, yields(5, [](ScriptedCx& cx) { cx.answer(0x0207025C, {7}); }),
         screen_run("5") + Lines{"Overlay_Load(69)", "GameHeap_LoadOverlayInfoAlt(69)",
                                 "Transform_SetContextEnabled(0)", "MapArc_GetCurrentCharId()", "0x216f5e0(7, 0)",
                                 "Main_SetState(100)"},
         100},
        {"6", 40, yields(6), screen_run("6") + Lines{"EventLogic_SelectEvent()", "Main_SetState(110)"}, 110},
        {"10", 40, yields(10, [](ScriptedCx& cx) { cx.poke(saved + 0x127C, 6); }),
         screen_run("10") + Lines{"Screen_GetSaved()", "UiScreen_InitializeDateFields(1, 7)", "Main_SetState(160)"},
         160},
        {"12 in map mode 20", 40,
         yields(12,
                [](ScriptedCx& cx) {
                    // Mode 20 selects the source of the first GameClock_SaveState argument: the
                    // slot table here, the current character id in the row after it.
                    cx.answer(0x02070290, {20});
                    // 0x23 is the 35 seen in GameClock_SaveState(35, 0).
                    cx.answer(0x020E3AC0, {0x23});
                }),
         screen_run("12") + Lines{"GfxRes_CallHookPtr()", "TaskList_InitGlobalWithFnPtr()", "MapArc_GetCurrentMode()",
                                  "GameState_GetSlotTableValue_0210e1ac()", "GameClock_SaveState(35, 0)",
                                  "GameClock_ClearUpdateCallback()", "Main_SetState(210)"},
         210},
        {"12 in another mode", 40, yields(12),
         screen_run("12") + Lines{"GfxRes_CallHookPtr()", "TaskList_InitGlobalWithFnPtr()", "MapArc_GetCurrentMode()",
                                  "MapArc_GetCurrentCharId()", "GameClock_SaveState(0, 0)",
                                  "GameClock_ClearUpdateCallback()", "Main_SetState(210)"},
         210},
        {"15 goes to T6", 40, yields(15), screen_run("15") + Lines{"Main_SetState(320)"}, 320},
        {"16 changes nothing", 40, yields(16), screen_run("16"), 40},
        {"-1 changes nothing", 40, yields(none), screen_run("-1"), 40},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(TopRun, EventState110) {
    const Flow f = flow();
    // What is logged once the event machine reports its end. The input context is updated before
    // the context field, called k in the rows, is read.
    const Lines start = {"EventLogic_RunEventStateMachine()", "Transform_UpdateInputContext()",
                         "EventLogic_GetContextField()"};
    // The return to the room screen. It holds for field 0x78 being 0; the row that answers 1
    // spells its ending out, because GameClock_CallHookWith0 then comes before the state change.
    const Lines common_end = {"Sprite_SetField8(4)", "Sprite_SetFieldc(2)", "GameState_GetField0x78()",
                              "Main_SetState(40)"};
    // Builds a script for a finished event with the given k. The flags are pairs matching the two
    // arguments of GameFlags_Test, such as 0x100 and 0.
    auto event = [](uint32_t k, std::vector<std::pair<uint32_t, uint32_t>> flags,
                    std::function<void(ScriptedCx&)> more = {}) {
        // Everything is captured by copy, since the script outlives the vector and the function
        // passed in.
        return [=](ScriptedCx& cx) {
            // A nonzero answer means the event machine is done. Without it the step ends after its
            // first call, as the first row shows.
            cx.answer(0x020A40B8, {1});
            cx.answer(0x020A3DBC, {k});
            // The answer depends on the arguments, because a k 2 step can ask for two different
            // flags through the same function.
            cx.answer_by(0x02053680, flags_set(flags));
            if (more) more(cx);
        };
    };
    // For k 2, flag 0x2000000 is tested first and wins even though 0x100 is set too; without it
    // the step goes on as k 0 would. The k 5 row counts from 0xFF, and 0xFF + 1 kept in a byte is
    // 0, which is what gets stored. The k 7 row has 0x100 set but never asks for it.
    const Case cases[] = {
        {"the event machine still runs", 110, {}, {"EventLogic_RunEventStateMachine()"}, 110},
        {"k 0 with flag 0x100 starts a scene", 110,
         event(0, {{0x100, 0}},
               [](ScriptedCx& cx) {
                   // This answer becomes the character id in MapArc_SetCurrentCharId(9).
                   cx.answer(0x020DBF4C, {9});
                   // Save slot field 1c is copied to two flag fields and then reset to -1. The k 2
                   // row makes the same calls with 0, so the copy does not depend on the value
                   // being nonzero.
                   cx.answer(0x02092BDC, {5});
               }),
         start + Lines{"GameFlags_Test(256, 0)", "0x216e790()", "Sprite_ProcessAnimationFrame()",
                       "StateSegment_UpdateStateDataPhi_dbf4c()", "MapArc_SetCurrentCharId(9)",
                       "MapArc_SetCurrentMode(14)", "SaveSlot_GetField1c()", "GameFlags_SetField0xc(5)",
                       "GameFlags_SetField0x0(5)", "SaveSlot_SetField1c(-1)", "Main_SetState(90)"},
         90},
        {"k 0 without flag 0x100", 110, event(0, {}), start + Lines{"GameFlags_Test(256, 0)"} + common_end, 40},
        {"k 2 with flag 0x2000000 takes the common end", 110,
         event(2, {{0x2000000, 0}, {0x100, 0}}, [](ScriptedCx& cx) { cx.answer(0x020639E0, {1}); }),
         start + Lines{"GameFlags_Test(0x2000000, 0)", "Sprite_SetField8(4)", "Sprite_SetFieldc(2)",
                       "GameState_GetField0x78()", "GameClock_CallHookWith0()", "Main_SetState(40)"},
         40},
        {"k 2 without it is k 0", 110, event(2, {{0x100, 0}}),
         start + Lines{"GameFlags_Test(0x2000000, 0)", "GameFlags_Test(256, 0)", "0x216e790()",
                       "Sprite_ProcessAnimationFrame()", "StateSegment_UpdateStateDataPhi_dbf4c()",
                       "MapArc_SetCurrentCharId(0)", "MapArc_SetCurrentMode(14)", "SaveSlot_GetField1c()",
                       "GameFlags_SetField0xc(0)", "GameFlags_SetField0x0(0)", "SaveSlot_SetField1c(-1)",
                       "Main_SetState(90)"},
         90},
        {"k 1, every test passed, goes to 210", 110,
         event(1, {{0x100, 0}},
               [](ScriptedCx& cx) {
                   // The first of three tests on the way to 210. The combined flag must be
                   // nonzero, scoped bit 72 must be clear, which the unanswered call provides, and
                   // the slot table must give a nonzero value.
                   cx.answer(0x020666F0, {1});
                   // 0x33 is 51. The table is read twice, once to test it and set the character
                   // id, and again for GameClock_SaveState, so both places expect 51.
                   cx.answer(0x020E3A4C, {0x33});
               }),
         start + Lines{"GameFlags_Test(256, 0)", "SaveSlot_GetCombinedFlag_Ofs0x39ff_3a00_3a02()",
                       "GameFlags_TestScopedBit(72)", "GameState_GetSlotTableValue_0210e1a0()",
                       "MapArc_SetCurrentCharId(51)", "MapArc_SetCurrentMode(20)", "GameFlags_SetField0x102(1)",
                       "GfxRes_CallHookPtr()", "TaskList_InitGlobalWithFnPtr()",
                       "GameState_GetSlotTableValue_0210e1a0()", "GameClock_SaveState(51, 0)",
                       "GameClock_ClearUpdateCallback()", "Main_SetState(210)"},
         210},
        {"k 3 with the scoped bit set", 110,
         event(3, {{0x100, 0}},
               [](ScriptedCx& cx) {
                   cx.answer(0x020666F0, {1});
                   // With scoped bit 72 set the step stops before the slot table is read and takes
                   // the common end, although the combined flag passed.
                   cx.answer(0x0209A088, {1});
               }),
         start +
             Lines{"GameFlags_Test(256, 0)", "SaveSlot_GetCombinedFlag_Ofs0x39ff_3a00_3a02()",
                   "GameFlags_TestScopedBit(72)"} +
             common_end,
         40},
        {"k 1 without a slot value", 110, event(1, {{0x100, 0}}, [](ScriptedCx& cx) { cx.answer(0x020666F0, {1}); }),
         start +
             Lines{"GameFlags_Test(256, 0)", "SaveSlot_GetCombinedFlag_Ofs0x39ff_3a00_3a02()",
                   "GameFlags_TestScopedBit(72)", "GameState_GetSlotTableValue_0210e1a0()"} +
             common_end,
         40},
        {"k 5 counts the low nibble, wrapping in a byte", 110,
         event(5, {{0x100, 0}}, [](ScriptedCx& cx) { cx.answer(0x02064E94, {0xFF}); }),
         start +
             Lines{"GameFlags_Test(256, 0)", "SaveSlot_GetLowNibble_Ofs0x67()", "SaveSlot_SetLowNibble_Ofs0x67(0)"} +
             common_end,
         40},
        {"k 6 counts the high nibble", 110, event(6, {{0x100, 0}}, [](ScriptedCx& cx) { cx.answer(0x02064ED0, {3}); }),
         start +
             Lines{"GameFlags_Test(256, 0)", "SaveSlot_GetHighNibble_Ofs0x67()", "SaveSlot_SetHighNibble_Ofs0x67(4)"} +
             common_end,
         40},
        {"k 7", 110, event(7, {{0x100, 0}}), start + common_end, 40},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(TopRun, ClockState210) {
    const Flow f = flow();
    // The lines that follow once GameClock_ClearRtcCache returns 0. While it returns nonzero, the
    // step stops there and state 210 is tried again on the next call.
    const Lines start = {"GameClock_ClearRtcCache()", "TaskList_ClearGlobalPtr()", "Transform_UpdateInputContext()",
                         "MapArc_GetCurrentMode()"};
    // Mode 20 with context state 1 fades out and advances to 211; another context state or another
    // mode returns to 40. State 211 asks for fade 1 and then fade 2, and an active fade 2 is
    // enough to keep waiting. When both are over, it writes -1 to the saved block and goes to 90.
    const Case cases[] = {
        {"the RTC cache is still busy",
         210,
         [](ScriptedCx& cx) { cx.answer(0x0205E99C, {1}); },
         {"GameClock_ClearRtcCache()"},
         210},
        {"mode 20, context state 1: a slot transition", 210,
         [](ScriptedCx& cx) {
             cx.answer(0x02070290, {20});
             // Context state 1 is the condition for the slot transition; the row that answers 2
             // goes back to 40 without any fade.
             cx.answer(0x0205245C, {1});
             // The transition call returns the slot value, and 0x21 shows up as character id 33.
             cx.answer(0x020E3A64, {0x21});
             // Field 0x78 is read near the end of the step, and its 1 brings in
             // GameClock_CallHookWith0. The next row leaves it at 0 and has no such line.
             cx.answer(0x020639E0, {1});
         },
         start + Lines{"Transform_GetContextStatePlusOne()", "GameFlags_GetField0x102()",
                       "GameState_RequestFlaggedSlotTransition()", "MapArc_SetCurrentCharId(33)",
                       "MapArc_SetCurrentMode(20)", "ScreenFade_ToWhite(1, 10)", "ScreenFade_ToWhite(2, 10)",
                       "UiFlow_ThunkTertiary(30)", "Main_AdvanceStateSequence()", "Gfx_GetBgScreenSize(1, 3)",
                       "GameFlags_SetField0x102(0)", "GameState_GetField0x78()", "GameClock_CallHookWith0()",
                       "BgLoad_CallHookPtr()", "Transform_SetContextEnabled(0)"},
         211},
        {"mode 20 with field 0x102 set asks the conditional transition", 210,
         [](ScriptedCx& cx) {
             cx.answer(0x02070290, {20});
             cx.answer(0x0205245C, {1});
             // Field 0x102 is what the k 1 path of state 110 sets to 1 before it enters 210. It
             // switches the request to GameState_RequestSlotTransitionIfCond and is cleared again
             // before the step ends. That request is unanswered here, so the character id becomes
             // 0.
             cx.answer(0x0205782C, {1});
         },
         start + Lines{"Transform_GetContextStatePlusOne()", "GameFlags_GetField0x102()",
                       "GameState_RequestSlotTransitionIfCond()", "MapArc_SetCurrentCharId(0)",
                       "MapArc_SetCurrentMode(20)", "ScreenFade_ToWhite(1, 10)", "ScreenFade_ToWhite(2, 10)",
                       "UiFlow_ThunkTertiary(30)", "Main_AdvanceStateSequence()", "Gfx_GetBgScreenSize(1, 3)",
                       "GameFlags_SetField0x102(0)", "GameState_GetField0x78()"},
         211},
        {"mode 20, another context state", 210,
         [](ScriptedCx& cx) {
             cx.answer(0x02070290, {20});
             cx.answer(0x0205245C, {2});
             // Field 0x102 is 1 on this path as well. It is read before scoped bit 50 is set and
             // is then cleared, so it does not carry over into the next visit to state 210.
             cx.answer(0x0205782C, {1});
         },
         start + Lines{"Transform_GetContextStatePlusOne()", "Sprite_SetField8(4)", "Sprite_SetFieldc(2)",
                       "0x216e97c()", "GameFlags_SetScopedBit(75, 0)", "MapArc_SetCurrentMode(0)",
                       "GameFlags_GetField0x102()", "GameFlags_SetScopedBit(50, 1)", "Main_SetState(40)",
                       "Gfx_GetBgScreenSize(1, 3)", "GameFlags_SetField0x102(0)", "GameState_GetField0x78()"},
         40},
        {"another mode",
         210,
         {},
         start + Lines{"Sprite_SetField8(4)", "Sprite_SetFieldc(2)", "0x216e97c()", "Main_SetState(40)",
                       "GameState_GetField0x78()"},
         40},
        {"211 waits for the fades",
         211,
         [](ScriptedCx& cx) { cx.answer_by(0x02045318, [](auto a) { return a[0].value() == 2; }); },
         {"ScreenFade_IsActive(1)", "ScreenFade_IsActive(2)"},
         211},
        {"211 then starts the scene",
         211,
         {},
         {"ScreenFade_IsActive(1)", "ScreenFade_IsActive(2)", "Screen_GetSaved()", "store 0x2260000 = -1",
          "0x216e790()", "Sprite_ProcessAnimationFrame()", "GameClock_CallHookWith1()", "Main_SetState(90)"},
         90},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(TopRun, DateStates240And250) {
    const Flow f = flow();
    // Both date states wipe the saved block before requesting screen 17. The length is not fixed
    // in the step: it comes from Screen_GetSavedSize, scripted below as 0x1280, which is the 4736
    // in the memset line.
    const Lines clear_and_request =
        Lines{"Screen_GetSaved()", "Screen_GetSavedSize()", "memset(0x2260000, 0, 4736)"} + request(17, "-1");
    // Builds a script with the clock's date and, if given, a stored date. A word in either may be
    // absent, and the whole stored date may be missing; these are different cases with different
    // results.
    auto dates = [](ScriptedCx::Slots today, std::optional<ScriptedCx::Slots> stored) {
        return [=](ScriptedCx& cx) {
            cx.answer(0x0208A288, {0x1280});
            // GameClock_GetDate returns its date through slots that the log shows as still empty,
            // [- - - -], at the time of the call. An absent word is later passed on as a zero
            // argument.
            cx.fill(0x0205F97C, {today});
            // Without this the stored slots stay unfilled, the comparison cannot be decided, and
            // the log says pick none.
            if (stored) cx.fill(0x02057984, {*stored});
        };
    };
    // The ending shared by the 250 rows. State 240 begins its ending with the same three calls but
    // adds three RandEvent updates and a flag before it goes to 40, so its rows are written out in
    // full.
    const Lines tail_250 = {"RandEvent_InvokeCallbackData_d9fc8()", "Sprite_ClearContext()", "Sprite_SetField20(30)",
                            "Main_SetState(40)"};
    // State 240 compares nothing and calls Schedule_UpdateTimeDataRho_d7f70 directly. State 250
    // compares the first three words of the two dates: a fourth word of 4 against 5 is still the
    // same day, while 12 against 11 in the second is not. The same day leads to
    // Schedule_UpdateDataUpsilon_d83e0, and a different or undecided one to the Rho update. The
    // last argument of GameFlags_ComputeField0x104 is 1 for 240 and 0 for 250.
    const Case cases[] = {
        {"240", 240, dates({26, 12, 17, 4}, std::nullopt),
         Lines{"Schedule_UpdateDataPhi_d84c8()", "GameFlags_HandleTimeModeChange(1, 0)",
               "Schedule_CacheCurrentSlot()"} +
             clear_and_request +
             Lines{"GameClock_GetDate([- - - -])", "GameFlags_ComputeField0x104(26, 12, 17, 4, 1)",
                   "Schedule_UpdateTimeDataRho_d7f70(0)", "RandEvent_InvokeCallbackData_d9fc8()",
                   "Sprite_ClearContext()", "Sprite_SetField20(30)", "RandEvent_UpdateData_d9fd4(0)",
                   "RandEvent_UpdateData_d9ffc(0)", "RandEvent_UpdateData_da024(0)", "GameFlags_Assign(0, 4096, 1)",
                   "Main_SetState(40)"},
         40},
        {"240 with absent date words passes zero arguments", 240,
         dates({26, std::nullopt, 17, std::nullopt}, std::nullopt),
         Lines{"Schedule_UpdateDataPhi_d84c8()", "GameFlags_HandleTimeModeChange(1, 0)",
               "Schedule_CacheCurrentSlot()"} +
             clear_and_request +
             Lines{"GameClock_GetDate([- - - -])", "GameFlags_ComputeField0x104(26, zero, 17, zero, 1)",
                   "Schedule_UpdateTimeDataRho_d7f70(0)", "RandEvent_InvokeCallbackData_d9fc8()",
                   "Sprite_ClearContext()", "Sprite_SetField20(30)", "RandEvent_UpdateData_d9fd4(0)",
                   "RandEvent_UpdateData_d9ffc(0)", "RandEvent_UpdateData_da024(0)", "GameFlags_Assign(0, 4096, 1)",
                   "Main_SetState(40)"},
         40},
        {"250, the same day (word 3 not compared)", 250, dates({26, 12, 17, 4}, ScriptedCx::Slots{26, 12, 17, 5}),
         Lines{"GameFlags_HandleTimeModeChange(0, 0)"} + clear_and_request +
             Lines{"GameFlags_CopyVec4_Ofs0xb8_0xc8([- - - -], 0)", "GameClock_GetDate([- - - -])", "pick true",
                   "Schedule_UpdateDataUpsilon_d83e0(0)", "GameFlags_ComputeField0x104(26, 12, 17, 4, 0)"} +
             tail_250,
         40},
        {"250, another day", 250, dates({26, 12, 17, 4}, ScriptedCx::Slots{26, 11, 17, 4}),
         Lines{"GameFlags_HandleTimeModeChange(0, 0)"} + clear_and_request +
             Lines{"GameFlags_CopyVec4_Ofs0xb8_0xc8([- - - -], 0)", "GameClock_GetDate([- - - -])", "pick false",
                   "Schedule_UpdateTimeDataRho_d7f70(0)", "GameFlags_ComputeField0x104(26, 12, 17, 4, 0)"} +
             tail_250,
         40},
        {"250, both second words absent count as equal", 250,
         dates({26, std::nullopt, 17, 4}, ScriptedCx::Slots{26, std::nullopt, 17, 4}),
         Lines{"GameFlags_HandleTimeModeChange(0, 0)"} + clear_and_request +
             Lines{"GameFlags_CopyVec4_Ofs0xb8_0xc8([- - - -], 0)", "GameClock_GetDate([- - - -])", "pick true",
                   "Schedule_UpdateDataUpsilon_d83e0(0)", "GameFlags_ComputeField0x104(26, zero, 17, 4, 0)"} +
             tail_250,
         40},
        {"250 without a stored date: no decision, GameCx picks false", 250, dates({26, 12, 17, 4}, std::nullopt),
         Lines{"GameFlags_HandleTimeModeChange(0, 0)"} + clear_and_request +
             Lines{"GameFlags_CopyVec4_Ofs0xb8_0xc8([- - - -], 0)", "GameClock_GetDate([- - - -])", "pick none",
                   "Schedule_UpdateTimeDataRho_d7f70(0)", "GameFlags_ComputeField0x104(26, 12, 17, 4, 0)"} +
             tail_250,
         40},
    };
    for (const Case& c : cases) check(f, c);
}

// Covers states whose numbers come from constants in the flow data together with the plain numbers
// they lead to. With the values in use here T0 is 270, T3 is 295 and T6 is 320, so T0+11 is 281
// and T0+21 is 291.
TEST(TopRun, StatesNamedByTheConstants) {
    const Flow f = flow();
    // A screen that yields none keeps T0+1 waiting. Overlay 68 stays loaded while the date scene
    // runs and is unloaded at once if the scene does not start. T0+11 raises flag 0x40000000
    // around the clock synchronization and drops it again on both outcomes. In T6+2 the word 5 at
    // the saved address is passed on as the last argument of the request for screen 17. The
    // progress pointer in state 300 is the slot address plus 0x3A20.
    const Case cases[] = {
        {"T0 requests screen 12", 270, {}, request(12, "-1") + Lines{"Main_AdvanceStateSequence()"}, 271},
        {"T0+1 while the screen runs", 271, [](ScriptedCx& cx) { screen_yields(cx, none); }, screen_run("-1"), 271},
        {"T0+1 when it yields", 271, [](ScriptedCx& cx) { screen_yields(cx, 3); },
         screen_run("3") + Lines{"Main_SetState(280)"}, 280},
        {"280 with field 0x7a",
         280,
         [](ScriptedCx& cx) { cx.answer(0x02063A80, {1}); },
         {"GameState_GetField0x7a()", "Main_AdvanceStateSequence()"},
         281},
        {"280 without it",
         280,
         {},
         {"GameState_GetField0x7a()", "UiInput_Reset()", "Main_SetState(91)", "Screen_GetSaved()",
          "store 0x2260000 = -1"},
         91},
        {"T0+11, clock in sync", 281, [](ScriptedCx& cx) { cx.answer(0x02057A24, {1}); },
         Lines{"GameFlags_Assign(0x40000000, 0, 1)", "GameFlags_RunClockSynchronization()"} + request(17, "-1") +
             Lines{"Main_SetState(40)", "GameFlags_Assign(0x40000000, 0, 0)", "GameFlags_CallHookWithConst()",
                   "Screen_GetSaved()", "store 0x2260000 = 130"},
         40},
        {"T0+11, clock out of sync",
         281,
         [](ScriptedCx& cx) { cx.answer(0x02055890, {1}); },
         {"GameFlags_Assign(0x40000000, 0, 1)", "GameFlags_RunClockSynchronization()", "GameClock_CallHookWith1()",
          "Main_SetState(91)", "GameFlags_Assign(0x40000000, 0, 0)", "GameFlags_CallHookWithConst()"},
         91},
        {"T3 starts the date scene",
         295,
         [](ScriptedCx& cx) { cx.answer(0x020F9EFC, {1}); },
         {"Overlay_Load(68)", "Mod2049a04_CallThreeExtFuncs()", "DateScene_Initialize()", "Main_SetState(291)"},
         291},
        {"T3 without a date scene",
         295,
         {},
         {"Overlay_Load(68)", "Mod2049a04_CallThreeExtFuncs()", "DateScene_Initialize()", "Main_SetState(270)",
          "Overlay_Unload(68)"},
         270},
        {"T0+21 while the date runs", 291, {}, {"DateScene_Update()"}, 291},
        {"T0+21 when it ends",
         291,
         [](ScriptedCx& cx) { cx.answer(0x020F9F40, {1}); },
         {"DateScene_Update()", "Overlay_Unload(68)", "Overlay_Load(66)", "0x216a920()", "Main_SetState(292)"},
         292},
        {"292",
         292,
         [](ScriptedCx& cx) { cx.answer(0x0216A938, {1}); },
         {"0x216a938()", "Overlay_Unload(66)", "Main_SetState(270)"},
         270},
        {"300 when the storage is processed",
         300,
         [](ScriptedCx& cx) { cx.answer(0x020635EC, {0x02300000}); },
         {"Schedule_ProcessStorage()", "Main_SetState(150)", "Schedule_UpdateStorage()", "Schedule_FreeStorage()",
          "GameState_GetPtrForSlotOrDefault(-1)", "GameState_UpdateProgressUnlocks(0x2303a20)"},
         150},
        {"T6",
         320,
         [](ScriptedCx& cx) { cx.answer(0x0207025C, {7}); },
         {"Overlay_Load(76)", "GameHeap_LoadOverlayInfoAlt(76)", "MapArc_GetCurrentCharId()", "0x216aa98(7, 0)",
          "Main_SetState(321)"},
         321},
        {"T6+1",
         321,
         [](ScriptedCx& cx) { cx.answer(0x0216ACBC, {4}); },
         {"0x216acbc()", "0x216ace0(4)", "Main_SetState(322)"},
         322},
        {"T6+2", 322, [](ScriptedCx& cx) { cx.poke(saved, 5); },
         Lines{"Overlay_Unload(-1)", "GameHeap_LoadOverlayInfo(76)", "Screen_GetSaved()"} + request(17, "5") +
             Lines{"Transform_SetContextEnabled(0)", "Main_SetState(40)"},
         40},
        {"anything else", 999, {}, {}, 999},
    };
    for (const Case& c : cases) check(f, c);

    // A constant equal to a listed state does not take that state's place.
    Flow g = flow();
    // State 30 now matches both the constant and a listed state. The row expects request(0) and
    // state 31; had the constant won, the log would show request(12) and
    // Main_AdvanceStateSequence. The change is made on a separate Flow, so f keeps its values.
    g.top.t[0] = 30;
    check(g,
          {"T0 = 30 is state 30",
           30,
           {},
           Lines{"Display_ResetBgAndVram()", "Sprite_ClearAnimation()"} + request(0, "-1") + Lines{"Main_SetState(31)"},
           31});
}

// Calls top::boot_overlays directly, without Top_Run around it. States 3 and 4 form the loop: with
// the counter at 0 or 1, state 4 adds one and returns to 3, and at 2 it moves on to 5, so the
// passes see 0, 1 and 2.
TEST(TopBootOverlays, PassesRunThreeTimes) {
    const Flow f = flow();
    struct BootCase {
        const char* name;
        // done is the answer given at 0x2161528, which states 2, 4 and 6 poll. The other rows
        // never ask for it.
        uint32_t state, counter, done;
        Lines body;
        uint32_t want_state, want_counter, want_result;
    };
    // The counter is raised only in state 4, after the poll succeeds, and is stored before the
    // state goes back to 3, so the next pass already sees the new number. In state 6 a successful
    // poll unloads overlay 78 and returns 1 but leaves the state at 6. State 7 does nothing and
    // returns 0.
    const BootCase cases[] = {
        {"1 loads the boot overlay",
         1,
         0,
         0,
         {"Overlay_Load(78)", "0x2161674()", "Main_AdvanceStateSequence()"},
         2,
         0,
         0},
        {"2 waits", 2, 0, 0, {"0x2161528()"}, 2, 0, 0},
        {"3 runs a pass with the counter", 3, 1, 0, {"0x216168c(1)", "Main_AdvanceStateSequence()"}, 4, 1, 0},
        {"4 with the counter at 0 counts and repeats",
         4,
         0,
         1,
         {"0x2161528()", "store 0x21e0000 = 1", "Main_SetState(3)"},
         3,
         1,
         0},
        {"4 with the counter at 2 goes on", 4, 2, 1, {"0x2161528()", "Main_AdvanceStateSequence()"}, 5, 2, 0},
        {"5", 5, 2, 0, {"0x21616a8()", "Main_AdvanceStateSequence()"}, 6, 2, 0},
        {"6 when done",
         6,
         2,
         1,
         {"0x2161528()", "Overlay_Unload(78)", "SaveData_InvokeCallbackWithField1ec()"},
         6,
         2,
         1},
        {"7", 7, 2, 1, {}, 7, 2, 0},
    };
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCx cx;
        // Depth 1 here, because nothing has raised the depth before the call. Under Top_Run the
        // same function works in slot 2.
        cx.states[1] = c.state;
        // The word at 0x21e0000. State 0 of this machine resets it to 0, as the log for Top_Run
        // state 2 shows.
        cx.poke(boot_counter, c.counter);
        cx.answer(0x02161528, {c.done});
        M m{f, cx};
        // 1 reports that the boot overlays are finished, which only the row for state 6 reaches.
        // The others return 0, so the caller keeps calling.
        EXPECT_EQ(top::boot_overlays(m), c.want_result);
        // Only the depth decrease follows the body, so top_tail is not used. The Top_BootOverlays
        // entry and exit lines are absent too, since they appear when Top_Run makes the call.
        const Lines want = head + c.body + Lines{"Main_DecStateDepth()"};
        EXPECT_EQ(cx.log, want);
        EXPECT_EQ(cx.state_at(1), c.want_state);
        // Checked in memory as well as in the log, so a row that should leave the counter alone
        // fails if it changes.
        EXPECT_EQ(cx.peek(boot_counter), c.want_counter);
    }
}

}  // namespace
}  // namespace vl::flow
