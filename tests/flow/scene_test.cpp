/*
 * Checks Scene_Run one step at a time, from starting a scene through waiting, running and
 * sub-screens to the codes it ends with. A row scripts the answers of outside calls and lists the
 * calls expected from the state's own work; check adds the head and the shared tail. The tail
 * reads the state again and stores it in a mirror word, so the value expected there is the state
 * after the step, not before. Many rows differ by a single answer, which makes the first differing
 * log line point at the decision that changed. Running states report 0, and a nonzero result tells
 * the caller how the scene ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "flow/flow.hpp"
#include "flow/flow_fixture.hpp"
#include "support/scripted_cx.hpp"

namespace vl::flow {
namespace {

using namespace test_flow;
using test::ScriptedCx;

// Addresses of four outside calls that several tests script. They log as MapArc_GetCurrentMode,
// GameFlags_Test, GameFlow_GetStateField4 and MapArc_GetActiveCharIdAndMode, in this order.
constexpr uint32_t get_mode = 0x02070290, flags_test = 0x02053680, field_4 = 0x020920E4, active = 0x020703D0;

struct Case {
    const char* name;
    uint32_t state;
    std::function<void(ScriptedCx&)> script;
    Lines body;
    uint32_t want_state;
    uint32_t want_result = 0;
    // This changes just the expected tail. The script of the row must also answer get_mode with
    // 11, or the step takes its normal tail and the row fails.
    bool mode_11 = false;  // the tail then skips the night style and the background step
};

// One Scene_Run step from `state` at depth 1: the head, the body, then the tail with the mirror store.
void check(const Flow& f, const Case& c) {
    SCOPED_TRACE(c.name);
    ScriptedCx cx;
    cx.states[1] = c.state;
    if (c.script) c.script(cx);
    M m{f, cx};
    EXPECT_EQ(scene::run(m), c.want_result);
    // The state is read after the body has run, so the mirror word gets the new state. A row from
    // 20 to 22 stores 22, and a row that ends the scene at 51 stores 51.
    Lines tail = {"GameFlags_ConfigureField0x90()", "Main_GetStateAtDepth()",
                  "store 0x21f1000 = " + std::to_string(c.want_state), "MapArc_GetCurrentMode()"};
    if (!c.mode_11) tail = tail + Lines{"DateUi_SelectNightStyle()", "Bg_DispatchState()"};
    const Lines want = head + c.body + tail + Lines{"Main_DecStateDepth()"};
    EXPECT_EQ(cx.log, want);
    EXPECT_EQ(cx.state_at(1), c.want_state);
    EXPECT_EQ(cx.depth, 0u);
}

TEST(SceneRun, StartAndRestart) {
    const Flow f = flow();
    const Lines fades_in = {"ScreenFade_ToClear(1, 10, 0)", "ScreenFade_ToClear(2, 10, 0)"};
    const Lines bg = {"Gfx_SetBgVisibleFlag(1, 0, 1)", "Gfx_SetBgVisibleFlag(1, 0, 0)"};
    // Scripts a scene start with an active character. The word found is the answer of the
    // character query, and a and b fill its two output slots. The word r reaches
    // Mod2049a04_ApplyMapSelection, changed in some rows, and the fixed 7 is what
    // GameFlags_PushField0x4 receives. Further answers go into more, which runs last.
    auto selection = [](uint32_t found, ScriptedCx::Slots a, ScriptedCx::Slots b, uint32_t r,
                        std::function<void(ScriptedCx&)> more = {}) {
        return [=](ScriptedCx& cx) {
            cx.answer(active, {found});
            cx.fill(active, {a, b});
            cx.answer(0x020B3134, {r});
            cx.answer(0x02053E7C, {7});
            // The default for more is an empty std::function, which would throw if it were called.
            if (more) more(cx);
        };
    };
    // State 0 runs through 1 and 2 within one step, hence its two advances before the state
    // becomes 20. An untouched second slot stays -1: the rows from 0 and 1 then pass 0 to
    // GameState_SetPointer, but the row from 10 passes -1. The selection word keeps its upper half
    // while the lower one can be replaced: in map mode 11 the word 0x00050001 becomes 0x5012c,
    // where 0x12c is scene 300.
    const Case cases[] = {
        {"0 with nobody active reaches 20 in one step",
         0,
         {},
         Lines{"Mod2049a04_EnterSceneSaveClock()", "Main_AdvanceStateSequence()", "Main_AdvanceStateSequence()"} + bg +
             Lines{"MapArc_GetActiveCharIdAndMode(0, [0], [-1])", "GameState_SetPointer(0)",
                   "GameFlow_GetStateField4()"} +
             fades_in + Lines{"Mod2049a04_IsIdInTables(0)", "Main_SetState(20)"},
         20},
        {"10 with nobody active asks no table",
         10,
         {},
         Lines{"Mod2049a04_ResetSceneSystems()", "MapArc_GetActiveCharIdAndMode(0, [0], [-1])",
               "GameState_SetPointer(-1)", "GameFlow_GetStateField4()"} +
             fades_in + Lines{"Main_SetState(20)"},
         20},
        {"2 selects a scene of kind 14", 2,
         selection(5, {14}, {3}, 0x12340064, [](ScriptedCx& cx) { cx.answer(0x02049A4C, {1}); }),
         bg + Lines{"MapArc_GetActiveCharIdAndMode(0, [0], [-1])",
                    "GameState_SetPointer(3)",
                    "GameFlow_GetStateField4()",
                    "MapArc_GetCurrentMode()",
                    "GameFlags_Test(1, 0)",
                    "Schedule_DispatchEventLoad(0, 5)",
                    "Mod2049a04_ApplyMapSelection([0x12340064], 0)",
                    "GameFlags_GetField0x0()",
                    "GameFlags_PushField0x4(7)",
                    "GameFlags_SetField0x0(-1)",
                    "DayEvent_GetResultIdForSlotEvent(14, 7)",
                    "GameSnd_PlaySceneAudio(14, 0, 105)",
                    "GameFlags_Test(1, 0)",
                    "Schedule_IncrementPrimaryNormalCounters(7)",
                    "ColorMath_ComputeRampWrapper()",
                    "FlowState_SetFlag0x20AndNotify()",
                    "UiMain_UpdateMode(14, 0)",
                    "GameFlow_GetStateField4()",
                    "GameClock_GetHour()",
                    "TimePeriod_FromHour(0)",
                    "GameClock_GetYear()",
                    "GameClock_GetMonth()",
                    "GameClock_GetDay()",
                    "StateLogic_UpdateDataTau_dc9f8(0, 0, 0, 0, 14, 5)",
                    "EventLogic_SetRecordFlagPrimary(1024, 1)",
                    "SaveSlot_ClearWord_Ofs0x50()",
                    "Mod2049a04_IsIdInTables(5)",
                    "Transform_SetContextEnabled(1)",
                    "Main_SetState(20)"},
         20},
        {"1, kind 16 whose calculation differs from C1, with the audio lock", 1,
         selection(5, {16}, {none}, 0x12FE0064,
                   [](ScriptedCx& cx) {
                       // The two answers are used in turn. The byte 0xFE from 0x12FE0064 is
                       // sign-extended to 0xfffffffe for the first call, which answers 0x76. That
                       // differs from c1, 0x77 in the fixture, so the second call is made and its
                       // 0x99 replaces 0x64: the selection becomes 0x12fe0099. An answer of 0x77
                       // would not test this path.
                       cx.answer(0x020DD2E8, {0x76, 0x99});
                       cx.answer(0x020DD750, {1});
                       // With 12 here the step goes straight to Mod2049a04_IsIdInTables. The row
                       // for kind 14 leaves it at 0 and reads the clock and updates the records
                       // first.
                       cx.answer(field_4, {12});
                   }),
         Lines{"Main_AdvanceStateSequence()"} + bg +
             Lines{"MapArc_GetActiveCharIdAndMode(0, [0], [-1])",
                   "GameState_SetPointer(0)",
                   "GameFlow_GetStateField4()",
                   "MapArc_GetCurrentMode()",
                   "GameFlags_Test(1, 0)",
                   "Schedule_DispatchEventLoad(0, 5)",
                   "StateLogic_CalculateData_dd2e8(16, 0xfffffffe)",
                   "StateLogic_CalculateData_dd2e8()",
                   "Mod2049a04_ApplyMapSelection([0x12fe0099], 0)",
                   "GameFlags_GetField0x0()",
                   "GameFlags_PushField0x4(7)",
                   "GameFlags_SetField0x0(-1)",
                   "DayEvent_GetResultIdForSlotEvent(16, 7)",
                   "GameSnd_PlaySceneAudio(16, 0, 105)",
                   "GameFlags_Test(1, 0)",
                   "StateLogic_ClearDataPi_dd750(5, 0)",
                   "GameSnd_SetSceneAudioLock(3)",
                   "GameSnd_PlaySceneAudio(-1, 0, 105)",
                   "ColorMath_ComputeRampWrapper()",
                   "UiMain_UpdateMode(16, 0)",
                   "GameFlow_GetStateField4()",
                   "Mod2049a04_IsIdInTables(5)",
                   "Main_SetState(20)"},
         20},
        {"2 in map mode 20 without a kind takes scene 142; flag 1 makes the mode 1", 2,
         selection(5, {std::nullopt}, {std::nullopt}, 0x0000FFFF,
                   [](ScriptedCx& cx) {
                       // The lower half 0xFFFF of the selection word stands for no scene, and in
                       // map mode 20 the step puts 142 in its place. Both output slots are absent
                       // in this row, which the log writes as zero.
                       cx.answer(get_mode, {20});
                       cx.answer(field_4, {12});
                   }),
         bg + Lines{"MapArc_GetActiveCharIdAndMode(0, [0], [-1])", "GameState_SetPointer(zero)",
                    "GameFlow_GetStateField4()", "MapArc_GetCurrentMode()", "GameFlags_Test(1, 0)",
                    "Schedule_DispatchEventLoad(20, 5)", "Mod2049a04_ApplyMapSelection([142], 0)",
                    "GameFlags_GetField0x0()", "GameFlags_PushField0x4(7)", "GameFlags_SetField0x0(-1)",
                    "DayEvent_GetResultIdForSlotEvent(zero, 7)", "GameSnd_PlaySceneAudio(zero, 0, 105)",
                    "GameFlags_Test(1, 0)", "ColorMath_ComputeRampWrapper()", "UiMain_UpdateMode(zero, 0)",
                    "GameFlow_GetStateField4()", "Mod2049a04_IsIdInTables(5)", "Main_SetState(20)"},
         20},
        {"10 in map mode 11 restarts scene 300",
         10,
         selection(5, {17}, {2}, 0x00050001, [](ScriptedCx& cx) { cx.answer(get_mode, {11}); }),
         {"Mod2049a04_ResetSceneSystems()", "MapArc_GetActiveCharIdAndMode(0, [0], [-1])", "GameState_SetPointer(2)",
          "GameFlow_GetStateField4()", "MapArc_GetCurrentMode()", "GameFlags_Test(1, 0)",
          "Schedule_DispatchEventLoad(11, 5)", "Mod2049a04_ApplyMapSelection([0x5012c], 1)", "GameFlags_GetField0x0()",
          "GameFlags_PushField0x4(7)", "DayEvent_GetResultIdForSlotEvent(11, 7)", "GameFlags_Test(1, 0)",
          "GameFlags_SetField0x0(-1)", "GameSnd_PlaySceneAudio(17, 0, 105)", "ColorMath_ComputeRampWrapper()",
          "UiMain_UpdateMode(17, 0)", "Main_SetState(20)"},
         20,
         0,
         true},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(SceneRun, WaitingRunningAndSubScreens) {
    const Flow f = flow();
    // The sequence for state 30 when the three manual times are clear: the two words at offsets 8
    // and 16 of the scene area are zeroed and the state advances to 31. The sub-screen polls still
    // follow in the same step and can overwrite that state, as the row that ends at 40 shows.
    const Lines clocks = {"GameClock_ClearManualTime(0)", "GameClock_ClearManualTime(0)",
                          "GameClock_ClearManualTime(0)", "store 0x21f0008 = 0",
                          "store 0x21f0010 = 0",          "Main_AdvanceStateSequence()"};
    // State 22 waits for the fade and then goes to 30 with a character or to 50 without one. From
    // 30 the polls lead to 40, 80 or 100. The rows for 40, 70, 80 and 90 return to 30 when their
    // sub-screen has ended, so an exit that misses this would strand the scene.
    const Case cases[] = {
        {"20", 20, {}, {"Main_AdvanceStateSequence()", "Main_AdvanceStateSequence()"}, 22},
        {"21", 21, {}, {"Main_AdvanceStateSequence()"}, 22},
        {"22 during the fade", 22, [](ScriptedCx& cx) { cx.answer(0x02045318, {1}); }, {"ScreenFade_IsActive(1)"}, 22},
        {"22 takes the active character",
         22,
         [](ScriptedCx& cx) {
             cx.answer(active, {5});
             // The first slot is the bgm word: 0x30 is logged as 48, passed to MapArc_SetBgmId and
             // stored at offset 12. The next row leaves it absent, and the store is then logged as
             // absent, not as 0.
             cx.fill(active, {{0x30}, {std::nullopt}});
         },
         {"ScreenFade_IsActive(1)", "MapArc_GetActiveCharIdAndMode(0, [-], [-])", "GameState_SetPointer(zero)",
          "GameFlags_SetField0x98(-1)", "MapArc_ClearCurrentCharId()", "MapArc_SetField34(5)", "MapArc_SetBgmId(48)",
          "store 0x21f0008 = 5", "store 0x21f000c = 48", "GameClock_SaveState(5, 0, 48)", "store 0x21f0014 = 0",
          "Main_SetState(30)"},
         30},
        {"22 without a bgm word writes none",
         22,
         [](ScriptedCx& cx) { cx.answer(active, {5}); },
         {"ScreenFade_IsActive(1)", "MapArc_GetActiveCharIdAndMode(0, [-], [-])", "GameState_SetPointer(zero)",
          "GameFlags_SetField0x98(-1)", "MapArc_ClearCurrentCharId()", "MapArc_SetField34(5)", "MapArc_SetBgmId(zero)",
          "store 0x21f0008 = 5", "store 0x21f000c absent", "GameClock_SaveState(5, 0, zero)", "store 0x21f0014 = 0",
          "Main_SetState(30)"},
         30},
        {"22 with nobody and the fade callback",
         22,
         [](ScriptedCx& cx) { cx.answer(0x0209176C, {1}); },
         {"ScreenFade_IsActive(1)", "MapArc_GetActiveCharIdAndMode(0, [-], [-])", "GameState_SetPointer(zero)",
          "GameFlags_SetField0x98(-1)", "MapArc_ClearCurrentCharId()", "MapArc_SetField34(0)", "MapArc_SetBgmId(zero)",
          "FadeState_InvokeCallbackA()", "Main_SetState(50)"},
         50},
        {"30, clocks clear and the clock widget: 40, not 31", 30, [](ScriptedCx& cx) { cx.answer(0x020A57C0, {1}); },
         clocks + Lines{"ClockWidget_UpdateStateB()", "Main_SetState(40)"}, 40},
        {"30, a clock still set under flag 0x80000000 leaves",
         30,
         [](ScriptedCx& cx) {
             // The first manual time answers 0 and the second 1, so the third is not asked. The
             // flag test then decides, and with 1 the scene leaves for state 50 without zeroing
             // the two words.
             cx.answer(0x0205E9F8, {0, 1});
             cx.answer(flags_test, {1});
         },
         {"GameClock_ClearManualTime(0)", "GameClock_ClearManualTime(0)", "GameFlags_Test(0x80000000, 0)",
          "Mod2049a04_ResetClockScriptSoundFade()", "Main_SetState(50)", "ClockWidget_UpdateStateB()", "0x21582f4()",
          "0x215836c()", "0x2159a6c()", "0x2159a88()"},
         50},
        {"30 with the second sub-screen poll", 30, [](ScriptedCx& cx) { cx.answer(0x0215836C, {1}); },
         clocks + Lines{"ClockWidget_UpdateStateB()", "0x21582f4()", "0x215836c()", "UiLists_ClearSub()",
                        "TransitionBg_ClearVramBanks()", "GXS_LoadBGPltt([31775], 0, 2)", "Gfx_GetBgScreenSize(2, 1)",
                        "0x21583e4(0)", "Main_SetState(100)"},
         100},
        {"30 with the third poll", 30, [](ScriptedCx& cx) { cx.answer(0x02159A6C, {1}); },
         clocks + Lines{"ClockWidget_UpdateStateB()", "0x21582f4()", "0x215836c()", "0x2159a6c()",
                        "GameFlags_Assign(0x80000000, 0, 0)", "UiSelection_SetValue(0)", "0x2159888(-1)",
                        "0x2159a98(1)", "Main_SetState(80)"},
         80},
        {"31", 31, {}, {"Main_SetState(50)"}, 50},
        {"40 with the widget at 1 calls nothing further",
         40,
         [](ScriptedCx& cx) { cx.answer(0x020A59BC, {1}); },
         {"ClockWidget_RunStateMachine()"},
         40},
        {"40 with the widget at 5",
         40,
         [](ScriptedCx& cx) { cx.answer(0x020A59BC, {5}); },
         {"ClockWidget_RunStateMachine()", "GameFlow_InvokeCallbackMode8(0)", "Main_SetState(30)"},
         30},
        {"41",
         41,
         [](ScriptedCx& cx) { cx.poke(scene_area + 28, 9); },
         {"GameClock_ClearManualTime(9)", "store 0x21f001c = 0", "Main_SetState(30)"},
         30},
        {"60 tears down",
         60,
         {},
         {"ScreenFade_IsActive(1)", "MapArc_GetCurrentMode()", "Mod2049a04_TeardownSceneIfMapState0xb_0x14()",
          "Main_SetState(10)"},
         10},
        {"70 when the sub-screen ends",
         70,
         [](ScriptedCx& cx) { cx.answer(0x0215847C, {5}); },
         {"0x215847c()", "0x2158298()", "Main_SetState(30)"},
         30},
        {"80 back to the scene",
         80,
         [](ScriptedCx& cx) {
             // The first word of the scene area is handed to 0x2159c84, whose log line therefore
             // shows 4.
             cx.poke(scene_area, 4);
             cx.answer(0x02159C84, {30});
             cx.answer(0x0208635C, {1});
         },
         {"0x2159c84(4)", "0x21598d4(30)", "Bg_ComputeTimedValuePrimary()", "Camera_GetAreaForCurrentPreset()",
          "Bg_ResetAuxiliary(1)", "UiLists_ClearBoth()", "GameFlags_Assign(0x800000, 0, 0)",
          "GameFlags_SetField0x110(0)", "Main_SetState(30)"},
         30},
        {"90 releases C2",
         90,
         [](ScriptedCx& cx) {
             // The answer 30 is passed on to 0x21598d4. The 50 in the overlay lines is c2, 0x32 in
             // the fixture, and not state 50; it is unloaded after Overlay_IsLoaded answers 1.
             cx.answer(0x0215A148, {30});
             cx.answer(0x020EFA50, {1});
         },
         {"0x215a148(0)", "0x21598d4(30)", "Overlay_IsLoaded(50)", "Overlay_Unload(50)", "GameHeap_LoadOverlayInfo(50)",
          "Main_SetState(30)"},
         30},
        {"100 while the sub-screen runs", 100, {}, {"0x2158584()"}, 100},
        {"other", 99, {}, {}, 99},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(SceneRun, Leaving50) {
    const Flow f = flow();
    // There are two ways out of state 50. Fading both screens advances to 51, where the end code
    // is worked out, while fading screen 1 alone sets 60, the state that tears the scene down and
    // restarts through 10.
    const Lines both = {"ScreenFade_ToBlack(1, 10)", "ScreenFade_ToBlack(2, 10)", "Main_AdvanceStateSequence()"};
    const Lines main_only = {"ScreenFade_ToBlack(1, 10)", "Main_SetState(60)"};
    const Case cases[] = {
        {"flag 1 with field 4 at 12", 50,
         [](ScriptedCx& cx) {
             cx.answer(flags_test, {1});
             // The step asks for this field twice, and the answers are used in turn: 0 for the
             // first call and 12 for the second. The next row gives 0 both times and ends at 60
             // instead of 51.
             cx.answer(field_4, {0, 12});
         },
         Lines{"Projection_SetCallback(0)", "GameFlags_Test(1, 0)", "GameFlow_GetStateField4()",
               "GameFlow_GetStateField4()"} +
             both,
         51},
        {"flag 1 otherwise", 50, [](ScriptedCx& cx) { cx.answer(flags_test, {1}); },
         Lines{"Projection_SetCallback(0)", "GameFlags_Test(1, 0)", "GameFlow_GetStateField4()",
               "GameFlow_GetStateField4()"} +
             main_only,
         60},
        {"the bit range", 50, [](ScriptedCx& cx) { cx.answer(0x020536C0, {1}); },
         Lines{"Projection_SetCallback(0)", "GameFlags_Test(1, 0)", "GameFlags_SetBitRange()",
               "StateLogic_UpdateData_dd4dc()"} +
             both,
         51},
        {"a character in map mode 11",
         50,
         [](ScriptedCx& cx) {
             // With a character present the step goes to 60. Map mode 11 adds the fade of screen
             // 2, asked for between the two fades, but the target stays 60 and not 51.
             cx.answer(0x0207025C, {3});
             cx.answer(get_mode, {11});
         },
         {"Projection_SetCallback(0)", "GameFlags_Test(1, 0)", "GameFlags_SetBitRange()", "MapArc_GetCurrentCharId()",
          "ScreenFade_ToBlack(1, 10)", "MapArc_GetCurrentMode()", "ScreenFade_ToBlack(2, 10)", "Main_SetState(60)"},
         60,
         0,
         true},
        {"nobody",
         50,
         {},
         Lines{"Projection_SetCallback(0)", "GameFlags_Test(1, 0)", "GameFlags_SetBitRange()",
               "MapArc_GetCurrentCharId()"} +
             both,
         51},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(SceneRun, EndCodes) {
    const Flow f = flow();
    const Lines fades = {"ScreenFade_IsActive(1)", "ScreenFade_IsActive(2)"};
    const Lines last = {"MapArc_SetCurrentMode(0)", "GameFlags_Assign(0x80000000, 0, 0)", "UiSelection_SetValue(1)"};
    // Steps 5 to 15 with nothing set, after the flag tests of step 7 and 8 given as `flag_tests`.
    auto middle = [](const Lines& flag_tests, const Lines& after_13) {
        // The two parameters mark the places where rows differ. The first holds the flag tests and
        // whatever a set flag triggers, the second the hook call with its follow-up. The unnamed
        // mode queries between them have to stay in number and order, since the whole log is
        // compared.
        return Lines{"GameFlags_UpdateField0xa4()", "GameFlags_Test(4, 0)", "MapArc_GetCurrentMode()"} + flag_tests +
               Lines{"MapArc_GetCurrentMode()", "MapArc_GetCurrentMode()", "MapArc_GetCurrentMode()",
                     "MapArc_GetCurrentMode()"} +
               after_13 + Lines{"MapArc_GetCurrentMode()", "Transform_SetContextEnabled(0)"};
    };
    const Lines plain_flags = {"GameFlags_Test(0x100000, 0)", "GameFlags_Test(0, 256)", "GameFlags_Test(0x80000, 0)"};
    // The row that yields 8 leaves this part out, so the running audio is not reset there.
    const Lines audio = {"GameFlow_GetStateField4()", "GameState_ResetToTitleAudio()", "StateLogic_UpdateData_dd028()"};
    // With record 0 unused, the records 0, 1 and 2 are encoded in turn after the storage has been
    // closed.
    const Lines records = {"MapArc_GetBgmId()",        "SaveSlot_CloseStorage()",  "SaveData_IsRecord0Used()",
                           "SaveData_EncodeRecord(0)", "SaveData_EncodeRecord(1)", "SaveData_EncodeRecord(2)"};
    // Nothing of the end work starts before both fades have finished. The scene systems are torn
    // down before field 4 is read, and a 12 there skips straight to the closing calls with result
    // 1.
    const Lines start = fades + Lines{"GameFlags_Test(0x80000000, 0)", "MapArc_GetCurrentMode()",
                                      "Mod2049a04_TeardownSceneSystems()", "GameFlow_GetStateField4()"};
    // The state stays at 51 in these rows, and just the result tells the caller how the scene
    // ended. While a fade runs the result is 0, so the caller can tell waiting from an ending.
    const Case cases[] = {
        {"51 during a fade", 51, [](ScriptedCx& cx) { cx.answer(0x02045318, {1}); }, {"ScreenFade_IsActive(1)"}, 51},
        {"field 4 at 12 yields 1", 51, [](ScriptedCx& cx) { cx.answer(field_4, {12}); }, start + last, 51, 1},
        {"the default yields 2",
         51,
         {},
         start + middle(plain_flags, {"GameFlags_CallHookWithConst()"}) + audio + records + last,
         51,
         2},
        {"flags 0x100000 and 0x80000 yield 3", 51,
         [](ScriptedCx& cx) {
             // GameFlags_Test is called several times with different arguments, so the answer
             // depends on the pair and not on the order of calls. Both flags together yield 3;
             // flag 0x80000 is cleared on the way, and the hook is not called.
             cx.answer_by(flags_test, flags_set({{0x100000, 0}, {0x80000, 0}}));
         },
         start +
             middle({"GameFlags_Test(0x100000, 0)", "StateLogic_CalculateDataMu_dd5d8()", "GameFlags_Test(0x80000, 0)",
                     "GameFlags_Assign(0x80000, 0, 0)"},
                    {}) +
             audio + records + last,
         51, 3},
        {"the same in map mode 11 yields 5", 51,
         [](ScriptedCx& cx) {
             cx.answer_by(flags_test, flags_set({{0x100000, 0}, {0x80000, 0}}));
             // The flags are those of the row before, and the mode alone turns the result from 3
             // into 5. The hook is called again in this mode.
             cx.answer(get_mode, {11});
         },
         start +
             middle({"GameFlags_Test(0x100000, 0)", "StateLogic_CalculateDataMu_dd5d8()", "GameFlags_Test(0x80000, 0)",
                     "GameFlags_Assign(0x80000, 0, 0)"},
                    {"GameFlags_CallHookWithConst()"}) +
             audio + records + last,
         51, 5, true},
        {"flag (0, 0x100) yields 8 and keeps the audio", 51,
         [](ScriptedCx& cx) {
             // The pair sets a flag in the second argument: 0x100 is the 256 seen in the log. It
             // triggers the callback and gives 8.
             cx.answer_by(flags_test, flags_set({{0, 0x100}}));
         },
         start +
             middle({"GameFlags_Test(0x100000, 0)", "GameFlags_Test(0, 256)", "Callback_InvokeWith0100()",
                     "GameFlags_Test(0x80000, 0)"},
                    {}) +
             records + last,
         51, 8},
        {"the hook at night yields 6", 51,
         [](ScriptedCx& cx) {
             cx.answer(0x02057A24, {1});
             // A time period of 2 after a hook answer of 1 changes the default result 2 to 6. The
             // period is asked for twice, and one scripted answer serves both calls.
             cx.answer(0x0205F728, {2});
         },
         start +
             middle(plain_flags, {"GameFlags_CallHookWithConst()", "GameClock_GetTimePeriod()",
                                  "GameClock_GetTimePeriod()", "GameFlags_Test(0, 1)"}) +
             audio + records + last,
         51, 6},
    };
    for (const Case& c : cases) check(f, c);
}

TEST(SceneRun, EndWithTheDateBgm) {
    const Flow f = flow();
    ScriptedCx cx;
    cx.states[1] = 51;
    // Bgm 24 inserts the date lookup between MapArc_GetBgmId and SaveSlot_CloseStorage, which are
    // neighbours in the EndCodes rows.
    cx.answer(0x020703C0, {24});
    // With this answer no SaveData_EncodeRecord line follows SaveData_IsRecord0Used, unlike in the
    // records list above.
    cx.answer(0x0209410C, {1});
    // The seven clock getters lie 12 bytes apart, so i = 1 gives 0x0205F6B0. In memory order they
    // are year, month, day, weekday, hour, minute and second, with the values 10 to 16. The step
    // calls them in another order, weekday to second first, and distinct values show that each one
    // lands in its proper field: [13 14 15 16] is weekday to second, and the full list is back in
    // memory order.
    for (uint32_t i = 0; i < 7; ++i) cx.answer(0x0205F6A4 + 12 * i, {10 + i});  // year 10 ... second 16
    // This word comes back as 68, the first argument of Schedule_GetFilteredCount.
    cx.answer(0x020F345C, {0x44});
    M m{f, cx};
    EXPECT_EQ(scene::run(m), 2u);
    const auto at = std::find(cx.log.begin(), cx.log.end(), "MapArc_GetBgmId()");
    // An ASSERT stops the test here, because the range built next would start at the end of the
    // log if the line were not found.
    ASSERT_NE(at, cx.log.end());
    // Seventeen entries run from the bgm query to the flag assignment after MapArc_SetCurrentMode.
    // The calls before and after them are covered by the EndCodes rows.
    const Lines got(at, at + 17);
    EXPECT_EQ(
        got,
        (Lines{"MapArc_GetBgmId()", "GameClock_CallHookGetWeekday()", "GameClock_CallHookGetHour()",
               "GameClock_CallHookGetMinute()", "GameClock_CallHookGetSecond()", "GameClock_CallHookGetYear()",
               "GameClock_CallHookGetMonth()", "GameClock_CallHookGetDay()", "Schedule_GetDateEntry([13 14 15 16], 0)",
               "Schedule_GetFilteredCount(68, [10 11 12 13 14 15 16], 0)", "ItemDb_IncrementQueueIndex()",
               "SaveSlot_UpdateRecordState(14, -1)", "GameFlags_Assign(0, 128, 0)", "SaveSlot_CloseStorage()",
               "SaveData_IsRecord0Used()", "MapArc_SetCurrentMode(0)", "GameFlags_Assign(0x80000000, 0, 0)"}));
}

}  // namespace
}  // namespace vl::flow
