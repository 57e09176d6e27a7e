/*
 * Reads and writes fixed game objects in emulated memory, mostly through literal words that hold
 * the objects' addresses. The setters and getters touch single fields. The active-character lookup
 * combines them: it takes the global character if there is one, and otherwise works down a chain
 * of sources, some asked through call_game, before it writes the mode and slot out. maparc_mode
 * and char_slot are plain helpers that this lookup shares with the mode port and other callers.
 * The ports are reached by name through the table at the end.
 */
#include "natives/maps.hpp"

#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/flags.hpp"
#include "natives/ports.hpp"

namespace vl::natives {
namespace {

// Map archive fields.
constexpr uint32_t char_id = 28, mode = 32, field34 = 52, bgm = 56;

// These are addresses of literal words, not of the objects, so they go through m.lit, while the
// routine addresses below are handed to call_game as they stand.
constexpr uint32_t global_char_lit = 0x0206FC78;
constexpr uint32_t map_mode_lit = 0x020702B8;
constexpr uint32_t flags_lit = 0x020536BC;

// Routines the active-character lookup asks.
constexpr uint32_t select_text_route = 0x0209F020;   // SceneRoute_SelectTextRoute
constexpr uint32_t state_logic_dd26c = 0x020DD26C;   // StateLogic_UpdateData_dd26c
constexpr uint32_t selected_queue_value = 0x020F92BC;  // ItemDb_GetSelectedQueueValue
constexpr uint32_t check_work_state = 0x020B4784;    // MapEvent_CheckWorkState
constexpr uint32_t set_current_mode = 0x02070280;    // MapArc_SetCurrentMode
constexpr uint32_t set_current_char = 0x02070228;    // MapArc_SetCurrentCharId

// All ones means no slot; it stays apart from the 0, 1 and 2 that char_slot returns as constants.
constexpr uint32_t no_slot = 0xFFFFFFFF;

// Zero means that no global character is set, which is what sends maparc_get_active to its other
// sources.
uint32_t global_char(const Machine& m) { return m.ram.u32(m.lit(global_char_lit)); }

// The literal gives the object's own base here, so the store needs one load less than object_u32,
// which follows a variable to its object.
void set_field(Machine& m, uint32_t lit, uint32_t off, uint32_t value) { m.ram.set_u32(m.lit(lit) + off, value); }

// The u32 at an offset in the object whose address a variable holds; the literal word names the variable.
uint32_t object_u32(const Machine& m, uint32_t lit, uint32_t off) { return m.ram.u32(m.ram.u32(m.lit(lit)) + off); }
uint32_t object_u8(const Machine& m, uint32_t lit, uint32_t off) { return m.ram.u8(m.ram.u32(m.lit(lit)) + off); }

}  // namespace

// The flag wins over the stored field: a mode written by maparc_set_mode stays in memory but is
// not reported until the bit clears. A zero flags object leaves the stored mode in force.
uint32_t maparc_mode(const Machine& m) {
    const uint32_t f = flags_object(m, flags_lit);
    if (f != 0 && (m.ram.u32(f + 20) & 1) != 0) return 1;
    return m.ram.u32(m.lit(map_mode_lit) + mode);
}

// The id's range decides. 0x08000000 to 0x0FFFFFFF gives 2, 0x58000000 to 0x5FFFFFFF gives 1, and
// 0x80000000 to 0x87FFFFFF gives the value of a literal word; the rest give 0. So 0x09000000
// shifted right by 27 is 1 and yields slot 2.
uint32_t char_slot(const Machine& m, uint32_t id) {
    if (id <= 0x57FFFFFF) return (id >> 27) == 1 ? 2 : 0;
    if (id < 0x60000000) return 1;
    if (id >= 0x80000000 && id < 0x88000000) return m.lit(0x02063264);
    return 0;
}

uint32_t maparc_get_char(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return m.ram.u32(m.lit(0x02070268) + char_id);
}

uint32_t maparc_clear_char(Machine& m, Subsystems&, std::span<ext::Arg>) {
    set_field(m, 0x0207027C, char_id, 0);
    return 0;
}

uint32_t maparc_set_mode(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    set_field(m, 0x0207028C, mode, arg(args, 0));
    return 0;
}

uint32_t maparc_get_mode(Machine& m, Subsystems&, std::span<ext::Arg>) { return maparc_mode(m); }

uint32_t maparc_set_34(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    set_field(m, 0x0207039C, field34, arg(args, 0));
    return 0;
}

uint32_t maparc_set_bgm(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    set_field(m, 0x020703BC, bgm, arg(args, 0));
    return 0;
}

uint32_t maparc_get_bgm(Machine& m, Subsystems&, std::span<ext::Arg>) { return m.ram.u32(m.lit(0x020703CC) + bgm); }

// A nonzero global character is returned whatever k is. Only without one does k matter: 4 asks the
// work-state routine, and 0 tries the flag-driven sources in order.
uint32_t maparc_get_active(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    const uint32_t k = arg(args, 0);
    uint32_t id = global_char(m);
    uint32_t mode_out = 0, slot = no_slot;
    if (id != 0) {
        mode_out = maparc_mode(m);
        slot = char_slot(m, id);
    } else if (k == 0 || k == 4) {
        const uint32_t f = flags_object(m, flags_lit);
        const uint32_t a = f != 0 ? m.ram.u32(f + 20) : 0, b = f != 0 ? m.ram.u32(f + 24) : 0;
        if (k == 4) {
            // State 0 is asked before state 1, and the second call is made only if the first finds
            // nothing.
            id = call_game(m, hook, check_work_state, {0});
            if (id == 0) id = call_game(m, hook, check_work_state, {1});
            mode_out = 8;
            slot = char_slot(m, id);
        } else if (f != 0 && (a & 1) != 0) {
            // The order of these tests is a priority: with bit 0 and bit 0x100000 both set, only
            // this routine is called and the mode is 1.
            id = call_game(m, hook, select_text_route, {});
            mode_out = 1;
            slot = char_slot(m, id);
        } else if (f != 0 && (a & 0x100000) != 0) {
            id = call_game(m, hook, state_logic_dd26c, {});
            mode_out = 16;
            slot = char_slot(m, id);
        } else if (f != 0 && (b & 0x100) != 0) {
            id = call_game(m, hook, selected_queue_value, {});
            mode_out = 16;
            slot = char_slot(m, id);
        } else {
            // With no flag set, the id and mode come straight from stored fields and the slot is
            // read from memory rather than derived by char_slot.
            const uint32_t p = m.lit(0x02070504), q = m.lit(0x02070508);
            id = m.ram.u32(p + char_id);
            mode_out = m.ram.u32(p + mode);
            slot = m.ram.u32(q + 24);
        }
        // A source may answer 0 after its mode and slot were chosen. char_slot(0) is 0, which
        // would look like a real slot, so both values are put back to the no-character pair.
        if (id == 0) {
            mode_out = 0;
            slot = no_slot;
        }
    }
    // Any other k finds no character: mode 0 and no slot.
    put_out(m, args, 1, std::span(&mode_out, 1));
    put_out(m, args, 2, std::span(&slot, 1));
    return id;
}

uint32_t char_id_get_global(Machine& m, Subsystems&, std::span<ext::Arg>) {
    charge(m, 3);
    return global_char(m);
}

// Stores the pointer first, then passes it to a routine whose address is a literal and returns
// that routine's result. Bit 0 of an ARM code address only marks Thumb code, so it is masked off
// before the call.
uint32_t gs_set_pointer(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    const uint32_t p = arg(args, 0);
    set_field(m, 0x02063524, 4, p);
    return call_game(m, hook, m.lit(0x02063528) & ~1u, {p});
}

uint32_t gs_get_78(Machine& m, Subsystems&, std::span<ext::Arg>) { return object_u8(m, 0x020639F0, 0x78); }
uint32_t gs_get_7a(Machine& m, Subsystems&, std::span<ext::Arg>) { return object_u8(m, 0x02063A90, 0x7A); }
uint32_t gs_get_98(Machine& m, Subsystems&, std::span<ext::Arg>) { return object_u32(m, 0x02063CD4, 0x98); }
uint32_t gameflow_get_4(Machine& m, Subsystems&, std::span<ext::Arg>) { return object_u32(m, 0x020920F4, 4); }

uint32_t savedata_record0_used(Machine& m, Subsystems&, std::span<ext::Arg>) {
    const uint32_t record = m.ram.u32(m.lit(0x0209412C) + 4);
    return m.ram.u8(record + 360) != 0 ? 1 : 0;
}

// Counts up and, on passing 99, goes back to 2 rather than 0: 98 becomes 99, and 99 becomes 2. The
// values 0 and 1 therefore do not come round again.
uint32_t save_select_tick_wait(Machine& m, Subsystems&, std::span<ext::Arg>) {
    const uint32_t at = m.lit(0x02077390) + 12;
    const uint32_t v = m.ram.u32(at) + 1;
    m.ram.set_u32(at, int32_t(v) > 99 ? 2 : v);
    return 0;
}

// Searches two tables of nine words each and stops at the first match; an id in neither gives 0.
uint32_t scene_id_in_tables(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t id = arg(args, 0);
    for (uint32_t lit : {0x02049A9Cu, 0x02049AA0u}) {
        const uint32_t table = m.lit(lit);
        for (uint32_t i = 0; i < 9; ++i)
            if (m.ram.u32(table + 4 * i) == id) return 1;
    }
    return 0;
}

// The mode and character are set by the game's own routines, not by set_field. The id 0x80000000
// lies in the range whose slot char_slot takes from a literal.
uint32_t ui_input_reset(Machine& m, Subsystems& hook, std::span<ext::Arg>) {
    call_game(m, hook, set_current_mode, {10});
    call_game(m, hook, set_current_char, {0x80000000});
    m.ram.write(m.ram.u32(m.lit(0x02063A7C)) + 0x7A, 1, 1);
    return 0;
}

// Only the low byte is kept, so 0x1FF stores 0xFF.
uint32_t ui_selection_set(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    m.ram.write(m.lit(0x020B96D8), arg(args, 0) & 0xFF, 1);
    return 0;
}

uint32_t ui_set_flags_4_0_1(Machine& m, Subsystems&, std::span<ext::Arg>) {
    set_field(m, 0x020410FC, 4, 0);
    set_field(m, 0x02041100, 4, 1);
    return 0;
}

namespace {
constexpr Port ports[] = {
    {"maparc_get_char", &maparc_get_char},
    {"maparc_clear_char", &maparc_clear_char},
    {"maparc_set_mode", &maparc_set_mode},
    {"maparc_get_mode", &maparc_get_mode},
    {"maparc_set_34", &maparc_set_34},
    {"maparc_set_bgm", &maparc_set_bgm},
    {"maparc_get_bgm", &maparc_get_bgm},
    {"maparc_get_active", &maparc_get_active},
    {"char_id_get_global", &char_id_get_global},
    {"gs_set_pointer", &gs_set_pointer},
    {"gs_get_78", &gs_get_78},
    {"gs_get_7a", &gs_get_7a},
    {"gs_get_98", &gs_get_98},
    {"gameflow_get_4", &gameflow_get_4},
    {"savedata_record0_used", &savedata_record0_used},
    {"save_select_tick_wait", &save_select_tick_wait},
    {"scene_id_in_tables", &scene_id_in_tables},
    {"ui_input_reset", &ui_input_reset},
    {"ui_selection_set", &ui_selection_set},
    {"ui_set_flags_4_0_1", &ui_set_flags_4_0_1},
};
}  // namespace

// The span views a static table, so it stays valid while the program runs, and its length follows
// the entries.
const std::span<const Port> maps_ports{ports};

}  // namespace vl::natives
