#include "natives/screen.hpp"

#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/ports.hpp"

namespace vl::natives {
namespace {

// The fade record: two channels of 20 bytes.
constexpr uint32_t fade_record_lit = 0x02045504;
constexpr uint32_t sub_brightness_lit = 0x02045500;  // the main engine's register lies 0x1000 below
constexpr uint32_t channel_size = 20;
constexpr uint32_t level_off = 0, step_off = 4, mode_off = 8, counter_off = 12, delay_off = 16;
constexpr int64_t full = 0x10000;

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

FadeFields fields(const Machine& m, uint32_t mode_lit, uint32_t level_lit, uint32_t step_lit,
                  std::span<const ext::Arg> args) {
    const uint32_t off = channel_offset(args);
    return {m.lit(mode_lit) + off, m.lit(level_lit) + off, m.lit(step_lit) + off};
}

// Starts a fade: the mode and a step that reaches `target` in n frames. The level stays as it is.
void start_fade(Machine& m, const FadeFields& f, FadeMode mode, int64_t target, std::span<const ext::Arg> args) {
    const int64_t level = m.ram.i32(f.level);
    m.ram.write(f.mode, mode, 1);
    m.ram.set_u32(f.step, uint32_t(int64_t(target - level) / frame_count(args)));
}

// The master brightness value of a level: factor level / 4096, bit 14 brighten, bit 15 darken.
uint16_t brightness(int32_t level) {
    const int64_t f = int64_t(level) / 4096;
    if (f == 0) return 0;
    return uint16_t(f > 0 ? (f | 0x4000) : ((-f) | 0x8000));
}

}  // namespace

uint32_t fade_to_black(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    start_fade(m, fields(m, 0x02045244, 0x02045248, 0x0204524C, args), to_black, -full, args);
    return 0;
}

uint32_t fade_to_white(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    start_fade(m, fields(m, 0x02045298, 0x0204529C, 0x020452A0, args), to_white, full, args);
    return 0;
}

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
        if (mode > to_clear) continue;
        const int64_t step = m.ram.i32(c + step_off);
        if (mode == to_clear) {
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
            default: done = step < 0 ? level <= 0 : level >= 0; break;
        }
        if (done) {
            level = mode == to_black ? -full : mode == to_white ? full : 0;
            m.ram.write(c + mode_off, finished, 1);
        }
        m.ram.set_u32(c + level_off, uint32_t(level));
        const uint32_t reg = channel == 0 ? sub_register - 0x1000 : sub_register;
        m.ram.write(reg, brightness(int32_t(uint32_t(level))), 2);
    }
}

namespace {
constexpr Port ports[] = {
    {"fade_to_black", &fade_to_black},
    {"fade_to_white", &fade_to_white},
    {"fade_to_clear", &fade_to_clear},
    {"fade_is_active", &fade_is_active},
};
}  // namespace

const std::span<const Port> screen_ports{ports};

}  // namespace vl::natives
