/*
 * Runs the save-select screen one step per call: run goes one level down the game's state stack,
 * acts on the state number it finds there and comes back up. State 0 prepares the screen, state 40
 * polls the menu, and branch turns a menu result into the first state of a sub-flow. A sub-flow
 * takes over the display, is polled until it reports an end, and returns through back_to_menu,
 * which sets state 0 again. The two sprite scene loops are smaller machines of the same shape,
 * nested one level deeper inside run.
 */
#include "flow/saveselect.hpp"

#include <fmt/format.h>

#include <vector>

#include "flow/code.hpp"
#include "flow/cx.hpp"
#include "flow/flow.hpp"

namespace vl::flow::saveselect {
namespace {

using ext::Arg;
using namespace routine;

constexpr uint32_t disp_main = 0x04000000;

// Game routines of the save-select screen, by their names in the routine table.
constexpr uint32_t init = 0x02074470;      // SaveSelect_Init
constexpr uint32_t shutdown = 0x02074580;  // SaveSelect_Shutdown
constexpr uint32_t refresh_newest = 0x020745C0;
constexpr uint32_t lcd_swap = 0x020414BC;  // Display_SetLcdScreenSwap
constexpr uint32_t uiflow_tertiary = 0x020B7A68;
constexpr uint32_t tick_wait = 0x02077370;  // SaveSelect_TickWaitCounter
constexpr uint32_t select_screen_update = 0x020B93E0;
constexpr uint32_t main_scene_run = 0x020A674C;
constexpr uint32_t apply_2d_banks = 0x02041E1C;
constexpr uint32_t gx_load_bg_pltt = 0x0201B4C4;
constexpr uint32_t gxs_load_bg_pltt = 0x0201B528;
constexpr uint32_t msgbox_open = 0x020BE4A8;
constexpr uint32_t msgbox_marker = 0x020BF018;
constexpr uint32_t msgbox_print = 0x020BF060;
constexpr uint32_t asymmetric_pair = 0x020FB2C4;
constexpr uint32_t second_event_bits = 0x020FB310;
constexpr uint32_t alloc_aux = 0x020F8554;
constexpr uint32_t alloc_event = 0x020F85D4;
constexpr uint32_t free_event = 0x020F8604;
constexpr uint32_t free_aux = 0x020F8580;
constexpr uint32_t textres_process = 0x0209EABC;
constexpr uint32_t textres_free = 0x0209EC14;
constexpr uint32_t bg_initialize = 0x02085028;
constexpr uint32_t bg_select_state = 0x02085360;
constexpr uint32_t bg_clear_state = 0x02084E78;
constexpr uint32_t randevent_d9ce8 = 0x020D9CE8;
constexpr uint32_t randevent_upsilon = 0x020D9C7C;
constexpr uint32_t randevent_d9d94 = 0x020D9D94;
constexpr uint32_t nop_callback_a = 0x0209F500;  // SceneLoop_NopCallbackA
constexpr uint32_t nop_callback_b = 0x0209F64C;  // SceneLoop_NopCallbackB

// The index must be 0 to 16, because the array access does not check it.
uint32_t s(const M& m, size_t i) { return m.flow.saveselect.s[i]; }

// Display-control bits kept (S1) and set (S0) when a sub-flow takes the display.
void take_display(M& m, uint32_t reg) { m.store(reg, (m.load(reg) & s(m, 1)) | s(m, 0)); }

// Only the register at S3 gets the new control bits here; overlay_branch changes the main
// display's register as well.
void sub_handover(M& m) {
    m.ext(shutdown);
    m.ext(lcd_swap, {2});
    take_display(m, s(m, 3));
}

// Back to the menu (screen 0) with x as the request's argument.
void back_to_menu(M& m, uint32_t x) {
    // State 0 runs init again before state 40 polls the menu, so a return to the menu repeats the
    // whole preparation unless the flag test in state 0 leads to state 61.
    m.port(port::screen_request, {0, 0, x});
    m.set_state(0);
}

void reset_and_back(M& m, uint32_t x) {
    m.ext(reset_bg_and_vram);
    back_to_menu(m, x);
}

// These calls start the fades and do not wait. The states entered afterwards ask fades_done before
// they tear the screen down.
void white_fades(M& m) {
    m.ext(fade_to_white, {1, 30});
    m.ext(fade_to_white, {2, 30});
}

// The counterpart at the end of a feature is overlay_unload followed by heap_overlay_info with the
// same id.
void load_overlay(M& m, uint32_t id) {
    m.ext(overlay_load, {id});
    m.ext(heap_overlay_info_alt, {id});
}

// free_states_and_back releases these two in the opposite order, so a state that calls this must
// lead there.
void aux_and_event_state(M& m) {
    m.ext(alloc_aux);
    m.ext(alloc_event);
}

// While the screen is still running, screen_run gives -1; that is above 22, so branch returns
// nothing and the menu stays in state 40.
void menu(M& m) {
    const uint32_t r = m.port(port::screen_run);
    if (r == 0) {
        white_fades(m);
        m.set_state(60);
    } else if (r == 9) {
        white_fades(m);
        m.set_state(260);
        m.ext(uiflow_tertiary, {0});
        m.ext(tick_wait);
    } else if (const auto n = branch(r)) {
        // Results 6 and 7 lead to states 180 and 200, which hand over the display at once instead
        // of waiting for a fade.
        if (r != 6 && r != 7) white_fades(m);
        m.set_state(*n);
        m.ext(uiflow_tertiary, {0});
    }
}

// States 461, 481 and 541: an overlay feature until its routine reports a result.
void overlay_feature_done(M& m, uint32_t routine_addr, uint32_t overlay) {
    // A zero result means the feature is still running, so the state is kept and the routine is
    // asked again on the next step.
    if (m.ext(routine_addr) == 0) return;
    m.ext(overlay_unload, {none});
    m.ext(heap_overlay_info, {overlay});
    // The number 6 matches the textres_process call made in the state that started the feature.
    m.ext(textres_free, {6});
    m.advance();
}

// Ends a feature that went through aux_and_event_state: the event state goes first and the
// auxiliary one second, then the display is reset and the menu requested with x.
void free_states_and_back(M& m, uint32_t x) {
    m.ext(free_event);
    m.ext(free_aux);
    m.ext(bgload_hook);
    reset_and_back(m, x);
}

// Reached from state 340, after init has returned 0. It loads the same colours for both displays,
// opens a box with five lines and fades in.
void message_box(M& m) {
    m.ext(shutdown);
    m.ext(apply_2d_banks);
    const uint32_t colours = s(m, 13);
    std::vector<std::optional<uint32_t>> words;
    // Two halfwords make one word, the lower address in the low half: for i = 1 the addresses are
    // S13 + 4 and S13 + 6, and halves 0x1234 and 0x5678 give 0x56781234.
    for (uint32_t i = 0; i < 8; ++i) words.push_back(m.load16(colours + 4 * i) | m.load16(colours + 4 * i + 2) << 16);
    std::vector<Arg> main_args = {Arg::buffer(words), Arg::of(0), Arg::of(2)};
    m.ext(gx_load_bg_pltt, main_args);
    // A call can write into the slots of its buffer arguments, so the second call gets a list of
    // its own instead of what the first one left.
    std::vector<Arg> sub_args = {Arg::buffer(words), Arg::of(0), Arg::of(2)};
    m.ext(gxs_load_bg_pltt, sub_args);
    // Bits 8 to 12 are cleared first, so the addition cannot carry and leaves exactly bits 10 and
    // 12 set in that field. The register at S3 ends with bit 12 alone.
    m.store(disp_main, (m.load(disp_main) & ~0x1F00u) + 0x1400);
    m.store(s(m, 3), (m.load(s(m, 3)) & ~0x1F00u) + 0x1000);
    m.ext(msgbox_open, {s(m, 14), 2, 0, 15});
    m.ext(msgbox_marker, {0});
    for (uint32_t line = 0; line < 5; ++line) m.ext(msgbox_print, {line, 7 - line, 1});
    m.set_state(360);
    m.ext(fade_to_clear, {1, 20, 0});
    m.ext(fade_to_clear, {2, 20, 0});
}

// States 80, 440 and 520 lie just outside these ranges and have their own branches in run.
bool wireless(int32_t st) { return (st >= 81 && st <= 135) || (st >= 380 && st <= 439) || (st >= 500 && st <= 519); }

// The request argument for the menu: state 103 or 510 gives 6, state 430 gives 4, and the others
// that wireless accepts, such as 120 or 380, give 2.
uint32_t wireless_return(int32_t st) {
    if ((st >= 100 && st <= 105) || (st >= 500 && st <= 519)) return 6;
    if (st >= 420 && st <= 439) return 4;
    return 2;
}

// The states listed from 460 to 561; false for any other state.
bool feature_state(M& m, uint32_t st) {
    switch (st) {
        case 460:
            overlay_branch(m);
            // A nonzero answer puts another overlay, S11, in front of the feature. States 463 and
            // 464 run that detour and then join the normal path at 461.
            if (m.ext(asymmetric_pair) != 0) {
                m.ext(gfxres_hook);
                m.ext(second_event_bits);
                m.ext(overlay_load, {s(m, 11)});
                m.ext(0x02161624);
                // From 460 this gives 463, past the two states of the normal path.
                m.set_state(m.state() + 3);
            } else {
                m.advance();
                m.ext(gfxres_hook);
                aux_and_event_state(m);
                m.ext(textres_process, {6});
                load_overlay(m, s(m, 7));
            }
            return true;
        case 461: overlay_feature_done(m, 0x0218C048, s(m, 7)); return true;
        case 462:
        case 482: free_states_and_back(m, 2); return true;
        case 463:
            // The routine is polled until it is nonzero; only then is overlay S11 unloaded and the
            // background set up for the event that state 464 waits on.
            if (m.ext(0x021613E8) != 0) {
                m.ext(overlay_unload, {s(m, 11)});
                m.ext(bg_initialize, {213, none, none, 0});
                m.ext(bg_select_state, {1, 1});
                m.ext(fade_to_clear, {1, 0, 0});
                m.ext(randevent_d9ce8, {10, 2, 0, none});
                m.advance();
            }
            return true;
        case 464:
            if (m.ext(randevent_upsilon) != 0) {
                m.ext(randevent_d9d94, {10, 2});
                m.ext(fade_to_white, {1, 0});
                // From 464 this gives 461. The calls that follow make the same preparations as the
                // other branch of state 460, because 461 and 462 will release them.
                m.set_state(m.state() - 3);
                aux_and_event_state(m);
                m.ext(textres_process, {6});
                load_overlay(m, s(m, 7));
                m.ext(bg_clear_state);
            }
            return true;
        case 480:
            overlay_branch(m);
            m.advance();
            m.ext(gfxres_hook);
            aux_and_event_state(m);
            m.ext(textres_process, {6});
            load_overlay(m, s(m, 8));
            return true;
        case 481: overlay_feature_done(m, 0x02173844, s(m, 8)); return true;
        case 540:
            overlay_branch(m);
            m.advance();
            m.ext(gfxres_hook);
            m.ext(textres_process, {6});
            aux_and_event_state(m);
            load_overlay(m, s(m, 10));
            return true;
        case 541: overlay_feature_done(m, 0x02178804, s(m, 10)); return true;
        case 542: free_states_and_back(m, 4); return true;
        case 560:
            overlay_branch(m);
            load_overlay(m, s(m, 6));
            m.ext(0x02170890);
            m.advance();
            return true;
        case 561:
            // Here zero means finished, the reverse of the test in overlay_feature_done.
            if (m.ext(0x02171910) == 0) {
                m.ext(0x021709D4);
                m.ext(overlay_unload, {none});
                m.ext(heap_overlay_info, {s(m, 6)});
                reset_and_back(m, 6);
            }
            return true;
        default: return false;
    }
}

// The states 60, 61 and those listed from 140 to 240; false for any other state.
bool menu_state(M& m, uint32_t st) {
    switch (st) {
        case 60:
        case 140:
        case 160:
        case 220:
            // The screen is shut down only after both fades have ended, so the picture stays up
            // while it fades.
            if (m.fades_done()) {
                m.ext(shutdown);
                m.advance();
            }
            return true;
        case 61: {
            const uint32_t r = m.port(port::loop_a_run);
            // Result 1 returns to the menu. Result 2 goes to state 320, where run reports 1 to its
            // caller. Result 0 means the loop is still busy.
            if (r == 1)
                reset_and_back(m, 0);
            else if (r == 2)
                m.set_state(320);
            return true;
        }
        case 141:
        case 161:
            if (m.ext(st == 141 ? select_screen_update : main_scene_run) == 1) reset_and_back(m, 3);
            return true;
        case 180:
        case 200:
            sub_handover(m);
            // State 180 asks for screen 16 and state 200 for screen 15; the state that follows
            // polls either one through screen_run.
            m.port(port::screen_request, {0, st == 180 ? 16u : 15u, none});
            m.advance();
            return true;
        case 181:
        case 201:
            // For screen_run, -1 means still running, so any other value ends the screen, 0
            // included.
            if (m.port(port::screen_run) != none) reset_and_back(m, 1);
            return true;
        case 221:
            if (m.port(port::loop_b_run) == 1) reset_and_back(m, 1);
            return true;
        case 240:
            if (m.fades_done()) m.set_state(320);
            return true;
        default: return false;
    }
}

}  // namespace

Result<Consts> Consts::open(const Rom& rom) {
    // The position in this list is the S number used throughout the file, so the addresses must
    // keep their order even though they do not ascend.
    static constexpr uint32_t words[17] = {0x020755C4, 0x020755C8, 0x020755CC, 0x020755E0, 0x02076670, 0x02076674,
                                           0x02076664, 0x02076C60, 0x02076C64, 0x02076C6C, 0x02076C54, 0x02076C5C,
                                           0x020755DC, 0x02076C70, 0x02076C74, 0x0209F4FC, 0x0209F648};
    Consts c;
    for (size_t i = 0; i < 17; ++i) {
        auto w = code::word(rom, words[i]);
        // The first word that cannot be read ends the whole load, so a caller never receives a
        // partly filled set.
        if (!w) return std::unexpected(w.error());
        c.s[i] = *w;
    }
    return c;
}

std::optional<uint32_t> branch(uint32_t r) {
    static constexpr uint32_t next[23] = {0,   80,  100, 120, 140, 160, 180, 200, 220, 0,   280, 300,
                                          440, 460, 480, 380, 400, 100, 500, 560, 520, 420, 540};
    // Menu results 0 and 9 are handled by menu itself, and their table entries are placeholders.
    // Result 14 gives state 480, while 2 and 17 both give 100.
    if (r == 0 || r == 9 || r > 22) return std::nullopt;
    return next[r];
}

bool fades_done(Cx& cx) {
    auto active = [&](uint32_t channel) {
        ext::Arg a = ext::Arg::of(channel);
        return cx.external(fade_is_active, std::span(&a, 1)) != 0;
    };
    // The && keeps channel 2 from being asked while channel 1 is active, which preserves the
    // sequence of calls the machine sees.
    return !active(1) && !active(2);
}

// The old screen is shut down before the control bits of both displays are replaced; the caller
// loads its overlay after this.
void overlay_branch(M& m) {
    m.ext(shutdown);
    m.ext(lcd_swap, {2});
    take_display(m, disp_main);
    take_display(m, s(m, 3));
}

// The state after this one polls the requested screen, so the request must come before the
// advance.
void screen_branch(M& m) {
    sub_handover(m);
    m.port(port::screen_request, {0, 13, none});
    m.advance();
}

// Returns 0 on a step that does not leave the screen. The branches are tried in order, and there
// is no return between inc_depth and dec_depth, which keeps the state stack balanced.
uint32_t run(M& m) {
    m.inc_depth();
    const uint32_t st = m.state();
    const int32_t signed_state = int32_t(st);
    uint32_t result = 0;
    if (st == 0) {
        if (m.ext(flags_test, {0x1000000, 0}) != 0) {
            // With this flag set the sprite scene loop starts directly, without init and without
            // the menu.
            m.set_state(61);
        } else if (m.ext(init) != 0) {
            m.set_state(40);
            m.ext(refresh_newest);
        } else {
            // A zero from init leads to the message box instead of the menu.
            m.set_state(340);
        }
    } else if (st == 20) {
        m.set_state(40);
    } else if (st == 40) {
        menu(m);
    } else if (menu_state(m, st)) {
    } else if (st == 260) {
        if (m.fades_done()) {
            m.ext(shutdown);
            // The state goes back to 0 before -1 is reported, so the next visit starts from the
            // beginning.
            m.set_state(0);
            result = none;
        }
    } else if (st == 280) {
        overlay_branch(m);
        m.advance();
        load_overlay(m, s(m, 5));
    } else if (st == 320) {
        m.set_state(0);
        result = 1;
    } else if (st == 440) {
        sub_handover(m);
        m.ext(gfxres_hook);
        load_overlay(m, s(m, 9));
        m.ext(0x0216CFC4);
        m.advance();
    } else if (st == 441) {
        if (const uint32_t r = m.ext(0x0216CFDC); r != 0) {
            // The result is passed on before overlay_unload, while the overlay loaded in state 440
            // is still in place.
            m.ext(0x0216CFF0, {r});
            m.ext(overlay_unload, {none});
            m.ext(heap_overlay_info, {s(m, 9)});
            m.ext(bgload_hook);
            m.advance();
        }
    } else if (st == 442) {
        reset_and_back(m, 1);
    } else if (st == s(m, 2)) {
        // Polls the feature whose overlay S5 was loaded in state 280.
        if (m.ext(0x0216B3F8) != 0) {
            m.ext(overlay_unload, {none});
            m.ext(heap_overlay_info, {s(m, 5)});
            reset_and_back(m, 3);
        }
    } else if (st == 300) {
        screen_branch(m);
    } else if (st == s(m, 2) + 20) {
        // This state polls the screen that state 300 requested. It lies 20 above S2, just as 300
        // lies 20 above 280.
        if (m.port(port::screen_run) != none) reset_and_back(m, 3);
    } else if (st == 520) {
        if (m.fades_done()) {
            m.ext(shutdown);
            m.set_state(s(m, 12));
        }
    } else if (st == s(m, 12)) {
        if (m.ext(0x020F444C) == 1) reset_and_back(m, 3);
    } else if (feature_state(m, st)) {
    } else if (st == 80) {
        m.ext(shutdown);
        load_overlay(m, s(m, 4));
        m.ext(0x021708AC, {0});
        m.advance();
    } else if (st == 340) {
        message_box(m);
    } else if (wireless(signed_state)) {
        if (m.fades_done()) {
            // The notice is recorded once per visit, since back_to_menu changes the state in the
            // same step.
            m.cx.not_ported(fmt::format("SaveSelect state {:#x} (a wireless feature)", signed_state));
            m.ext(shutdown);
            m.ext(reset_bg_and_vram);
            back_to_menu(m, wireless_return(signed_state));
        }
    }
    m.dec_depth();
    return result;
}

// Two paths run side by side and keep the answer in the state number: screen result 1 goes 30, 50
// and returns 1, while screen result 2 goes 40, 60 and returns 2.
uint32_t loop_a_run(M& m) {
    m.inc_depth();
    const uint32_t st = m.state();
    uint32_t result = 0;
    if (st == 0) {
        m.port(port::loop_a_init);
        m.set_state(20);
    } else if (st == 20) {
        const uint32_t r = m.port(port::screen_run);
        if (r == 1)
            m.set_state(30);
        else if (r == 2)
            m.set_state(40);
    } else if (st == 30 || st == 40) {
        if (m.fades_done()) m.set_state(st == 30 ? 50 : 60);
    } else if (st == 50 || st == 60) {
        m.ext(nop_callback_a);
        // Resetting the nested state to 0 makes the next start of the loop run its init again.
        m.set_state(0);
        result = st == 50 ? 1 : 2;
    }
    m.dec_depth();
    return result;
}

// The same shape as loop_a_run with a single way out: 0, 20, 30, 50, then result 1.
uint32_t loop_b_run(M& m) {
    m.inc_depth();
    const uint32_t st = m.state();
    uint32_t result = 0;
    if (st == 0) {
        // M::call finds that this address is ported and runs the port. The callback in state 50 is
        // not among the ported addresses, so it goes to the machine.
        m.call(port::loop_b_init);
        m.set_state(20);
    } else if (st == 20) {
        if (m.port(port::screen_run) == 1) m.set_state(30);
    } else if (st == 30) {
        if (m.fades_done()) m.set_state(50);
    } else if (st == 50) {
        m.call(nop_callback_b);
        m.set_state(0);
        result = 1;
    }
    m.dec_depth();
    return result;
}

namespace {

// Requests the loop's screen and then zeroes two words, one at the given address and one 0x1000
// above it.
void loop_init(M& m, uint32_t screen, uint32_t cleared) {
    m.ext(gfxres_hook);
    m.port(port::screen_request, {0, screen, none});
    m.store(cleared, 0);
    m.store(cleared + 0x1000, 0);
}

}  // namespace

void loop_a_init(M& m) { loop_init(m, 1, s(m, 15)); }

void loop_b_init(M& m) { loop_init(m, 2, s(m, 16)); }

}  // namespace vl::flow::saveselect
