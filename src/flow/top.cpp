/*
 * Runs the game's top level as a state machine, one step for each call of run. The current state
 * is looked up in state, which does that state's work and answers with a Step saying whether to
 * stay, go elsewhere, return a value or quit; run applies it and then calls a fixed tail of
 * routines. Most long activities take a state that loads an overlay and a later one that polls it
 * and unloads it, and many of them end in state 40, the room screen, whose menu result chooses the
 * next activity. Some states write the new number themselves and answer stay, so that their
 * remaining calls run with it already in place. State numbers and overlay ids that are not
 * literals come from the table filled by Consts::open.
 */
#include "flow/top.hpp"

#include <vector>

#include "flow/code.hpp"
#include "flow/cx.hpp"
#include "flow/flow.hpp"

namespace vl::flow::top {
namespace {

using ext::Arg;
using namespace routine;

// Game routines of the top-level machine, by their names in the routine table.
constexpr uint32_t apply_default_banks = 0x02041DE0;  // Gfx_ApplyDefaultBanksAndInitVramMgrs
constexpr uint32_t init_game_systems = 0x0204AF34;
constexpr uint32_t shutdown_game_systems = 0x0204AFB8;
constexpr uint32_t input_context_status = 0x020521E0;  // Transform_GetInputContextStatus
constexpr uint32_t update_input_context = 0x020521BC;  // Transform_UpdateInputContext
constexpr uint32_t set_context_enabled = 0x02052568;   // Transform_SetContextEnabled
constexpr uint32_t context_state_plus_one = 0x0205245C;
constexpr uint32_t clear_animation = 0x02089CE0;  // Sprite_ClearAnimation
constexpr uint32_t flowstate_init = 0x020B96DC;
constexpr uint32_t uichoice_reset_primary = 0x020B7B3C;
constexpr uint32_t uichoice_dispatch_input = 0x020B7B80;
constexpr uint32_t uichoice_reset_secondary = 0x020B7B5C;
constexpr uint32_t gs_field_78 = 0x020639E0;
constexpr uint32_t gs_field_7a = 0x02063A80;
constexpr uint32_t gs_field_98 = 0x02063CC4;
constexpr uint32_t uiscreen_init_date = 0x0209D234;
constexpr uint32_t uiscreen_run = 0x0209D460;
constexpr uint32_t init_clock_fields = 0x02055E04;  // SaveData_InitializeClockFields
constexpr uint32_t get_char_id = 0x0207025C;        // MapArc_GetCurrentCharId
constexpr uint32_t set_char_id = 0x02070228;
constexpr uint32_t get_mode = 0x02070290;  // MapArc_GetCurrentMode
constexpr uint32_t set_mode = 0x02070280;
constexpr uint32_t event_select = 0x020A3DD0;
constexpr uint32_t event_run = 0x020A40B8;
constexpr uint32_t event_context_field = 0x020A3DBC;
constexpr uint32_t tasklist_init = 0x0206C428;
constexpr uint32_t tasklist_clear = 0x0206C450;
constexpr uint32_t slot_value_e1ac = 0x020E3AC0;
constexpr uint32_t slot_value_e1a0 = 0x020E3A4C;
constexpr uint32_t clock_save_state = 0x0205E7C4;
constexpr uint32_t clock_clear_update = 0x0205E52C;
constexpr uint32_t clock_clear_rtc_cache = 0x0205E99C;
constexpr uint32_t clock_hook_0 = 0x0205F0DC;
constexpr uint32_t clock_hook_1 = 0x0205F0CC;
constexpr uint32_t clock_get_date = 0x0205F97C;
constexpr uint32_t debug_menu = 0x02077604;
constexpr uint32_t screen_saved_size = 0x0208A288;
constexpr uint32_t set_byte_104 = 0x02057868;
constexpr uint32_t set_byte_105 = 0x020578AC;
constexpr uint32_t hook_with_const = 0x02057A24;
constexpr uint32_t clock_sync = 0x02055890;
constexpr uint32_t flags_set_c = 0x02053EC4;
constexpr uint32_t flags_set_0 = 0x02053E68;
constexpr uint32_t flags_set_102 = 0x02057818;
constexpr uint32_t flags_get_102 = 0x0205782C;
constexpr uint32_t test_scoped_bit = 0x0209A088;
constexpr uint32_t set_scoped_bit = 0x0209A0BC;
constexpr uint32_t clear_sequence_state = 0x020575D0;
constexpr uint32_t time_mode_change = 0x020536D4;
constexpr uint32_t compute_104 = 0x02057918;
constexpr uint32_t copy_vec4 = 0x02057984;
constexpr uint32_t overlay_load_init = 0x020E4394;
constexpr uint32_t overlay_update_init = 0x020E43CC;
constexpr uint32_t overlay_unload_cleanup = 0x020E4474;
constexpr uint32_t sprite_anim_frame = 0x02089D44;
constexpr uint32_t sprite_set_8 = 0x020886B4;
constexpr uint32_t sprite_set_c = 0x020886C4;
constexpr uint32_t sprite_set_20 = 0x020886E8;
constexpr uint32_t sprite_clear_context = 0x0208A23C;
constexpr uint32_t state_data_phi = 0x020DBF4C;
constexpr uint32_t slot_get_1c = 0x02092BDC;
constexpr uint32_t slot_set_1c = 0x02092BC8;
constexpr uint32_t slot_combined_flag = 0x020666F0;
constexpr uint32_t slot_get_low = 0x02064E94;
constexpr uint32_t slot_set_low = 0x02064EA8;
constexpr uint32_t slot_get_high = 0x02064ED0;
constexpr uint32_t slot_set_high = 0x02064EEC;
constexpr uint32_t slot_state_hook = 0x02060A68;
constexpr uint32_t option_screen = 0x02095F38;    // Menu_RunOptionScreenState
constexpr uint32_t settings_screen = 0x02096B6C;  // Settings_RunScreenState
constexpr uint32_t textres_free = 0x0209EC14;
constexpr uint32_t textres_process = 0x0209EABC;
constexpr uint32_t sched_alloc = 0x020F2608;
constexpr uint32_t sched_load = 0x020F2650;
constexpr uint32_t sched_update = 0x020F277C;
constexpr uint32_t sched_free = 0x020F2630;
constexpr uint32_t sched_process = 0x020F289C;
constexpr uint32_t sched_phi = 0x020D84C8;
constexpr uint32_t sched_cache_slot = 0x020B2F98;
constexpr uint32_t sched_rho = 0x020D7F70;
constexpr uint32_t sched_upsilon = 0x020D83E0;
constexpr uint32_t randevent_callback = 0x020D9FC8;
constexpr uint32_t randevent_d9fd4 = 0x020D9FD4;
constexpr uint32_t randevent_d9ffc = 0x020D9FFC;
constexpr uint32_t randevent_da024 = 0x020DA024;
constexpr uint32_t memset = 0x0202CB10;
constexpr uint32_t script_write_variable = 0x0204C7A8;
constexpr uint32_t bg_screen_size = 0x02044514;  // Gfx_GetBgScreenSize
constexpr uint32_t uiflow_tertiary = 0x020B7A68;
constexpr uint32_t slot_transition_if = 0x020E39F8;
constexpr uint32_t slot_transition_flagged = 0x020E3A64;
constexpr uint32_t ptr_for_slot = 0x020635EC;
constexpr uint32_t progress_unlocks = 0x020FB65C;
constexpr uint32_t uiinput_reset = 0x020B85E0;
constexpr uint32_t three_ext_funcs = 0x02049F98;
constexpr uint32_t date_scene_init = 0x020F9EFC;
constexpr uint32_t date_scene_update = 0x020F9F40;

// The per-step tail of Top_Run.
constexpr uint32_t tail[] = {0x0205E5A0, 0x0209F354, 0x02051FC4, 0x02055734, 0x0204F664, 0x020D2C38};

// Overlay routines.
constexpr uint32_t title_screen = 0x0216A9A8;
// Called with overlay t[2] loaded in state t0 + 21 and with overlay t[10] loaded in state 191, so
// what runs at this address depends on the overlay loaded just before.
constexpr uint32_t time_screen_a = 0x0216A920;
constexpr uint32_t time_screen_b = 0x0216A938;
constexpr uint32_t time_screen_choice = 0x0216AC5C;
constexpr uint32_t boot_pass_done = 0x02161528;
constexpr uint32_t boot_pass_1 = 0x02161674;
constexpr uint32_t boot_pass_3 = 0x0216168C;
constexpr uint32_t boot_pass_5 = 0x021616A8;

bool is_set(uint32_t v) { return v != 0; }

// The date as GameClock_GetDate leaves it in a buffer of four words, all absent before the call.
std::vector<std::optional<uint32_t>> get_date(M& m) {
    std::vector<Arg> args = {Arg::buffer(std::vector<std::optional<uint32_t>>(4))};
    m.ext(clock_get_date, args);
    // Keeps four entries whatever the call leaves in the buffer, because state_250 indexes the
    // words directly; missing ones are absent.
    args[0].slots.resize(4);
    return args[0].slots;
}

// GameFlags_ComputeField0x104 with the four date words (absent ones as zero arguments) and a last word.
void compute_104_with(M& m, const std::vector<std::optional<uint32_t>>& d, uint32_t last) {
    std::vector<Arg> args;
    for (const auto& w : d) args.push_back(opt_arg(w));
    args.push_back(Arg::of(last));
    m.ext(compute_104, args);
}

// Indexes 0 to 12 serve the top-level states, 13 and 14 serve boot_overlays.
uint32_t t(const M& m, size_t i) { return m.flow.top.t[i]; }

// The common end of the event state.
Step event_end(M& m) {
    m.ext(sprite_set_8, {4});
    m.ext(sprite_set_c, {2});
    if (is_set(m.ext(gs_field_78))) m.ext(clock_hook_0);
    return Step::go(40);
}

Step event_state(M& m) {
    // Zero means the event is still running. Nothing below may happen until it ends, since the
    // context field then decides where to go.
    if (m.ext(event_run) == 0) return Step::stay();
    m.ext(update_input_context);
    const uint32_t k = m.ext(event_context_field);
    // The flag is tested only when k is 2. With the flag set, a k of 2 matches no branch and ends
    // the event in the plain way.
    const bool quiet_two = k == 2 && m.ext(flags_test, {0x2000000, 0}) == 0;
    if (k == 0 || quiet_two) {
        if (is_set(m.ext(flags_test, {0x100, 0}))) {
            m.ext(0x0216E790);
            m.ext(sprite_anim_frame);
            const uint32_t c = m.ext(state_data_phi);
            m.ext(set_char_id, {c});
            m.ext(set_mode, {14});
            // The value is read and copied into both flag fields before the slot is reset to none;
            // resetting it first would lose it.
            const uint32_t v = m.ext(slot_get_1c);
            m.ext(flags_set_c, {v});
            m.ext(flags_set_0, {v});
            m.ext(slot_set_1c, {none});
            return Step::go(90);
        }
    } else if (k == 1 || k == 3) {
        // All three tests and a nonzero slot value are needed to reach state 210; if one fails,
        // control falls through to event_end and the room.
        if (is_set(m.ext(flags_test, {0x100, 0})) && is_set(m.ext(slot_combined_flag)) &&
            m.ext(test_scoped_bit, {t(m, 8)}) == 0) {
            if (const uint32_t v = m.ext(slot_value_e1a0); v != 0) {
                m.ext(set_char_id, {v});
                m.ext(set_mode, {20});
                // State 210 reads this mark to choose its slot routine and its scoped bit, and
                // clears it when done.
                m.ext(flags_set_102, {1});
                m.ext(gfxres_hook);
                m.ext(tasklist_init);
                const uint32_t w = m.ext(slot_value_e1a0);
                m.ext(clock_save_state, {w, 0});
                m.ext(clock_clear_update);
                return Step::go(210);
            }
        }
    } else if (k == 5 || k == 6) {
        if (is_set(m.ext(flags_test, {0x100, 0}))) {
            const uint32_t get = k == 5 ? slot_get_low : slot_get_high;
            const uint32_t set = k == 5 ? slot_set_low : slot_set_high;
            // The counter is one byte and wraps: 255 + 1 becomes 0. The event then ends in state
            // 40 as usual.
            m.ext(set, {(m.ext(get) + 1) & 0xFF});
        }
    }
    return event_end(m);
}

// The room screen's menu: the result of the Screen_Run port in state 40.
Step room_menu(M& m, uint32_t r) {
    // While the screen is still running the result is none, which matches no case, so the machine
    // stays in state 40.
    switch (r) {
        case 0: m.ext(uiscreen_init_date, {0, none}); return Step::go(50);
        case 1: return Step::go(90);
        case 2: return Step::go(60);
        case 3: return Step::go(80);
        case 4:
            m.ext(reset_bg_and_vram);
            m.ext(init_clock_fields);
            m.port(port::screen_request, {0, 0, none});
            return Step::go(31);
        case 5: {
            // State 100 polls this overlay and releases it. The routine called below is given the
            // current character id.
            m.ext(overlay_load, {t(m, 5)});
            m.ext(heap_overlay_info_alt, {t(m, 5)});
            m.ext(set_context_enabled, {0});
            const uint32_t c = m.ext(get_char_id);
            m.ext(0x0216F5E0, {c, 0});
            return Step::go(100);
        }
        case 6: m.ext(event_select); return Step::go(110);
        case 7: return Step::go(130);
        case 8: return Step::go(140);
        case 9: return Step::go(150);
        case 10: {
            const uint32_t s = m.ext(screen_get_saved);
            const uint32_t v = m.load(s + 0x127C);
            // The word at 0x127C in the saved screen is passed on plus one, so a stored 4 arrives
            // as 5.
            m.ext(uiscreen_init_date, {1, v + 1});
            return Step::go(160);
        }
        case 11: return Step::go(190);
        case 12: {
            m.ext(gfxres_hook);
            m.ext(tasklist_init);
            // Only the address is chosen here; the one call that follows gives the id to save.
            // This route into state 210 leaves the mark of flags_set_102 untouched, whereas
            // event_state sets it.
            const uint32_t a = m.ext(get_mode) == 20 ? slot_value_e1ac : get_char_id;
            const uint32_t c = m.call(a);
            m.ext(clock_save_state, {c, 0});
            m.ext(clock_clear_update);
            return Step::go(210);
        }
        case 13: return Step::go(240);
        case 14: return Step::go(250);
        case 15: return Step::go(t(m, 6));
        default: return Step::stay();
    }
}

// The room screen with the saved screen's first word, for the scene's results 2, 3, 4 and 8.
void room_with_saved_word(M& m) {
    // States 211 and 280 store none in this word on their way to the scene, and state t0 + 11 may
    // store 130, so those values can come back here as the room's argument.
    const uint32_t v = m.load(m.ext(screen_get_saved));
    m.port(port::screen_request, {0, 17, v});
}

// The result of the Scene_Run port in state 90.
Step scene_result(M& m, uint32_t r) {
    // A result of 0 means the scene is still running and falls to the default.
    switch (r) {
        case 1:
            m.ext(set_context_enabled, {0});
            m.ext(uiscreen_init_date, {4, none});
            return Step::go(230);
        case 2:
            m.ext(set_context_enabled, {0});
            room_with_saved_word(m);
            // The state is written before the hook below, so the hook runs with 40 in place.
            // Results 3, 4 and 8 do it the other way round and leave the change to run.
            m.set_state(40);
            if (is_set(m.ext(gs_field_78))) m.ext(clock_hook_0);
            return Step::stay();
        case 3:
        case 4:
        case 8:
            m.ext(set_context_enabled, {0});
            // With flag 16 of the second word clear, the room comes back. With it set, the flag is
            // used up and screen 4 is requested instead; both cases continue in state 40.
            if (m.ext(flags_test, {0, 16}) == 0) {
                room_with_saved_word(m);
                if (is_set(m.ext(gs_field_78))) m.ext(clock_hook_0);
            } else {
                m.ext(set_byte_104, {0});
                m.ext(set_byte_105, {0});
                m.ext(flags_assign, {0, 16, 0});
                m.port(port::screen_request, {0, 4, 2});
            }
            return Step::go(40);
        case 5:
            m.ext(set_context_enabled, {0});
            m.ext(overlay_load_init);
            return Step::go(220);
        case 6:
            m.set_state(150);
            if (is_set(m.ext(gs_field_78))) m.ext(clock_hook_0);
            if (is_set(m.ext(hook_with_const))) m.ext(flags_assign, {0, 0x20000, 1});
            return Step::stay();
        case 7:
            m.set_state(t(m, 6));
            if (is_set(m.ext(gs_field_78))) m.ext(clock_hook_0);
            return Step::stay();
        default: return Step::stay();
    }
}

Step state_151(M& m) {
    const uint32_t r = m.ext(0x021709F8);
    // Zero means the overlay loaded by state 150 is still busy. Its result is handed to one more
    // routine before the overlay is unloaded.
    if (r == 0) return Step::stay();
    m.ext(0x021709A8, {r});
    m.ext(overlay_unload, {none});
    m.ext(heap_overlay_info, {t(m, 9)});
    m.ext(update_input_context);
    // Reverses state 150, which freed text resource 1 and processed 2, and the flag 0x10000000 set
    // there is cleared below.
    m.ext(textres_free, {2});
    m.ext(bgload_hook);
    m.ext(gfxres_hook);
    m.ext(textres_process, {1});
    m.ext(flags_assign, {0x10000000, 0, 0});
    m.ext(clear_sequence_state);
    m.port(port::screen_request, {0, 17, 100});
    m.ext(set_context_enabled, {0});
    // Result 2 goes through state 300, which returns to 150 once the scheduled work is finished,
    // so the activity opens again. Result 1 goes to the room requested above.
    if (r == 2) {
        m.ext(fade_to_clear, {1, 1, 0});
        m.ext(fade_to_clear, {2, 1, 0});
        m.ext(sched_alloc);
        const uint32_t a = m.ext(gs_field_98);
        const uint32_t b = m.ext(slot_state_hook);
        m.ext(sched_load, {1, a, b});
        return Step::go(300);
    }
    if (r == 1) return Step::go(40);
    return Step::stay();
}

Step state_210(M& m) {
    // Here a nonzero answer means wait, the reverse of many other polls in this machine.
    if (m.ext(clock_clear_rtc_cache) != 0) return Step::stay();
    m.ext(tasklist_clear);
    m.ext(update_input_context);
    const uint32_t mode = m.ext(get_mode);
    if (mode == 20) {
        if (m.ext(context_state_plus_one) == 1) {
            // With the mark clear the flagged routine is called, otherwise the other one. The mark
            // is cleared only after this choice.
            const uint32_t a = m.ext(flags_get_102) == 0 ? slot_transition_flagged : slot_transition_if;
            const uint32_t c = m.call(a);
            m.ext(set_char_id, {c});
            m.ext(set_mode, {20});
            m.ext(fade_to_white, {1, 10});
            m.ext(fade_to_white, {2, 10});
            m.ext(uiflow_tertiary, {30});
            // Moves to 211, which waits for the two fades started above before it enters the
            // scene.
            m.advance();
            m.ext(bg_screen_size, {1, 3});
            m.ext(flags_set_102, {0});
        } else {
            m.ext(sprite_set_8, {4});
            m.ext(sprite_set_c, {2});
            m.ext(0x0216E97C);
            const uint32_t t11 = t(m, 11);
            m.ext(set_scoped_bit, {t11, 0});
            m.ext(set_mode, {0});
            const uint32_t f = m.ext(flags_get_102);
            // Exactly one of two neighbouring bits is set, both counted back from t[11]: mark 0
            // sets t11 - 26, any other mark sets t11 - 25. The mark therefore has to be read
            // before it is cleared below.
            m.ext(set_scoped_bit, {f == 0 ? t11 - 26 : t11 - 25, 1});
            m.set_state(40);
            m.ext(bg_screen_size, {1, 3});
            m.ext(flags_set_102, {0});
        }
    } else {
        m.ext(sprite_set_8, {4});
        m.ext(sprite_set_c, {2});
        m.ext(0x0216E97C);
        m.set_state(40);
    }
    // Runs for each outcome above, after the new state has been written.
    if (is_set(m.ext(gs_field_78))) {
        m.ext(clock_hook_0);
        m.ext(bgload_hook);
        m.ext(set_context_enabled, {0});
    }
    return Step::stay();
}

// The saved screen cleared, the room screen requested: the start of states 240 and 250.
void clear_saved_and_request_room(M& m) {
    const uint32_t s = m.ext(screen_get_saved);
    const uint32_t n = m.ext(screen_saved_size);
    // Wipes the whole saved screen, including the first word that room_saved would pass on, so the
    // room is requested with none rather than with that word.
    m.ext(memset, {s, 0, n});
    m.port(port::screen_request, {0, 17, none});
}

Step state_240(M& m) {
    m.ext(sched_phi);
    m.ext(time_mode_change, {1, 0});
    m.ext(sched_cache_slot);
    clear_saved_and_request_room(m);
    const auto d = get_date(m);
    // The last argument is 1 here and 0 in state_250; the date words before it are obtained in the
    // same way.
    compute_104_with(m, d, 1);
    m.ext(sched_rho, {0});
    m.ext(randevent_callback);
    m.ext(sprite_clear_context);
    m.ext(sprite_set_20, {30});
    m.ext(randevent_d9fd4, {0});
    m.ext(randevent_d9ffc, {0});
    m.ext(randevent_da024, {0});
    m.ext(flags_assign, {0, 0x1000, 1});
    return Step::go(40);
}

Step state_250(M& m) {
    m.ext(time_mode_change, {0, 0});
    clear_saved_and_request_room(m);
    // Four absent words for the stored date and a zero argument. As in get_date, the result is
    // brought back to four entries before it is indexed.
    std::vector<Arg> args = {Arg::buffer(std::vector<std::optional<uint32_t>>(4)), Arg::of(0)};
    m.ext(copy_vec4, args);
    auto s = args[0].slots;
    s.resize(4);
    const auto d = get_date(m);
    // Today against the stored date; words 3 are not compared.
    std::optional<bool> same;
    // Without both first words there is no answer, and same stays empty for pick to settle. Once
    // they are known, all three words have to match: 7, 3, 12 against 7, 3, 13 is a different day
    // and leads to sched_rho.
    if (d[0] && s[0]) same = d[0] == s[0] && d[1] == s[1] && d[2] == s[2];
    const Alternative table[] = {{1, sched_upsilon}, {0, sched_rho}};
    if (m.cx.pick(same, table))
        m.ext(sched_upsilon, {0});
    else
        m.ext(sched_rho, {0});
    compute_104_with(m, d, 0);
    m.ext(randevent_callback);
    m.ext(sprite_clear_context);
    m.ext(sprite_set_20, {30});
    return Step::go(40);
}

// The states without a branch of their own, tested against the constants in this order.
Step other_state(M& m, uint32_t s) {
    // These states come from the ROM and cannot be case labels. Should two of them have the same
    // value, the earlier test wins, so the order of the tests matters.
    const uint32_t t0 = t(m, 0), t2 = t(m, 2), t3 = t(m, 3), t4 = t(m, 4), t6 = t(m, 6), t12 = t(m, 12);
    if (s == t0) {
        m.port(port::screen_request, {0, 12, none});
        return Step::advance();
    }
    // A screen result other than none ends the wait; its value plays no part.
    if (s == t0 + 1) return m.port(port::screen_run) != none ? Step::go(280) : Step::stay();
    if (s == 280) {
        // Advancing leads to 281, which has no literal branch in this file and is handled only
        // through a state counted from one of the constants.
        if (is_set(m.ext(gs_field_7a))) return Step::advance();
        m.ext(uiinput_reset);
        m.set_state(91);
        m.store(m.ext(screen_get_saved), none);
        return Step::stay();
    }
    if (s == t0 + 11) {
        // The flag is held while the clock is synchronised and is dropped again once the next
        // state has been written.
        m.ext(flags_assign, {0x40000000, 0, 1});
        uint32_t n = 0;
        // Zero leads to the room, which needs its screen requested first. Anything else leads to
        // 91, which only passes on to the scene in state 90.
        if (m.ext(clock_sync) == 0) {
            m.port(port::screen_request, {0, 17, none});
            n = 40;
        } else {
            m.ext(clock_hook_1);
            n = 91;
        }
        m.set_state(n);
        m.ext(flags_assign, {0x40000000, 0, 0});
        if (is_set(m.ext(hook_with_const))) m.store(m.ext(screen_get_saved), 130);
        return Step::stay();
    }
    if (s == t3) {
        m.ext(overlay_load, {t4});
        m.ext(three_ext_funcs);
        // On success the overlay stays loaded, because state t0 + 21 keeps calling into it; on
        // failure it is unloaded here and that state is skipped.
        if (is_set(m.ext(date_scene_init))) return Step::go(t0 + 21);
        m.set_state(t0);
        m.ext(overlay_unload, {t4});
        return Step::stay();
    }
    if (s == t0 + 21) {
        if (m.ext(date_scene_update) == 0) return Step::stay();
        // One overlay is exchanged for the next, and time_screen_a is called only after t2 is in.
        // State 292 polls it and unloads it before going on to t0.
        m.ext(overlay_unload, {t4});
        m.ext(overlay_load, {t2});
        m.ext(time_screen_a);
        return Step::go(292);
    }
    if (s == 292) {
        if (m.ext(time_screen_b) == 0) return Step::stay();
        m.ext(overlay_unload, {t2});
        return Step::go(t0);
    }
    if (s == 300) {
        // Nonzero means there is more to process. When it reaches zero, the results are applied
        // before sched_free, which matches the sched_alloc made in state_151.
        if (m.ext(sched_process) == 0) {
            m.set_state(150);
            m.ext(sched_update);
            m.ext(sched_free);
            const uint32_t p = m.ext(ptr_for_slot, {none});
            m.ext(progress_unlocks, {p + 0x3A20});
        }
        return Step::stay();
    }
    if (s == t6) {
        m.ext(overlay_load, {t12});
        m.ext(heap_overlay_info_alt, {t12});
        const uint32_t c = m.ext(get_char_id);
        m.ext(0x0216AA98, {c, 0});
        return Step::go(t6 + 1);
    }
    if (s == t6 + 1) {
        const uint32_t r = m.ext(0x0216ACBC);
        if (r == 0) return Step::stay();
        // The overlay's result is passed on while its code is still loaded; the unloading waits
        // for the following step.
        m.ext(0x0216ACE0, {r});
        return Step::go(t6 + 2);
    }
    if (s == t6 + 2) {
        m.ext(overlay_unload, {none});
        m.ext(heap_overlay_info, {t12});
        room_saved(m);
        m.ext(set_context_enabled, {0});
        return Step::go(40);
    }
    // A number that no test knows leaves the machine where it is, like the idle states 4 to 9 and
    // 33 to 39.
    return Step::stay();
}

}  // namespace

Result<Consts> Consts::open(const Rom& rom) {
    Consts c;
    for (size_t i = 0; i < 13; ++i) {
        // The first 13 words lie four bytes apart, so index 12 is read from 0x0204C0A8. The last
        // two come from a separate pool at 0x0204B0B8. The first failed read ends the whole setup.
        auto w = code::word(rom, 0x0204C078 + uint32_t(4 * i));
        if (!w) return std::unexpected(w.error());
        c.t[i] = *w;
    }
    for (size_t i = 13; i < 15; ++i) {
        auto w = code::word(rom, 0x0204B0B8 + uint32_t(4 * (i - 13)));
        if (!w) return std::unexpected(w.error());
        c.t[i] = *w;
    }
    return c;
}

Step room(M& m, uint32_t a) {
    m.port(port::screen_request, {0, 17, a});
    return Step::go(40);
}

void room_saved(M& m) {
    // Reads the word when the room is requested, so anything a state wants passed on has to be
    // stored before this call.
    const uint32_t s = m.ext(screen_get_saved);
    m.port(port::screen_request, {0, 17, m.load(s)});
}

uint32_t run(M& m) {
    m.inc_depth();
    const Step step = state(m, m.state());
    uint32_t value = 0;
    switch (step.kind) {
        case Step::Kind::Stay: break;
        case Step::Kind::Goto: m.set_state(*step.next); break;
        case Step::Kind::Advance: m.advance(); break;
        case Step::Kind::Return:
            // A return may come without a new state, as in state 11 while the title screen is
            // still running.
            if (step.next) m.set_state(*step.next);
            value = step.value;
            break;
        // Quitting leaves the state number as it is; the caller learns of it only from the value
        // none.
        case Step::Kind::Quit: value = none; break;
    }
    // The tail runs after the new state is applied and on each path, including return and quit,
    // which is why the switch above never returns directly.
    for (uint32_t a : tail) m.ext(a);
    m.dec_depth();
    return value;
}

Step state(M& m, uint32_t s) {
    switch (s) {
        case 0:
            m.ext(apply_default_banks);
            // Together with the returned step this advances twice, from 0 to 2. State 1's call is
            // made here in between, so that state is not visited on this route.
            m.advance();
            m.ext(init_game_systems);
            return Step::advance();
        case 1: m.ext(init_game_systems); return Step::advance();
        case 2: return m.port(port::top_boot_overlays) != 0 ? Step::advance() : Step::stay();
        case 3: return is_set(m.ext(input_context_status)) ? Step::go(10) : Step::stay();
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
        case 38:
        case 39: return Step::stay();
        case 10:
            // Overlays loaded with this pair of calls are released with none and a matching
            // heap_overlay_info. The short-lived ones, as in state 32, are loaded alone and
            // unloaded by id.
            m.ext(overlay_load, {t(m, 1)});
            m.ext(heap_overlay_info_alt, {t(m, 1)});
            return Step::advance();
        case 11: {
            const uint32_t r = m.ext(title_screen);
            // The comparison is signed, so negative results count as not finished too. They still
            // become the return value of run, while a positive one also moves on to state 30.
            if (int32_t(r) <= 0) return Step::ret(std::nullopt, r);
            m.ext(overlay_unload, {none});
            m.ext(heap_overlay_info, {t(m, 1)});
            return Step::ret(30, r);
        }
        case 30:
            m.ext(reset_bg_and_vram);
            m.ext(clear_animation);
            m.port(port::screen_request, {0, 0, none});
            return Step::go(31);
        case 31: {
            const uint32_t r = m.port(port::saveselect_run);
            // Three outcomes: none goes back to load the title overlay again, 1 continues, and
            // anything else means the selection is still open.
            if (r == none) return Step::go(10);
            if (r != 1) return Step::stay();
            m.ext(flowstate_init);
            // With the flag set, the choice in state 32 is skipped and the flag is cleared, so the
            // shortcut works once for each time it is set.
            if (m.ext(flags_test, {0x20000000, 0}) == 0) {
                m.ext(uichoice_reset_primary);
                return Step::advance();
            }
            m.ext(flags_assign, {0x20000000, 0, 0});
            return Step::go(280);
        }
        case 32:
            if (is_set(m.ext(uichoice_dispatch_input))) {
                m.ext(uichoice_reset_secondary);
                m.ext(update_input_context);
                // The choice routine lies in this overlay, so it has to be loaded before the call
                // and unloaded only afterwards.
                m.ext(overlay_load, {t(m, 2)});
                uint32_t n = 280;
                // The tests are in order of priority: t[3] wins over t[0], and 280 is left when
                // both answers are zero.
                if (is_set(m.ext(time_screen_choice)))
                    n = t(m, 3);
                else if (is_set(m.ext(gs_field_78)))
                    n = t(m, 0);
                m.set_state(n);
                m.ext(overlay_unload, {t(m, 2)});
            }
            return Step::stay();
        case 40: return room_menu(m, m.port(port::screen_run));
        case 50: {
            const uint32_t r = m.ext(uiscreen_run);
            // The 10 is the argument for the room screen, not a state; room always continues in
            // state 40.
            return r == 1 || r == 2 ? room(m, 10) : Step::stay();
        }
        case 60: {
            const uint32_t r = m.ext(debug_menu);
            if (r == 0) return Step::go(40);
            if (r == 1) return Step::go(50);
            return Step::stay();
        }
        case 80:
            m.ext(overlay_load, {t(m, 7)});
            m.ext(heap_overlay_info_alt, {t(m, 7)});
            m.ext(0x0216F07C);
            return Step::advance();
        case 81:
            // Nonzero means still busy here, while state 100 waits for a nonzero answer.
            if (m.ext(0x0216F110) != 0) return Step::stay();
            m.ext(0x0216F0E4);
            m.ext(overlay_unload, {none});
            m.ext(heap_overlay_info, {t(m, 7)});
            return room(m, 10);
        case 90: return scene_result(m, m.port(port::scene_run));
        case 91: return Step::go(90);
        case 100:
            if (m.ext(0x0216F858) == 0) return Step::stay();
            m.ext(overlay_unload, {none});
            m.ext(heap_overlay_info, {t(m, 5)});
            room_saved(m);
            m.ext(set_context_enabled, {0});
            if (is_set(m.ext(gs_field_78))) m.ext(clock_hook_0);
            return Step::go(40);
        case 110: return event_state(m);
        case 130:
        case 140:
            // Both menus are handled alike and differ only in the routine polled; each ends by
            // requesting a fresh room without an argument.
            if (m.call(s == 130 ? option_screen : settings_screen) == 0) return Step::stay();
            m.port(port::screen_request, {0, 17, none});
            return Step::go(40);
        case 150:
            m.ext(flags_assign, {0x10000000, 0, 1});
            m.ext(textres_free, {1});
            m.ext(bgload_hook);
            m.ext(gfxres_hook);
            m.ext(textres_process, {2});
            m.ext(overlay_load, {t(m, 9)});
            m.ext(heap_overlay_info_alt, {t(m, 9)});
            m.ext(0x021708AC, {0});
            return Step::advance();
        case 151: return state_151(m);
        case 160: {
            const uint32_t r = m.ext(uiscreen_run);
            // The two answers differ only in the argument given to the room, 40 or 50.
            if (r == 1) return room(m, 40);
            if (r == 2) return room(m, 50);
            return Step::stay();
        }
        case 190:
            m.ext(overlay_load, {t(m, 10)});
            m.ext(heap_overlay_info_alt, {t(m, 10)});
            return Step::advance();
        case 191:
            if (m.ext(time_screen_a) == 0) return Step::stay();
            m.ext(overlay_unload, {none});
            m.ext(heap_overlay_info, {t(m, 10)});
            m.ext(init_clock_fields);
            return Step::go(30);
        case 210: return state_210(m);
        case 211:
            // Both fades from state 210 have to finish before the saved word is reset and the
            // scene starts.
            if (!m.fades_done()) return Step::stay();
            m.store(m.ext(screen_get_saved), none);
            m.ext(0x0216E790);
            m.ext(sprite_anim_frame);
            m.ext(clock_hook_1);
            return Step::go(90);
        case 220:
            if (m.ext(overlay_update_init) == 0) return Step::stay();
            m.ext(overlay_unload_cleanup);
            m.ext(flags_assign, {0x1000000, 0, 1});
            m.ext(init_clock_fields);
            return Step::go(31);
        case 230: {
            const uint32_t r = m.ext(uiscreen_run);
            if (r != 1 && r != 2) return Step::stay();
            // The answer is stored counting from zero: result 1 writes 0 and result 2 writes 1
            // into variable 38, before the scene resumes.
            m.ext(script_write_variable, {38, r == 1 ? 0u : 1u});
            return Step::go(90);
        }
        case 240: return state_240(m);
        case 250: return state_250(m);
        case 260: m.ext(shutdown_game_systems); return Step::quit();
        default: return other_state(m, s);
    }
}

uint32_t boot_overlays(M& m) {
    const uint32_t counter = t(m, 13), overlay = t(m, 14);
    // Goes one level deeper than run, so the states below are counted apart from the top-level
    // ones. Each path has to reach dec_depth, hence the result kept in a local.
    m.inc_depth();
    uint32_t result = 0;
    switch (m.state()) {
        case 0:
            m.store(counter, 0);
            m.advance();
            break;
        case 1:
            m.ext(overlay_load, {overlay});
            m.ext(boot_pass_1);
            m.advance();
            break;
        case 2:
            if (is_set(m.ext(boot_pass_done))) m.advance();
            break;
        case 3:
            m.ext(boot_pass_3, {m.load(counter)});
            m.advance();
            break;
        case 4:
            if (is_set(m.ext(boot_pass_done))) {
                const uint32_t v = m.load(counter);
                // Pass 3 runs three times, with the counter at 0, 1 and 2. After the first two the
                // counter goes up and state 3 is repeated; at 2 the test succeeds and state 5
                // follows.
                if (v > 1) {
                    m.advance();
                } else {
                    m.store(counter, v + 1);
                    m.set_state(3);
                }
            }
            break;
        case 5:
            m.ext(boot_pass_5);
            m.advance();
            break;
        case 6:
            if (is_set(m.ext(boot_pass_done))) {
                m.ext(overlay_unload, {overlay});
                m.ext(0x02094348);  // SaveData_InvokeCallbackWithField1ec
                // This is the only path that reports 1, which lets the top level leave state 2;
                // until then each call returns 0.
                result = 1;
            }
            break;
        default: break;
    }
    m.dec_depth();
    return result;
}

}  // namespace vl::flow::top
