/*
 * Drives one screen through numbered states held in game memory at the address in Consts::r, one
 * state for each call of run. A request stores a kind and state 1; run then sets up the display,
 * loads the layout, draws, and settles in state 5. There a kind 0 screen is polled on each call,
 * and what it reports goes to transition, which picks state 6 for another screen, 7 to finish or 8
 * to hand out a value and carry on. Consts::open has to fill the addresses and both overlay tables
 * before the rest can run.
 */
#include "flow/screens.hpp"

#include <utility>

#include "flow/code.hpp"
#include "flow/cx.hpp"
#include "flow/flow.hpp"

namespace vl::flow::screens {
namespace {

constexpr uint32_t disp_main = 0x04000000;  // display control of the main engine
constexpr uint32_t disp_sub = 0x04001000;   // and of the sub engine
constexpr uint32_t window_outside = 0x0400004A;
constexpr uint32_t window_inside = 0x04000048;
constexpr uint32_t blend_control = 0x04000050;
constexpr uint32_t window_enables = 0xE000;
constexpr uint32_t highest_id = 20;

constexpr uint32_t g2x_set_blend_alpha = 0x0201A950;
constexpr uint32_t gx_disp_on = 0x0201A73C;
constexpr uint32_t ui_set_flags = 0x020410E0;
constexpr uint32_t apply_2d_banks = 0x02041E1C;
constexpr uint32_t apply_default_banks = 0x02041DE0;
constexpr uint32_t routine_02084ed4 = 0x02084ED4;
constexpr uint32_t alloc_object = 0x0203FDA8;
constexpr uint32_t screen_object_size = 668;
constexpr uint32_t clear_object = 0x0208757C;
constexpr uint32_t restable_open = 0x0204E644;
constexpr uint32_t procedure_table = 0x02087538;
constexpr uint32_t load_layout = 0x020875FC;
constexpr uint32_t initialize_bgs = 0x0208A344;
constexpr uint32_t load_sprites = 0x0208A488;
constexpr uint32_t screen_begin = 0x02088298;
constexpr uint32_t bg_select_state = 0x02085360;
constexpr uint32_t draw_sprites = 0x0208A5E4;
constexpr uint32_t set_bg_visible = 0x02043084;
constexpr uint32_t run_current = 0x020882E0;
constexpr uint32_t bg_dispatch_state = 0x02085568;
constexpr uint32_t restart_sprites = 0x02088288;
constexpr uint32_t bg_advance_gfx = 0x02085018;
constexpr uint32_t get_next = 0x020885E4;
constexpr uint32_t get_result = 0x02088614;
constexpr uint32_t get_alt_result = 0x02088634;

// A switch's jump table with each case replaced by the overlay id its first literal holds.
Result<std::vector<std::optional<uint32_t>>> overlay_table(const Rom& rom, uint32_t routine) {
    auto targets = code::jump_table(rom, routine);
    if (!targets) return std::unexpected(targets.error());
    std::vector<std::optional<uint32_t>> ids;
    ids.reserve(targets->size());
    for (const auto& t : *targets) {
        // A case without a target still takes a place in the result, because the position in the
        // vector is the screen id.
        if (!t) {
            ids.push_back(std::nullopt);
            continue;
        }
        // One case whose literal cannot be read fails the whole table, so a table that is returned
        // has no unknown entries, only cases without an overlay.
        auto lit = code::first_literal(rom, *t);
        if (!lit) return std::unexpected(lit.error());
        ids.push_back(*lit);
    }
    return ids;
}

std::optional<uint32_t> overlay_of(const std::vector<std::optional<uint32_t>>& table, uint32_t id) {
    // A screen id of none is far above 20, so loading or releasing with no current screen finds no
    // entry and does nothing.
    if (id > highest_id || id >= table.size()) return std::nullopt;
    return table[id];
}

}  // namespace

Result<Consts> Consts::open(const Rom& rom) {
    Consts c;
    auto r = code::word(rom, 0x02089E00);
    if (!r) return std::unexpected(r.error());
    c.r = *r;
    auto load = overlay_table(rom, port::screen_load_overlay);
    if (!load) return std::unexpected(load.error());
    c.load = std::move(*load);
    auto unload = overlay_table(rom, port::screen_unload_overlay);
    if (!unload) return std::unexpected(unload.error());
    c.unload = std::move(*unload);
    // The literals do not lie in the order of the field names: k2 comes from 0x0208A1D0 and k1
    // from 0x0208A1D4, so each field is paired with its own address.
    const std::pair<uint32_t, uint32_t*> words[] = {
        {0x0208A1D4, &c.k1}, {0x0208A1D0, &c.k2}, {0x0208A1D8, &c.k3}, {0x0208A1DC, &c.k4}};
    for (auto [addr, field] : words) {
        auto w = code::word(rom, addr);
        if (!w) return std::unexpected(w.error());
        *field = *w;
    }
    return c;
}

// Ids 1 to 20 except 10 get the extra bit 0x200000; id 0, id 10 and anything above 20 get plain
// 0x10.
uint32_t main_mode(uint32_t id) { return id >= 1 && id <= highest_id && id != 10 ? 0x200010 : 0x10; }

// Differs from main_mode for id 5 alone: there the main engine gets 0x200010 and the sub engine
// 0x10.
uint32_t sub_mode(uint32_t id) { return id >= 1 && id <= highest_id && id != 5 && id != 10 ? 0x200010 : 0x10; }

void request(M& m, uint32_t kind, uint32_t id, std::optional<uint32_t> a) {
    const uint32_t r = m.flow.screens.r;
    m.store(r + 4, kind);
    m.store(r, 1);
    // Kinds 1 and 2 carry no screen, so the id is set to none. A kind other than 0, 1 or 2 changes
    // just the kind and the state.
    if (kind == 1 || kind == 2) {
        m.store(r + 12, none);
        m.store(r + 16, none);
        m.cx.store(r + 28, a, 4);
    } else if (kind == 0) {
        // The overlay goes in at request time, several steps before run first calls into the
        // screen.
        m.port(port::screen_load_overlay, {id});
        m.store(r + 12, id);
        m.store(r + 16, none);
        m.cx.store(r + 28, a, 4);
    }
}

void load_overlay(M& m, uint32_t id) {
    if (const auto o = overlay_of(m.flow.screens.load, id)) {
        m.ext(routine::overlay_load, {*o});
        m.ext(routine::heap_overlay_info_alt, {*o});
    }
}

void unload_overlay(M& m, uint32_t id) {
    if (const auto o = overlay_of(m.flow.screens.unload, id)) {
        m.ext(routine::overlay_unload, {none});  // whatever sits in the screen slot
        m.ext(routine::heap_overlay_info, {*o});
    }
}

void transition(M& m, uint32_t kind) {
    const uint32_t r = m.flow.screens.r;
    switch (kind) {
        case 3: {  // next screen
            // Has to come before the new id is stored, since r + 12 still names the outgoing
            // screen here.
            m.port(port::screen_unload_overlay, {m.load(r + 12)});
            m.store(r, 6);
            const uint32_t n = m.ext(get_next);
            m.store(r + 12, n);
            // The kind stays 0, so state 6 followed by state 1 sets up the new screen just as a
            // request would.
            m.port(port::screen_load_overlay, {n});
            break;
        }
        case 4:  // finished
            m.port(port::screen_unload_overlay, {m.load(r + 12)});
            m.store(r, 7);
            m.store(r + 12, none);
            m.store(r + 20, m.ext(get_result));
            break;
        case 5:  // alternative result
            // The overlay and the screen id are left alone, because state 8 returns this value
            // once and then goes back to state 5.
            m.store(r + 24, m.ext(get_alt_result));
            m.store(r, 8);
            break;
        default: break;
    }
}

namespace {

void set_up_display(M& m) {
    const Consts& c = m.flow.screens;
    const uint32_t r = c.r;
    m.ext(routine::gfxres_hook);
    // Bits 13 to 15 of display control switch on window 0, window 1 and the object window; all
    // three go off on both engines before the window registers are changed.
    m.store(disp_main, m.load(disp_main) & ~window_enables);
    m.store(disp_sub, m.load(disp_sub) & ~window_enables);
    m.store16(window_outside, m.load16(window_outside) & 0xFFC0);
    m.store16(c.k2, m.load16(c.k2) & 0xFFC0);
    m.store16(window_inside, m.load16(window_inside) & 0xC0FF);
    // The sub engine's registers are reached from k2 by the same distances as on the main engine:
    // 0x4A - 2 is the inside register 0x48, and 0x4A + 6 is blend control 0x50.
    m.store16(c.k2 - 2, m.load16(c.k2 - 2) & 0xC0FF);
    m.ext(g2x_set_blend_alpha, {blend_control, 0, 0, 0});
    m.ext(g2x_set_blend_alpha, {c.k2 + 6, 0, 0, 0});

    const uint32_t kind = m.load(r + 4);
    if (kind == 0) {
        if (m.load(r + 12) != 0) {
            m.ext(gx_disp_on);
            m.store(disp_sub, m.load(disp_sub) | 0x10000);
            m.ext(ui_set_flags);
            m.ext(apply_2d_banks);
            // Bits 8 to 12 show the four backgrounds and the objects. Screen id 0 skips this whole
            // block and gets only the mode bits below.
            m.store(disp_main, m.load(disp_main) | 0x1F00);
            m.store(disp_sub, m.load(disp_sub) | 0x1F00);
            m.ext(routine_02084ed4);
        }
        const uint32_t n = m.load(r + 12);
        // The mask k1 drops the old mode bits first; without it the new mode would be merged with
        // the previous screen's.
        m.store(disp_main, (m.load(disp_main) & c.k1) | main_mode(n));
        m.store(disp_sub, (m.load(disp_sub) & c.k1) | sub_mode(n));
        const uint32_t o = m.ext(alloc_object, {screen_object_size});
        m.store(r + 32, o);
        m.ext(clear_object, {o});
    } else if (kind == 1) {
        m.ext(gx_disp_on);
        m.store(disp_sub, m.load(disp_sub) | 0x10000);
        m.ext(apply_default_banks);
        // Leaves background 3 and the objects visible. The five bits are cleared first, so adding
        // 0x1800 cannot carry into higher bits.
        m.store(disp_main, (m.load(disp_main) & ~0x1F00u) + 0x1800);
    }
}

// Screen_RestartSprites and the steps shared by the next-screen and finished states.
void restart(M& m) {
    m.ext(restart_sprites);
    m.ext(bg_advance_gfx);
    m.store(m.flow.screens.r + 36, 0);
    m.ext(routine::bgload_hook);
}

}  // namespace

uint32_t run(M& m) {
    const Consts& c = m.flow.screens;
    const uint32_t r = c.r;
    switch (m.load(r)) {
        case 1:
            set_up_display(m);
            m.store(r, 2);
            return none;
        case 2:
            if (m.load(r + 4) == 0) {
                m.ext(restable_open, {1, c.k3});
                const uint32_t p = m.ext(procedure_table, {m.load(r + 12)});
                m.ext(load_layout, {m.load(r + 32), p});
                uint32_t table = m.load(m.load(r + 32) + 0x11C);
                // A screen without a table of its own loads its backgrounds and sprites from k4.
                // In state 3 the same zero means that draw_sprites is skipped.
                if (table == 0) table = c.k4;
                m.ext(restable_open, {1, table});
                m.ext(initialize_bgs);
                m.ext(load_sprites);
                m.ext(restable_open, {1, c.k4});
            }
            m.store(r, 3);
            return none;
        case 3: {
            const uint32_t kind = m.load(r + 4);
            if (kind == 0) {
                m.ext(screen_begin, {m.load(r + 12)});
                if (m.load(m.load(r + 32) + 0x298) != 0) m.ext(bg_select_state, {2, 1});
                if (const uint32_t table = m.load(m.load(r + 32) + 0x11C); table != 0) {
                    m.ext(restable_open, {1, table});
                    m.ext(draw_sprites);
                    m.ext(restable_open, {1, c.k4});
                }
            } else if (kind == 2) {
                m.ext(bg_select_state, {2, 0});
                m.ext(set_bg_visible, {1, 0, 0});
            }
            m.store(r, 5);
            return none;
        }
        case 4: m.store(r, 5); return none;
        case 5:
            // Kinds 1 and 2 have no screen to poll, so here they only get the background dispatch
            // and no transition.
            if (m.load(r + 4) == 0) {
                const uint32_t t = m.ext(run_current);
                m.port(port::screen_transition, {t});
            }
            // Also runs in the call in which a transition has just changed the state; the new
            // state is acted on from the next call.
            m.ext(bg_dispatch_state);
            return none;
        case 6:
            restart(m);
            m.store(r, 1);
            return none;
        case 7: {
            const uint32_t v = m.load(r + 20);
            restart(m);
            m.store(r, 0);
            m.store(disp_main, (m.load(disp_main) & c.k1) | 0x200010);
            return v;
        }
        case 8: {
            const uint32_t v = m.load(r + 24);
            m.store(r, 5);
            return v;
        }
        default: return none;
    }
}

}  // namespace vl::flow::screens
