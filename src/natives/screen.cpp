/*
 * Serves the game's screen structure, its saved blocks and its display fades directly in the
 * game's memory, keeping no state of its own. Addresses come mainly from literal words of the
 * game's routines, read anew on each call. The fade natives only prepare a channel's record: mode,
 * step and, for a fade to clear, a delay. screen_fade_process then moves the levels by one step
 * per call and marks a channel finished when it arrives, which is what fade_is_active reads.
 */
#include "natives/screen.hpp"

#include <array>
#include <optional>

#include "flow/code.hpp"
#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/hooks.hpp"
#include "natives/ports.hpp"

namespace vl::natives {
namespace {

constexpr uint32_t dispatch_draw_state = 0x020887B4;  // Sprite_DispatchDrawState
constexpr uint32_t reset_sprites = 0x0208827C;
constexpr uint32_t bg_clear_state = 0x02084E78;  // Bg_ClearState
// The first size also sets the length of the zero buffer in zero_bytes, so it must stay the larger
// of the two.
constexpr uint32_t animation_block_size = 5652, saved_block_size = 5600;
// Rows are 8 bytes apart, so the 21 searched rows end at 21 * 8 = 168, and an id that is not found
// takes the value lying just after them.
constexpr uint32_t table_entries = 21, table_miss_offset = 168;
// Where the screen structure's fields lie when a routine's first literal cannot be found.
constexpr uint32_t field10_fallback = 0x0214FDF0, alt_result_fallback = 0x0214FDFC;

// The routine's first literal, when the routine and its literal lie in the static image.
std::optional<uint32_t> first_literal(const Rom& rom, uint32_t addr) {
    // The result is nested: a failed lookup and a lookup that found no literal both come back as
    // none, so callers have one case to handle.
    const auto r = flow::code::first_literal(rom, addr);
    return r ? *r : std::nullopt;
}

// A screen structure field through the routine's first literal, or the fixed address of that field.
uint32_t screen_field(const Machine& m, uint32_t routine, uint32_t off, uint32_t fallback) {
    // The fallback is the address of the field itself, so `off` is added only to a literal. Both
    // fallbacks agree on one structure: 0x0214FDF0 - 16 and 0x0214FDFC - 28 are each 0x0214FDE0.
    const auto s = first_literal(m.rom, routine);
    return m.ram.u32(s ? *s + off : fallback);
}

// `n` must not exceed animation_block_size, the length of the shared zero buffer.
void zero_bytes(Machine& m, uint32_t addr, uint32_t n) {
    static const std::array<uint8_t, animation_block_size> zeros{};
    static_assert(saved_block_size <= animation_block_size);
    m.ram.put(addr, std::span(zeros).first(n));
}

// The fade record: two channels of 20 bytes.
constexpr uint32_t fade_record_lit = 0x02045504;
constexpr uint32_t sub_brightness_lit = 0x02045500;  // the main engine's register lies 0x1000 below
constexpr uint32_t channel_size = 20;
constexpr uint32_t level_off = 0, step_off = 4, mode_off = 8, counter_off = 12, delay_off = 16;
// A level at full strength: 0x10000 / 4096 gives factor 16. Black lies at -full, white at +full,
// and 0 is the unchanged picture.
constexpr int64_t full = 0x10000;

// Kept as one byte in the record. The per-frame step skips each value above to_clear, so
// `finished` has to stay above the three moving modes.
enum FadeMode : uint8_t { to_black = 0, to_white = 1, to_clear = 2, finished = 3 };

// Channel 0 when argument 0 is 1, else channel 1: the offset from channel 0's fields.
uint32_t channel_offset(std::span<const ext::Arg> args) { return arg(args, 0) == 1 ? 0 : channel_size; }

// The frame count: argument 1 when it is at least 2 (signed), else 1.
int64_t frame_count(std::span<const ext::Arg> args) {
    const int32_t n = int32_t(arg(args, 1));
    return n >= 2 ? n : 1;
}

// A fade native's channel fields: `lits` are its literal words of channel 0's mode, level and step.
struct FadeFields {
    uint32_t mode, level, step;
};

// The literals point at channel 0, and one offset moves all three addresses to the chosen channel.
FadeFields fields(const Machine& m, uint32_t mode_lit, uint32_t level_lit, uint32_t step_lit,
                  std::span<const ext::Arg> args) {
    const uint32_t off = channel_offset(args);
    return {m.lit(mode_lit) + off, m.lit(level_lit) + off, m.lit(step_lit) + off};
}

// Starts a fade: the mode and a step that reaches `target` in n frames. The level stays as it is.
void start_fade(Machine& m, const FadeFields& f, FadeMode mode, int64_t target, std::span<const ext::Arg> args) {
    // The step is measured from the present level, so a new fade may start while another is under
    // way. The division drops its remainder: from 0 to black in 30 frames the step is -65536 / 30
    // = -2184, which stands at -65520 after 30 calls and reaches the target on the 31st.
    const int64_t level = m.ram.i32(f.level);
    m.ram.write(f.mode, mode, 1);
    m.ram.set_u32(f.step, uint32_t(int64_t(target - level) / frame_count(args)));
}

// The master brightness value of a level: factor level / 4096, bit 14 brighten, bit 15 darken.
uint16_t brightness(int32_t level) {
    // The division rounds toward zero, so levels within 4095 of zero write 0, with neither
    // direction bit set. A level of -0x8000 gives -8 and is written as 0x8008; 0x10000 gives 16
    // and is written as 0x4010.
    const int64_t f = int64_t(level) / 4096;
    if (f == 0) return 0;
    return uint16_t(f > 0 ? (f | 0x4000) : ((-f) | 0x8000));
}

}  // namespace

uint32_t screen_begin(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    const uint32_t id = arg(args, 0);
    // An id of all ones means no screen: the structure stays untouched and the game is not called.
    if (id == 0xFFFFFFFF) return 0;
    // The game's routine gets the new id before the structure's words change, so it starts with
    // the previous ones still in place.
    call_game(m, hook, dispatch_draw_state, {id});
    const uint32_t s = m.lit(0x020882C4);
    m.ram.set_u32(s, id);
    m.ram.set_u32(s + 8, 1);
    m.ram.set_u32(s + 12, 1);
    return 0;
}

uint32_t screen_get_next(Machine& m, Subsystems&, std::span<ext::Arg>) { return m.ram.u32(m.lit(0x020885F0) + 4); }
uint32_t screen_get_10(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return screen_field(m, 0x020885F4, 16, field10_fallback);
}
uint32_t screen_get_result(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return m.ram.u32(m.lit(0x02088620) + 20);
}
uint32_t screen_get_alt(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return screen_field(m, 0x02088634, 28, alt_result_fallback);
}

uint32_t screen_set_8(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    m.ram.set_u32(m.lit(0x020886C0) + 8, arg(args, 0));
    return 0;
}
uint32_t screen_set_c(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    m.ram.set_u32(m.lit(0x020886D0) + 12, arg(args, 0));
    return 0;
}
uint32_t screen_set_20(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    m.ram.set_u32(m.lit(0x020886F4) + 32, arg(args, 0));
    return 0;
}

// Both blocks are put in their starting state before the two game routines are called, so those
// run on cleared memory. In the second block the first word becomes 1 and three further words
// become all ones instead of zero.
uint32_t screen_clear_all(Machine& m, Subsystems& hook, std::span<ext::Arg>) {
    zero_bytes(m, m.lit(0x02089D3C), animation_block_size);
    const uint32_t a = m.lit(0x02089D40);
    m.ram.set_u32(a, 1);
    for (uint32_t off : {12u, 16u, 20u}) m.ram.set_u32(a + off, 0xFFFFFFFF);
    call_game(m, hook, reset_sprites, {});
    call_game(m, hook, bg_clear_state, {});
    return 0;
}

uint32_t screen_get_entry_arg(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return m.ram.u32(m.lit(0x0208A1FC) + 28);
}
uint32_t screen_set_entry_arg(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    m.ram.set_u32(m.lit(0x0208A20C) + 28, arg(args, 0));
    return 0;
}

uint32_t screen_get_saved(Machine& m, Subsystems&, std::span<ext::Arg>) { return m.lit(0x0208A238); }
uint32_t screen_get_saved_size(Machine& m, Subsystems&, std::span<ext::Arg>) { return m.lit(0x0208A290); }

uint32_t screen_clear_saved(Machine& m, Subsystems&, std::span<ext::Arg>) {
    zero_bytes(m, m.lit(0x0208A280), saved_block_size);
    const uint32_t h = m.lit(0x0208A284);
    for (uint32_t off : {40u, 44u, 48u}) m.ram.set_u32(h + off, 0);
    return 0;
}

// Two tables with the same 8-byte stride are read in parallel: the row at which the id is found
// gives the offset into the values, so a hit in row 3 reads the word at values + 24. The first
// matching row wins.
uint32_t screen_procedure_table(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t ids = m.lit(0x02087564), values = m.lit(0x02087568);
    const uint32_t id = arg(args, 0);
    uint32_t off = table_miss_offset;
    for (uint32_t k = 0; k < table_entries; ++k) {
        if (m.ram.u32(ids + 8 * k) == id) {
            off = 8 * k;
            break;
        }
    }
    return m.ram.u32(values + off);
}

uint32_t screen_clear_object(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    // The object comes from the caller; the other two arguments are fixed, and the result of the
    // called routine is passed on.
    const std::array<uint32_t, 3> w = {arg(args, 0), 0, 0x29C};
    return call_ptr(m, hook, m.lit(0x0208758C), w);
}

uint32_t fade_to_black(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    start_fade(m, fields(m, 0x02045244, 0x02045248, 0x0204524C, args), to_black, -full, args);
    return 0;
}

uint32_t fade_to_white(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    start_fade(m, fields(m, 0x02045298, 0x0204529C, 0x020452A0, args), to_white, full, args);
    return 0;
}

// Besides mode and step this sets the wait that only this mode has: the counter restarts at 0 and
// argument 2 becomes the delay. Without the reset, a counter left from an earlier fade would
// shorten the wait.
uint32_t fade_to_clear(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t off = channel_offset(args);
    start_fade(m, fields(m, 0x02045304, 0x02045308, 0x0204530C, args), to_clear, 0, args);
    m.ram.set_u32(m.lit(0x02045310) + off, 0);
    m.ram.set_u32(m.lit(0x02045314) + off, arg(args, 2));
    return 0;
}

uint32_t fade_is_active(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    return m.ram.u8(m.lit(0x02045344) + channel_offset(args)) != finished ? 1 : 0;
}

void screen_fade_process(Machine& m) {
    const uint32_t record = m.lit(fade_record_lit);
    const uint32_t sub_register = m.lit(sub_brightness_lit);
    for (uint32_t channel = 0; channel < 2; ++channel) {
        const uint32_t c = record + channel_size * channel;
        const uint8_t mode = m.ram.u8(c + mode_off);
        // A finished channel is left alone, its brightness register included, until a fade native
        // sets a new mode.
        if (mode > to_clear) continue;
        const int64_t step = m.ram.i32(c + step_off);
        if (mode == to_clear) {
            // The counter rises before it is compared, so a delay of 3 skips two calls and moves
            // on the third, while delays of 0 and 1 both move on the first. It keeps rising during
            // the fade itself.
            const uint32_t counter = m.ram.u32(c + counter_off) + 1;
            m.ram.set_u32(c + counter_off, counter);
            if (m.ram.u32(c + delay_off) > counter) continue;
        }
        // The sum is taken in 64 bits, so a level near the ends of the range still reaches its target.
        int64_t level = m.ram.i32(c + level_off) + step;
        bool done = false;
        switch (mode) {
            case to_black: done = level <= -full; break;
            case to_white: done = level >= full; break;
            // A fade to clear may come from either side, and the sign of the step tells which. A
            // step of 0 at level 0 is finished at once.
            default: done = step < 0 ? level <= 0 : level >= 0; break;
        }
        if (done) {
            // The last step can overshoot, so the level is set exactly to its target. The register
            // is still written below, which puts the final brightness on the display before the
            // channel stops.
            level = mode == to_black ? -full : mode == to_white ? full : 0;
            m.ram.write(c + mode_off, finished, 1);
        }
        m.ram.set_u32(c + level_off, uint32_t(level));
        const uint32_t reg = channel == 0 ? sub_register - 0x1000 : sub_register;
        m.ram.write(reg, brightness(int32_t(uint32_t(level))), 2);
    }
}

namespace {
// The names are the keys that find() compares, so they must equal those of the dispatch table
// exactly.
constexpr Port ports[] = {
    {"screen_begin", &screen_begin},
    {"screen_get_next", &screen_get_next},
    {"screen_get_10", &screen_get_10},
    {"screen_get_result", &screen_get_result},
    {"screen_get_alt", &screen_get_alt},
    {"screen_set_8", &screen_set_8},
    {"screen_set_c", &screen_set_c},
    {"screen_set_20", &screen_set_20},
    {"screen_clear_all", &screen_clear_all},
    {"screen_get_entry_arg", &screen_get_entry_arg},
    {"screen_set_entry_arg", &screen_set_entry_arg},
    {"screen_get_saved", &screen_get_saved},
    {"screen_clear_saved", &screen_clear_saved},
    {"screen_get_saved_size", &screen_get_saved_size},
    {"screen_procedure_table", &screen_procedure_table},
    {"screen_clear_object", &screen_clear_object},
    {"fade_to_black", &fade_to_black},
    {"fade_to_white", &fade_to_white},
    {"fade_to_clear", &fade_to_clear},
    {"fade_is_active", &fade_is_active},
};
}  // namespace

const std::span<const Port> screen_ports{ports};

}  // namespace vl::natives
