/*
 * Drives one scene of the game, one state per call of run. States 0 to 2 or 10 choose and load the
 * scene, state 22 takes the active character, and state 30 runs the scene until a clock, a flag or
 * a sub-screen moves it on. Leaving through state 50 leads either to end, whose nonzero value run
 * returns, or to state 60, which restarts at 10 without returning a result. The working values
 * between steps live in game memory around the address C0, so nothing is kept in host variables
 * from one call to the next.
 */
#include "flow/scene.hpp"

#include <utility>
#include <vector>

#include "common/guest_math.hpp"
#include "flow/code.hpp"
#include "flow/cx.hpp"
#include "flow/flow.hpp"

namespace vl::flow::scene {
namespace {

using ext::Arg;
using namespace routine;

// Game routines of the scene driver, by their names in the routine table.
constexpr uint32_t apply_map_selection = 0x02049994;
constexpr uint32_t is_id_in_tables = 0x02049A4C;
constexpr uint32_t enter_scene_save_clock = 0x02049AA4;
constexpr uint32_t reset_scene_systems = 0x02049D3C;
constexpr uint32_t teardown_scene_systems = 0x02049DFC;
constexpr uint32_t teardown_if_map_state = 0x02049FD4;
constexpr uint32_t reset_clock_script_sound_fade = 0x0204A05C;
constexpr uint32_t set_bg_visible = 0x02043084;
constexpr uint32_t active_char_and_mode = 0x020703D0;
constexpr uint32_t gs_set_pointer = 0x02063514;
constexpr uint32_t state_field_4 = 0x020920E4;  // GameFlow_GetStateField4
constexpr uint32_t flags_get_0 = 0x02053E7C;
constexpr uint32_t flags_set_0 = 0x02053E68;
constexpr uint32_t flags_push_4 = 0x02053E90;
constexpr uint32_t flags_set_98 = 0x02053F88;
constexpr uint32_t flags_bit_range = 0x020536C0;
constexpr uint32_t flags_configure_90 = 0x020568E8;
constexpr uint32_t flags_update_a4 = 0x02056BD4;
constexpr uint32_t flags_get_e0 = 0x020537F0;
constexpr uint32_t flags_set_110 = 0x02057A6C;
constexpr uint32_t hook_with_const = 0x02057A24;
constexpr uint32_t random_update = 0x020AC120;  // TextRes_UpdateRandomSelection
constexpr uint32_t random_get = 0x020AC138;     // TextRes_GetRandomSelection
constexpr uint32_t dispatch_event_load = 0x020B3134;
constexpr uint32_t calculate_dd2e8 = 0x020DD2E8;
constexpr uint32_t day_event_result = 0x020E13B8;
constexpr uint32_t play_scene_audio = 0x02072A88;
constexpr uint32_t scene_audio_lock = 0x02073178;
constexpr uint32_t inc_primary = 0x020F7798;
constexpr uint32_t inc_primary_normal = 0x020F782C;
constexpr uint32_t clear_pi = 0x020DD750;
constexpr uint32_t color_ramp = 0x0209156C;
constexpr uint32_t set_flag_20 = 0x020B9808;  // FlowState_SetFlag0x20AndNotify
constexpr uint32_t clear_flag_20 = 0x020B9830;
constexpr uint32_t uimain_update_mode = 0x020B9F14;
constexpr uint32_t time_period_from_hour = 0x0205EBF4;
constexpr uint32_t clock_hour = 0x0205F2AC;
constexpr uint32_t clock_year = 0x0205F4B0;
constexpr uint32_t clock_month = 0x0205F53C;
constexpr uint32_t clock_day = 0x0205F5C8;
constexpr uint32_t clock_time_period = 0x0205F728;
constexpr uint32_t clock_get_date = 0x0205F97C;
constexpr uint32_t clock_save_state = 0x0205E7C4;
constexpr uint32_t clock_clear_manual_time = 0x0205E9F8;
constexpr uint32_t update_tau = 0x020DC9F8;
constexpr uint32_t itemdb_store = 0x020F8ED0;
constexpr uint32_t itemdb_increment = 0x020F91F8;
constexpr uint32_t record_flag_primary = 0x020C9788;
constexpr uint32_t slot_clear_50 = 0x02064BA0;
constexpr uint32_t set_context_enabled = 0x02052568;
constexpr uint32_t update_input_context = 0x020521BC;
constexpr uint32_t get_mode = 0x02070290;
constexpr uint32_t set_mode = 0x02070280;
constexpr uint32_t get_char_id = 0x0207025C;
constexpr uint32_t clear_char_id = 0x0207026C;
constexpr uint32_t set_field_34 = 0x02070390;
constexpr uint32_t set_bgm = 0x020703B0;
constexpr uint32_t get_bgm = 0x020703C0;
constexpr uint32_t fadestate_callback = 0x0209176C;
constexpr uint32_t clockwidget_update = 0x020A57C0;
constexpr uint32_t clockwidget_run = 0x020A59BC;
constexpr uint32_t callback_mode_8 = 0x02091FF0;
constexpr uint32_t uiselection_set = 0x020B96CC;
constexpr uint32_t projection_set_callback = 0x02052738;
constexpr uint32_t update_dd4dc = 0x020DD4DC;
constexpr uint32_t bg_timed_value = 0x0208635C;
constexpr uint32_t camera_area = 0x020511E8;
constexpr uint32_t bg_reset_auxiliary = 0x02085AA0;
constexpr uint32_t uilists_clear_both = 0x020847C0;
constexpr uint32_t uilists_clear_sub = 0x02084808;
constexpr uint32_t clear_vram_banks = 0x020D609C;  // TransitionBg_ClearVramBanks
constexpr uint32_t gxs_load_bg_pltt = 0x0201B528;
constexpr uint32_t bg_screen_size = 0x02044514;
constexpr uint32_t date_ui_night_style = 0x0207F910;
constexpr uint32_t bg_dispatch_state = 0x02085568;
constexpr uint32_t assets_check_loaded = 0x020BFC88;
constexpr uint32_t assets_set_primary = 0x020BFBC4;
constexpr uint32_t test_secondary_date = 0x020F82CC;
constexpr uint32_t inc_secondary = 0x020F8148;
constexpr uint32_t subtract_secondary = 0x020F7F1C;
constexpr uint32_t dispatch_trigger = 0x020C8E70;
constexpr uint32_t update_record_state = 0x0206112C;
constexpr uint32_t savecheck_timer = 0x020932E0;
constexpr uint32_t savecheck_reset = 0x020934F8;
constexpr uint32_t gs_field_78 = 0x020639E0;
constexpr uint32_t randevent_d9ce8 = 0x020D9CE8;
constexpr uint32_t calculate_mu = 0x020DD5D8;
constexpr uint32_t callback_0100 = 0x020F9554;
constexpr uint32_t data_psi = 0x020D85CC;
constexpr uint32_t stats_base = 0x020CAC04;
constexpr uint32_t gs_set_bit_flag = 0x020D5388;
constexpr uint32_t build_output = 0x020B5D64;
constexpr uint32_t reset_to_title_audio = 0x020E57A8;
constexpr uint32_t update_dd028 = 0x020DD028;
constexpr uint32_t date_entry = 0x020F345C;
constexpr uint32_t filtered_count = 0x020F3A3C;
constexpr uint32_t close_storage = 0x02060728;
constexpr uint32_t process_state_record = 0x02060B00;
constexpr uint32_t data_chi = 0x020CC3BC;
constexpr uint32_t record0_used = 0x0209410C;
constexpr uint32_t encode_record = 0x02093FB4;
// GameClock_CallHookGet* in the order the end of a scene reads them: weekday, hour, minute, second, year,
// month, day.
constexpr uint32_t clock_hooks[] = {0x0205F6C8, 0x0205F6D4, 0x0205F6E0, 0x0205F6EC, 0x0205F6A4, 0x0205F6B0, 0x0205F6BC};

using Slots = std::vector<std::optional<uint32_t>>;

bool is_set(uint32_t v) { return v != 0; }
// An absent word compares unequal to everything, so a test on an unknown character value is simply
// false.
bool holds(const std::optional<uint32_t>& a, uint32_t v) { return a && *a == v; }
// For example 0x0003FFFF becomes 0xFFFFFFFF and 0x00030012 becomes 0x12.
uint32_t low_half_signed(uint32_t r) { return uint32_t(sign_extend(r, 16)); }

// The active character and mode: found, and the words the call leaves in its two one-word buffers.
struct Active {
    // Zero means there is no active character; the callers then skip the event load.
    uint32_t found = 0;
    std::optional<uint32_t> a;
    std::optional<uint32_t> b;
};

// The starting words a0 and b0 matter if the call leaves a buffer alone: start and restart pass 0
// and -1, while take_character passes absent words.
Active active_char(M& m, std::optional<uint32_t> a0, std::optional<uint32_t> b0) {
    std::vector<Arg> args = {Arg::of(0), Arg::buffer({a0}), Arg::buffer({b0})};
    Active out;
    out.found = m.ext(active_char_and_mode, args);
    // An empty buffer after the call counts as an absent word, which opt_arg later turns into a
    // zero argument.
    out.a = args[1].slots.empty() ? std::nullopt : args[1].slots[0];
    out.b = args[2].slots.empty() ? std::nullopt : args[2].slots[0];
    return out;
}

// The selection word: the top two bytes of the event load's result and the scene number.
void apply_selection(M& m, uint32_t r, uint32_t scene, uint32_t f) {
    // With r = 0x00030012 and scene 142 (0x8E) the word is 0x0003008E. A negative scene keeps only
    // its low half, so it cannot disturb the upper bytes.
    std::vector<Arg> args = {Arg::buffer({(r & 0xFFFF0000) | (scene & 0xFFFF)}), Arg::of(f)};
    m.ext(apply_map_selection, args);
}

// The scene number of a selection of the special kind 16 when the calculation disagrees with C1.
void special_16(M& m, uint32_t r, uint32_t& scene) {
    // Takes bits 16 to 23 of the event load's result as a signed byte, so 0xF0 becomes 0xFFFFFFF0.
    const uint32_t kind = uint32_t(sign_extend(r >> 16, 8));
    // On a mismatch the routine is called a second time without arguments, and that second result
    // becomes the scene number. On a match the scene stays as the caller set it.
    if (m.ext(calculate_dd2e8, {16, kind}) != m.flow.scene.c1) scene = m.ext(calculate_dd2e8);
}

// Mode and selection, then the event load: steps 6 and 7 of a scene start.
uint32_t dispatch(M& m, uint32_t found, uint32_t& mode) {
    // The mode is also handed back through the reference, since the callers choose the scene
    // number by it. With the flag set it is forced to 1, and when state field 4 is 9 the random
    // selection replaces the character.
    mode = m.ext(get_mode);
    uint32_t sel = found;
    if (is_set(m.ext(flags_test, {1, 0}))) {
        mode = 1;
        if (m.ext(state_field_4) == 9) sel = m.ext(random_get);
    }
    return m.ext(dispatch_event_load, {mode, sel});
}

// Must run before dispatch, which may read the random selection that is updated here.
void random_refresh(M& m) {
    if (m.ext(state_field_4) == 9) {
        m.ext(flags_get_0);
        m.ext(random_update);
    }
}

void fade_in_both(M& m) {
    m.ext(fade_to_clear, {1, 10, 0});
    m.ext(fade_to_clear, {2, 10, 0});
}

// With the flag set but state field 4 other than 9, the test for 14 still applies. State field 4
// is asked only when the flag is set.
void counters(M& m, const std::optional<uint32_t>& a, uint32_t g) {
    if (is_set(m.ext(flags_test, {1, 0})) && m.ext(state_field_4) == 9)
        m.ext(inc_primary, {g});
    else if (holds(a, 14))
        m.ext(inc_primary_normal, {g});
}

void ext_args(M& m, uint32_t addr, std::vector<Arg> args) { m.ext(addr, args); }

// States 0, 1 and 2: the scene's start.
void start(M& m, uint32_t s) {
    // State 0 advances twice and state 1 once, so all three entries reach the common part below in
    // the same step, and it ends by setting state 20.
    if (s == 0) {
        m.ext(enter_scene_save_clock);
        m.advance();
        m.advance();
    } else if (s == 1) {
        m.advance();
    }
    m.ext(set_bg_visible, {1, 0, 1});
    m.ext(set_bg_visible, {1, 0, 0});
    const Active act = active_char(m, 0, none);
    const auto& a = act.a;
    const uint32_t found = act.found;
    // A pointer word of -1 is passed as 0, and an absent word as a zero argument.
    ext_args(m, gs_set_pointer, {act.b ? Arg::of(*act.b == none ? 0 : *act.b) : Arg::zero()});
    random_refresh(m);
    // Without an active character there is nothing to load, so both screens just fade in. The
    // table check and the change to state 20 at the end still happen.
    if (found == 0) {
        fade_in_both(m);
    } else {
        uint32_t mode = 0;
        const uint32_t r = dispatch(m, found, mode);
        uint32_t scene = 0, f = 0;
        // Mode 11 ignores the result's low half and uses scene 300 with f set to 1. Otherwise the
        // low half is the scene, unless character value 16 or 17 or mode 20 replaces it, tested in
        // that order.
        if (mode == 11) {
            scene = 300;
            f = 1;
        } else {
            scene = low_half_signed(r);
            if (holds(a, 16))
                special_16(m, r, scene);
            else if (holds(a, 17))
                scene = 213;
            else if (mode == 20)
                scene = 142;
        }
        apply_selection(m, r, scene, f);

        // The value is read and pushed before it is overwritten with -1; the calls below still
        // need the old one.
        const uint32_t g = m.ext(flags_get_0);
        m.ext(flags_push_4, {g});
        m.ext(flags_set_0, {none});
        ext_args(m, day_event_result, {opt_arg(a), Arg::of(g)});
        ext_args(m, play_scene_audio, {opt_arg(a), Arg::of(0), Arg::of(105)});
        counters(m, a, g);

        if (holds(a, 16)) {
            // The same mapping of -1 to 0 as for the pointer above, but an absent word stays
            // absent until opt_arg turns it into a zero argument.
            const std::optional<uint32_t> b = act.b ? std::optional(*act.b == none ? 0 : *act.b) : std::nullopt;
            std::vector<Arg> pi = {Arg::of(found), opt_arg(b)};
            // A nonzero answer locks the scene audio and then replaces the audio started above
            // with a request for -1.
            if (is_set(m.ext(clear_pi, pi))) {
                m.ext(scene_audio_lock, {3});
                m.ext(play_scene_audio, {none, 0, 105});
            }
            m.call(color_ramp);
        } else {
            m.ext(color_ramp);
            // end calls clear_flag_20 when the mode is 14.
            if (holds(a, 14)) m.call(set_flag_20);
        }
        ext_args(m, uimain_update_mode, {opt_arg(a), Arg::of(0)});

        if (m.ext(state_field_4) != 12) {
            // The hour is read first and turned into a time period, then year, month and day are
            // read. The arguments are passed in another order, with the period fourth.
            const uint32_t p = m.ext(time_period_from_hour, {m.ext(clock_hour)});
            const uint32_t y = m.ext(clock_year);
            const uint32_t mo = m.ext(clock_month);
            const uint32_t d = m.ext(clock_day);
            ext_args(m, update_tau, {Arg::of(y), Arg::of(mo), Arg::of(d), Arg::of(p), opt_arg(a), Arg::of(found)});
        }
        if (holds(a, 23) || holds(a, 24)) {
            m.ext(itemdb_store, {found, 0});
        } else if (holds(a, 14) || holds(a, 1)) {
            m.ext(record_flag_primary, {0x400, 1});
            m.ext(slot_clear_50);
        }
    }
    // This runs even when no character was found, in which case the id tested is 0.
    if (is_set(m.ext(is_id_in_tables, {found}))) m.ext(set_context_enabled, {1});
    m.set_state(20);
}

// State 10: the scene restarts after a scene ended.
void restart(M& m) {
    // Follows the pattern of start with fewer special cases: scenes 213 and 142 are not chosen
    // here, and day_event_result gets the mode instead of the character value.
    m.ext(reset_scene_systems);
    const Active act = active_char(m, 0, none);
    const auto& a = act.a;
    // The word is passed as it stands, without the mapping of -1 to 0 that start applies.
    ext_args(m, gs_set_pointer, {opt_arg(act.b)});
    random_refresh(m);
    // Sets state 20 before returning early, so the flow goes on to state 22 just as it does after
    // a load.
    if (act.found == 0) {
        fade_in_both(m);
        m.set_state(20);
        return;
    }
    uint32_t mode = 0;
    const uint32_t r = dispatch(m, act.found, mode);
    uint32_t scene = 0, f = 0;
    if (mode == 11) {
        scene = 300;
        f = 1;
    } else {
        scene = low_half_signed(r);
        if (holds(a, 16)) special_16(m, r, scene);
    }
    apply_selection(m, r, scene, f);
    const uint32_t g = m.ext(flags_get_0);
    // A value of -1 is what start and this function leave behind, so it means there is nothing new
    // to push or count.
    if (g != none) {
        m.ext(flags_push_4, {g});
        m.ext(day_event_result, {mode, g});
        counters(m, a, g);
    }
    m.ext(flags_set_0, {none});
    ext_args(m, play_scene_audio, {opt_arg(a), Arg::of(0), Arg::of(105)});
    m.ext(color_ramp);
    ext_args(m, uimain_update_mode, {opt_arg(a), Arg::of(0)});
    m.set_state(20);
}

// State 22: waits for the fade, then takes the active character.
void take_character(M& m) {
    // Only channel 1 is awaited here; channel 2 may still be fading.
    if (is_set(m.ext(fade_is_active, {1}))) return;
    const Active act = active_char(m, std::nullopt, std::nullopt);
    const std::optional<uint32_t> x = act.a, y = act.b;
    ext_args(m, gs_set_pointer, {opt_arg(y)});
    m.ext(flags_set_98, {none});
    m.ext(clear_char_id);
    m.ext(set_field_34, {act.found});
    ext_args(m, set_bgm, {opt_arg(x)});
    const uint32_t c0 = m.flow.scene.c0;
    // The character goes to C0 + 8, the word that running later hands to the clock, and C0 + 12
    // gets the character value.
    if (act.found != 0) {
        m.store(c0 + 8, act.found);
        // The value may be absent, so it is stored through the Cx, which accepts an optional word;
        // M::store takes a plain one.
        m.cx.store(c0 + 12, x, 4);
        ext_args(m, clock_save_state, {Arg::of(act.found), Arg::of(0), opt_arg(x)});
        m.store(c0 + 20, 0);
        // With no character found, the state stays 22 and this whole function repeats on each step
        // until the callback reports nonzero, which leads to state 50.
        m.set_state(30);
    } else if (is_set(m.ext(fadestate_callback))) {
        m.set_state(50);
    }
}

// State 30: the scene runs; a later state change replaces an earlier one.
void running(M& m) {
    const uint32_t c0 = m.flow.scene.c0;
    // The three clock calls form a chain: each is made only if the one before returned 0, and only
    // three zeros let the scene finish.
    bool clocks_clear = m.ext(clock_clear_manual_time, {m.load(c0 + 8)}) == 0;
    if (clocks_clear) clocks_clear = m.ext(clock_clear_manual_time, {m.load(c0 + 16)}) == 0;
    if (clocks_clear) clocks_clear = m.ext(clock_clear_manual_time, {m.load(c0 + 32)}) == 0;
    if (clocks_clear) {
        // Only the words at C0 + 8 and C0 + 16 are zeroed; the one at C0 + 32 is left as it is.
        m.store(c0 + 8, 0);
        m.store(c0 + 16, 0);
        m.advance();
    } else if (is_set(m.ext(flags_test, {0x80000000, 0}))) {
        m.ext(reset_clock_script_sound_fade);
        m.set_state(50);
    }

    // The first poll that answers nonzero wins and the later ones are not called. If the clocks
    // ended in this same step and the widget also answers, the state becomes 40 instead of 31,
    // although the clock words are already zero.
    if (is_set(m.ext(clockwidget_update))) {
        m.set_state(40);
    } else if (is_set(m.ext(0x021582F4))) {
        m.ext(0x021583E4, {1});
        m.set_state(70);
    } else if (is_set(m.ext(0x0215836C))) {
        // The sub-screen is cleared before the routine below is told to start; state 70 is entered
        // without this clearing.
        sub_backdrop(m);
        m.ext(0x021583E4, {0});
        m.set_state(100);
    } else if (is_set(m.ext(0x02159A6C))) {
        // The flag that would end the scene is set to 0 here, so the tests above do not find it
        // left over when state 80 returns to 30.
        m.ext(flags_assign, {0x80000000, 0, 0});
        m.ext(uiselection_set, {0});
        m.ext(0x02159888, {none});
        m.ext(0x02159A98, {1});
        m.set_state(80);
    } else if (is_set(m.ext(0x02159A88))) {
        sub_backdrop(m);
        m.ext(0x02159A98, {0});
        m.set_state(90);
    }
}

// State 50: fades out both screens (on to 51) or the main screen only (on to 60).
void leaving(M& m) {
    // The choice of fade is also the choice of what follows: fading both screens leads to 51 and
    // the end of the scene, while the other way leads to 60 and a restart at state 10.
    m.ext(projection_set_callback, {0});
    bool both = true;
    if (is_set(m.ext(flags_test, {1, 0}))) {
        // State field 4 is read again for the second comparison if the first fails, so the machine
        // sees one call or two.
        both = m.ext(state_field_4) == 18 || m.ext(state_field_4) == 12;
    } else if (is_set(m.ext(flags_bit_range))) {
        both = m.ext(update_dd4dc) == 0;
    } else if (is_set(m.ext(get_char_id))) {
        // A pending character id means another scene follows, so this path goes to state 60.
        // Channel 2 is faded only in mode 11, the same mode in which state 60 waits for it.
        m.ext(fade_to_black, {1, 10});
        if (m.ext(get_mode) == 11) m.ext(fade_to_black, {2, 10});
        m.set_state(60);
        return;
    }
    if (both) {
        m.ext(fade_to_black, {1, 10});
        m.ext(fade_to_black, {2, 10});
        m.advance();
    } else {
        m.ext(fade_to_black, {1, 10});
        m.set_state(60);
    }
}

// States 70 and 100: a sub-screen until the poll reports 5.
void sub_screen(M& m, uint32_t poll) {
    // Any result other than 5 keeps the sub-screen open; 5 closes it and returns to the running
    // scene.
    if (m.ext(poll) != 5) return;
    m.ext(0x02158298);
    m.set_state(30);
}

// The date words of a buffer of four, absent before the call.
Slots date(M& m) {
    std::vector<Arg> args = {Arg::buffer(Slots(4))};
    m.ext(clock_get_date, args);
    // Guarantees four entries whatever the call did to the buffer, because end passes them on as a
    // date of four words.
    args[0].slots.resize(4);
    return args[0].slots;
}

}  // namespace

Result<Consts> Consts::open(const Rom& rom) {
    Consts c;
    // Each address is paired with the field it fills, so the pairs may be reordered freely.
    const std::pair<uint32_t, uint32_t*> words[] = {
        {0x0204AEF4, &c.c0}, {0x0204AEF8, &c.c1}, {0x0204AF00, &c.c2}, {0x0204AF04, &c.c3}};
    for (auto [addr, field] : words) {
        auto w = code::word(rom, addr);
        if (!w) return std::unexpected(w.error());
        *field = *w;
    }
    // C4 is read as a halfword and therefore separately from the words above.
    auto h = code::half(rom, 0x0204AEFC);
    if (!h) return std::unexpected(h.error());
    c.c4 = *h;
    return c;
}

// Clears the sub-screen's lists and video memory before loading C4 into its background palette.
// State 30 calls this on the way to states 90 and 100.
void sub_backdrop(M& m) {
    m.ext(uilists_clear_sub);
    m.ext(clear_vram_banks);
    ext_args(m, gxs_load_bg_pltt, {Arg::buffer({m.flow.scene.c4}), Arg::of(0), Arg::of(2)});
    m.ext(bg_screen_size, {2, 1});
}

// Returns 0 except in state 51 once the fades are over. Cases leave the switch with break and
// never return, so the common steps at the bottom and dec_depth run every time.
uint32_t run(M& m) {
    const Consts& c = m.flow.scene;
    m.inc_depth();
    const uint32_t s = m.state();
    uint32_t result = 0;
    switch (s) {
        case 0:
        case 1:
        case 2: start(m, s); break;
        case 10: restart(m); break;
        case 20:
            // Two advances take state 20 past 21 to 22, while an entry at 21 needs only one.
            m.advance();
            m.advance();
            break;
        case 21: m.advance(); break;
        case 22: take_character(m); break;
        case 30: running(m); break;
        case 31: m.set_state(50); break;
        case 40: {
            const uint32_t r = m.ext(clockwidget_run);
            // Results 2 to 5 all trigger the callback, but only 5 goes back to the running scene;
            // after 2, 3 or 4 the widget is polled again on the next step.
            if (r >= 2 && r <= 5) {
                m.ext(callback_mode_8, {0});
                if (r == 5) m.set_state(30);
            }
            break;
        }
        case 41:
            // Waits until the clock reports 0 for the word at C0 + 28, then clears that word and
            // resumes the scene.
            if (m.ext(clock_clear_manual_time, {m.load(c.c0 + 28)}) == 0) {
                m.store(c.c0 + 28, 0);
                m.set_state(30);
            }
            break;
        case 50: leaving(m); break;
        case 51:
            // The teardown in end must not start while either screen is still fading.
            if (m.fades_done()) result = end(m);
            break;
        case 60:
            if (is_set(m.ext(fade_is_active, {1}))) break;
            // In mode 11 the second screen may have been faded as well, so it is awaited too.
            if (m.ext(get_mode) == 11 && is_set(m.ext(fade_is_active, {2}))) break;
            m.ext(teardown_if_map_state);
            // State 10 loads the next scene inside the same flow, so the caller of run sees no
            // result in between.
            m.set_state(10);
            break;
        case 70: sub_screen(m, 0x0215847C); break;
        case 80:
            if (m.ext(0x02159C84, {m.load(c.c0)}) == 30) {
                m.ext(0x021598D4, {30});
                // Both conditions must hold before the flow returns to 30; otherwise state 80
                // remains and its routine is polled again on the next step.
                if (is_set(m.ext(bg_timed_value)) && m.ext(camera_area) == 0) {
                    m.ext(bg_reset_auxiliary, {1});
                    m.ext(uilists_clear_both);
                    m.ext(flags_assign, {0x800000, 0, 0});
                    m.ext(flags_set_110, {0});
                    m.set_state(30);
                }
            }
            break;
        case 90:
            if (m.ext(0x0215A148, {m.load(c.c0)}) == 30) {
                m.ext(0x021598D4, {30});
                // The overlay C2 may not have been loaded, so it is unloaded only after a check.
                // The return to state 30 happens either way.
                if (is_set(m.ext(overlay_is_loaded, {c.c2}))) {
                    m.ext(overlay_unload, {c.c2});
                    m.ext(heap_overlay_info, {c.c2});
                }
                m.set_state(30);
            }
            break;
        case 100: sub_screen(m, 0x02158584); break;
        default: break;
    }
    m.ext(flags_configure_90);
    // The state is read again here, so C3 receives the number the handler has just set: after
    // state 31 it holds 50.
    m.store(c.c3, m.state());
    if (m.ext(get_mode) != 11) {
        m.ext(date_ui_night_style);
        m.ext(bg_dispatch_state);
    }
    m.dec_depth();
    return result;
}

// Ends the scene and gives the result of run. Flags and modes are tested one after another, and a
// later test can replace the value an earlier one chose.
uint32_t end(M& m) {
    if (is_set(m.ext(flags_test, {0x80000000, 0}))) {
        if (is_set(m.ext(flags_test, {2, 0}))) {
            m.ext(assets_check_loaded);
            m.ext(assets_set_primary);
            m.ext(bgload_hook);
        }
        m.ext(update_input_context);
    }
    if (m.ext(get_mode) == 28) {
        // The date and the time period are collected first, because the test takes both.
        const Slots d = date(m);
        const uint32_t p = m.ext(time_period_from_hour, {m.ext(clock_hour)});
        std::vector<Arg> args = {Arg::buffer(d), Arg::of(p)};
        if (is_set(m.ext(test_secondary_date, args))) {
            m.ext(inc_secondary);
            m.ext(subtract_secondary);
            m.ext(dispatch_trigger, {93, none});
            m.ext(update_record_state, {13, none});
        }
    }
    m.ext(teardown_scene_systems);

    uint32_t v = 0;
    // With state field 4 at 12 the result is 1 and the bookkeeping in the other branch is skipped;
    // only the resets at the bottom still apply.
    if (m.ext(state_field_4) == 12) {
        v = 1;
    } else {
        m.ext(flags_update_a4);
        if (is_set(m.ext(flags_test, {4, 0}))) {
            m.ext(savecheck_timer);
            if (is_set(m.ext(gs_field_78)) && m.ext(flags_get_e0) == 0) m.ext(randevent_d9ce8, {49, 1, 0, none});
        }
        if (m.ext(get_mode) == 14) {
            m.ext(savecheck_reset);
            m.ext(clear_flag_20);
        }
        // First choice of the result: 4, 8 or 2, with 4 taking precedence when both flags are set.
        // A further flag then turns any of them into 3.
        if (is_set(m.ext(flags_test, {0x100000, 0}))) {
            v = 4;
            m.call(calculate_mu);
        } else if (is_set(m.ext(flags_test, {0, 0x100}))) {
            v = 8;
            m.call(callback_0100);
        } else {
            v = 2;
        }
        if (is_set(m.ext(flags_test, {0x80000, 0}))) {
            m.ext(flags_assign, {0x80000, 0, 0});
            v = 3;
        }
        // Mode 11 overrides even 3, 4 and 8, and since 5 is not excluded below, the hook test can
        // still turn it into 2 or 6.
        if (m.ext(get_mode) == 11) v = 5;
        if (m.ext(get_mode) == 6 && m.ext(clock_time_period) == 3) m.ext(data_psi, {0, none, 3});
        if (m.ext(get_mode) == 13) {
            // Exactly one of the two records gets 1: for t = 129 it is record 32, for t = 128 it
            // is record 64.
            const uint32_t t = m.ext(stats_base);
            m.ext(record_flag_primary, {32, t >= 129 ? 1u : 0u});
            m.ext(record_flag_primary, {64, t < 129 ? 1u : 0u});
        }
        if (m.ext(get_mode) == 27) {
            m.ext(update_record_state, {12, none});
            m.ext(gs_set_bit_flag, {55, 1});
        }
        if (v != 3 && v != 4 && v != 8 && is_set(m.ext(hook_with_const))) {
            v = 2;
            // Time periods 5 and 0 keep the result 2 and leave the flag alone. In other periods a
            // clear flag gives 6, while a set flag is assigned 0 and the result stays 2.
            if (m.ext(clock_time_period) != 5 && m.ext(clock_time_period) != 0) {
                if (m.ext(flags_test, {0, 1}) == 0)
                    v = 6;
                else
                    m.ext(flags_assign, {0, 1, 0});
            }
        }
        if (const uint32_t mode = m.ext(get_mode); mode == 8 || mode == 23 || mode == 24) m.ext(build_output);
        m.ext(set_context_enabled, {0});
        // Results 4 and 8 skip the return to the title audio.
        if (v != 8 && v != 4 && m.ext(state_field_4) != 12) {
            m.ext(reset_to_title_audio);
            m.ext(update_dd028);
        }

        // take_character passed the character value to set_bgm, so the numbers compared below are
        // the same ones that start compares.
        const uint32_t k = m.ext(get_bgm);
        if (k == 23 || k == 24) {
            uint32_t w[7];
            // The clock is read in the order of clock_hooks, which fixes the meaning of each index
            // of w.
            for (size_t i = 0; i < 7; ++i) w[i] = m.ext(clock_hooks[i]);
            // w: weekday, hour, minute, second, year, month, day
            std::vector<Arg> entry = {Arg::buffer({w[0], w[1], w[2], w[3]}), Arg::of(0)};
            const uint32_t e = m.ext(date_entry, entry);
            // The full date starts at w[4] and wraps round to w[0], giving year, month, day,
            // weekday, hour, minute, second.
            std::vector<Arg> count = {Arg::of(e), Arg::buffer({w[4], w[5], w[6], w[0], w[1], w[2], w[3]}), Arg::of(0)};
            m.ext(filtered_count, count);
            m.ext(itemdb_increment);
            m.ext(update_record_state, {14, none});
            if (k == 24) m.ext(flags_assign, {0, 0x80, 0});
        }
        m.ext(close_storage);
        // The record is processed first and its result handed on, both after close_storage.
        if (k == 1 || k == 14) m.ext(data_chi, {m.ext(process_state_record, {none})});
        if (m.ext(record0_used) == 0)
            for (uint32_t i = 0; i < 3; ++i) m.ext(encode_record, {i});
    }
    // The mode is reset last because the tests above keep reading it. These three calls run on
    // both paths, the one with result 1 included.
    m.ext(set_mode, {0});
    m.ext(flags_assign, {0x80000000, 0, 0});
    m.ext(uiselection_set, {1});
    return v;
}

}  // namespace vl::flow::scene
