// The DMA, OS, FIFO, real-time clock, touch panel and power-management routines of the system library.

#include <utility>
#include <vector>

#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "machine/mic.hpp"
#include "machine/sdk.hpp"
#include "sound/snd7.hpp"

namespace vl::sdk {
namespace {

// The two FIFO tags that pxi_send acts on; a word sent under another tag is only counted.
constexpr uint32_t tag_sound = 7, tag_mic = 9;
constexpr uint32_t powcnt1 = 0x04000304;

// The sound driver as the FIFO's sound tag reaches it.
struct MachineSound {
    Machine& m;
    // Bound to the driver's own queue, so what hand_over_sound pushes here is what m.snd7.process
    // finds. It is initialised through `m`, which therefore has to be declared first.
    std::vector<uint32_t>& queue = m.snd7.queue;
    void render_to(uint64_t tick) { vl::render_to(m, tick); }
    void process() { m.snd7.process(m); }
};

// Words at `dst`: `count` of them, each from `value(k)`, in ascending order through the memory map.
template <class Value>
void store_words(Ram& ram, uint32_t dst, uint32_t size, Value value) {
    // The size is in bytes and rounds up to whole words: 5 gives (5 + 3) / 4 = 2 words, so 8 bytes
    // are written. The sum is 64-bit because a size near 0xFFFFFFFF would otherwise wrap to a
    // count of 0.
    const uint64_t count = (uint64_t(size) + 3) / 4;
    // `value` receives the byte offset 4 * k, not the word index, so a copy can add it straight to
    // its source. Each word is fetched just before it is stored: copying 8 bytes from 0x100 to
    // 0x104 puts the first word in both places.
    for (uint64_t k = 0; k < count; ++k) ram.write(dst + uint32_t(4 * k), value(uint32_t(4 * k)), 4);
}

// The date is words 0 to 3 of m.rtc, 16 bytes at `at`; address 0 means the caller wants none.
void put_date(Machine& m, uint32_t at) {
    if (at == 0) return;
    for (uint32_t i = 0; i < 4; ++i) m.ram.write(at + 4 * i, m.rtc[i], 4);
}

// The time follows the date in m.rtc as words 4 to 6, so 12 bytes are written.
void put_time(Machine& m, uint32_t at) {
    if (at == 0) return;
    for (uint32_t i = 0; i < 3; ++i) m.ram.write(at + 4 * i, m.rtc[4 + i], 4);
}

// The completion of an asynchronous request: (0, argument) to an ARM callback.
void complete(Machine& m, Subsystems& hook, uint32_t cb, uint32_t cb_arg) {
    // Bit 0 of a code address selects Thumb state; clearing it turns 0x02001235 into 0x02001234.
    if (cb != 0) call_back(m, hook, cb & ~1u, {0, cb_arg});
}

}  // namespace

void call_back(Machine& m, Subsystems& hook, uint32_t address, std::initializer_list<uint32_t> words) {
    std::vector<ext::Arg> args;
    args.reserve(words.size());
    for (uint32_t w : words) args.push_back(ext::Arg::of(w));
    ext::call(m, hook, address, args);
}

// Argument 0 is not used. With fewer than four arguments nothing is copied and no callback runs.
// The callback gets its argument alone, without the leading 0 that `complete` passes, and it runs
// after the last word is stored.
uint32_t dma_copy32_async(Machine& m, Subsystems& hook, Args a) {
    if (a.size() < 4) return 0;
    const uint32_t src = arg(a, 1), dst = arg(a, 2);
    store_words(m.ram, dst, arg(a, 3), [&](uint32_t off) { return m.ram.read(src + off, 4); });
    if (a.size() >= 5 && arg(a, 4) != 0) call_back(m, hook, arg(a, 4) & ~1u, {arg(a, 5)});
    return 0;
}

// Same layout as the copy, except that argument 1 is the destination and argument 2 the fill word.
uint32_t dma_fill32_async(Machine& m, Subsystems& hook, Args a) {
    if (a.size() < 4) return 0;
    const uint32_t value = arg(a, 2);
    store_words(m.ram, arg(a, 1), arg(a, 3), [&](uint32_t) { return value; });
    if (a.size() >= 5 && arg(a, 4) != 0) call_back(m, hook, arg(a, 4) & ~1u, {arg(a, 5)});
    return 0;
}

uint32_t os_get_tick(Machine& m, Subsystems&, Args) {
    // Without a tick base the base is the current tick, so the answer is 0; a base ahead of the
    // clock also gives 0 instead of a huge wrapped value.
    const uint64_t base = m.os_tick_base.value_or(m.ticks);
    const uint64_t t = m.ticks > base ? m.ticks - base : 0;
    // A 64-bit result comes back in r0 and r1: a difference of 0x100000005 returns 5 and leaves 1
    // for r1.
    m.r1_override = uint32_t(t >> 32);
    return uint32_t(t);
}

// A later registration for the same tag replaces the earlier one. Address 0 is stored too, which
// is why pxi_send tests for it before calling.
uint32_t pxi_set_callback(Machine& m, Subsystems&, Args a) {
    m.fifo_callbacks[arg(a, 0)] = arg(a, 1);
    return 0;
}

uint32_t pxi_callback_ready(Machine&, Subsystems&, Args a) {
    const uint32_t tag = arg(a, 0);
    // The answer depends on the tag alone, not on what pxi_set_callback stored.
    return tag == 10 || tag == 15 ? 0 : 1;
}

uint32_t pxi_send(Machine& m, Subsystems& hook, Args a) {
    const uint32_t tag = arg(a, 0), word = arg(a, 1);
    ++m.fifo_sent[tag];
    if (tag == tag_sound) {
        MachineSound sound{m};
        hand_over_sound(sound, m.ticks, word);
    } else if (tag == tag_mic) {
        // Bit 25 marks the first word of a microphone message and drops any unfinished one; bit 24
        // marks the last. A word with both bits is a whole message.
        if (word & (1u << 25)) m.mic_words.clear();
        m.mic_words.push_back(word);
        if (word & (1u << 24)) {
            // The buffer is emptied before the command and the callback run, so a callback that
            // sends again starts a new message. The message holds at least the word just pushed,
            // which makes message[0] below valid.
            const std::vector<uint32_t> message = std::exchange(m.mic_words, {});
            mic_command(m, message);
            // A callback of address 0 is no callback: nothing the game registers there is code.
            const auto it = m.fifo_callbacks.find(tag_mic);
            // The reply carries bits 8 to 14 of the first word with bit 15 set: 0x03004000 gives
            // 0x4000 | 0x8000 = 0xC000.
            if (it != m.fifo_callbacks.end() && it->second != 0)
                call_back(m, hook, it->second, {tag_mic, ((message[0] >> 8) & 0x7F) << 8 | 0x8000, 0});
        }
    }
    return 0;
}

uint32_t rtc_get_date(Machine& m, Subsystems&, Args a) {
    put_date(m, arg(a, 0));
    return 0;
}

uint32_t rtc_get_time(Machine& m, Subsystems&, Args a) {
    put_time(m, arg(a, 0));
    return 0;
}

uint32_t rtc_get_date_time(Machine& m, Subsystems&, Args a) {
    put_date(m, arg(a, 0));
    put_time(m, arg(a, 1));
    return 0;
}

uint32_t rtc_get_date_async(Machine& m, Subsystems& hook, Args a) {
    put_date(m, arg(a, 0));
    complete(m, hook, arg(a, 1), arg(a, 2));
    return 0;
}

uint32_t rtc_get_time_async(Machine& m, Subsystems& hook, Args a) {
    put_time(m, arg(a, 0));
    complete(m, hook, arg(a, 1), arg(a, 2));
    return 0;
}

uint32_t rtc_get_date_time_async(Machine& m, Subsystems& hook, Args a) {
    put_date(m, arg(a, 0));
    put_time(m, arg(a, 1));
    complete(m, hook, arg(a, 2), arg(a, 3));
    return 0;
}

// While the panel is not touched, the coordinates of the last touch seen here are reported again
// with a touch flag of 0. They are kept even when the caller passes no buffer.
uint32_t tp_result(Machine& m, Subsystems&, Args a) {
    const bool touch = m.touch_pressed == 1;
    if (touch) {
        m.touch_result_x = m.touch_x;
        m.touch_result_y = m.touch_y;
    }
    if (const uint32_t buf = arg(a, 0); buf != 0) {
        m.ram.write(buf, m.touch_result_x, 2);
        m.ram.write(buf + 2, m.touch_result_y, 2);
        m.ram.write(buf + 4, touch ? 1 : 0, 2);
        m.ram.write(buf + 6, 0, 2);
    }
    return 0;
}

uint32_t tp_point(Machine& m, Subsystems&, Args a) {
    const uint32_t dst = arg(a, 0), src = arg(a, 1);
    // Copies the same 8 bytes that tp_result writes, unchanged; either address being 0 skips the
    // copy.
    if (dst != 0 && src != 0)
        for (uint32_t i = 0; i < 8; ++i) m.ram.set_u8(dst + i, m.ram.u8(src + i));
    return 0;
}

uint32_t pm_command(Machine& m, Subsystems&, Args a) {
    if (a.size() < 3) return 0;
    if (const uint32_t buf = arg(a, 2); buf != 0) m.ram.write(buf, 0, 2);
    return 0;
}

// Like pm_command, but the callback follows the cleared halfword; with fewer than three arguments
// neither happens.
uint32_t pm_command_async(Machine& m, Subsystems& hook, Args a) {
    if (a.size() < 3) return 0;
    if (const uint32_t buf = arg(a, 2); buf != 0) m.ram.write(buf, 0, 2);
    complete(m, hook, arg(a, 3), arg(a, 4));
    return 0;
}

// Differs from pm_async_ok_2 only in where the callback sits: argument 1 here, argument 2 there.
uint32_t pm_async_ok_1(Machine& m, Subsystems& hook, Args a) {
    complete(m, hook, arg(a, 1), arg(a, 2));
    return 0;
}

uint32_t pm_async_ok_2(Machine& m, Subsystems& hook, Args a) {
    complete(m, hook, arg(a, 2), arg(a, 3));
    return 0;
}

// Only a note is recorded; control returns to the game as from any other routine.
uint32_t pm_power_off(Machine& m, Subsystems&, Args) {
    m.notes.emplace_back("PM_ForceToPowerOff: the game switched the console off");
    return 0;
}

uint32_t pm_get_battery(Machine& m, Subsystems&, Args a) {
    if (const uint32_t buf = arg(a, 0); buf != 0) m.ram.write(buf, 0, 4);
    return 0;
}

uint32_t pm_get_backlight(Machine& m, Subsystems&, Args a) {
    // Two separate output words, each skipped when its address is 0.
    for (size_t i = 0; i < 2; ++i)
        if (const uint32_t buf = arg(a, i); buf != 0) m.ram.write(buf, 1, 4);
    return 0;
}

uint32_t pm_go_sleep(Machine& m, Subsystems&, Args) {
    m.asleep = true;
    return 0;
}

uint32_t pm_set_lcd_power(Machine& m, Subsystems&, Args a) {
    const uint32_t v = m.ram.read(powcnt1, 2);
    // Only bit 0 changes, so the other display power bits survive: 0x820F with argument 0 becomes
    // 0x820E.
    m.ram.write(powcnt1, arg(a, 0) != 0 ? (v | 1) : (v & ~1u), 2);
    return 1;
}

uint32_t nop(Machine&, Subsystems&, Args) { return 0; }
uint32_t one(Machine&, Subsystems&, Args) { return 1; }

}  // namespace vl::sdk
