/*
 * Feeds the game's microphone from the host queue. Commands start, retime or stop a stream, and
 * the periodic advance turns elapsed ticks into a number of due samples, pulls each through the
 * resampler and stores it in the game's format. Stream state lives in Mic::sampling, whose absence
 * means that nothing is streaming.
 */
#include "machine/mic.hpp"

#include <algorithm>
#include <cmath>

#include "common/guest_math.hpp"
#include "machine/machine.hpp"
#include "machine/sdk.hpp"

namespace vl {

// For s = 0x1234, formats 0 to 3 give 0x92, 0x9230, 0x12 and 0x1230. Unsigned formats shift
// silence to mid-scale.
uint32_t mic::sample_value(int16_t s, uint32_t format) {
    const auto u = uint16_t(s);
    switch (format & 3) {
    case 0: return uint8_t((s >> 8) + 0x80);
    case 2: return uint8_t(s >> 8);
    case 1: return (u & 0xFFF0u) ^ 0x8000u;
    default: return u & 0xFFF0u;
    }
}

int16_t Mic::next(double game_rate) {
    int16_t s = 0;
    if (host_queue) {
        std::lock_guard guard(host_queue->lock);
        auto& q = host_queue->samples;
        // Keep half a second: a queue that ran ahead is caught up rather than played late.
        const size_t keep = std::max<size_t>(host_rate / 2, 1);
        while (q.size() > keep) q.pop_front();
        // The carry keeps the average rate exact. From 8000 Hz to 16000 Hz, x is 0.5, so the
        // oldest sample is used but kept; next time x is 1.0 and it is consumed.
        const double x = double(host_rate) / game_rate + host_carry;
        const uint64_t due = x > 0 ? saturate_cast<uint64_t>(std::floor(x)) : 0;
        // With too few samples queued, nothing is consumed, the carry stays and the result is
        // silence.
        if (q.size() >= due) {
            // Above the host rate the oldest sample repeats, without being consumed, until one falls due.
            const size_t n = std::min<size_t>(q.size(), std::max<uint64_t>(due, 1));
            double sum = 0;
            for (size_t i = 0; i < n; ++i) sum += q[i];
            // An empty queue can still get here when nothing is due; NaN then leaves the sample at
            // 0.
            const double mean = n == 0 ? std::nan("") : sum / double(n);
            q.erase(q.begin(), q.begin() + ptrdiff_t(due));
            host_carry = x - double(due);
            if (!std::isnan(mean)) s = int16_t(std::clamp<int64_t>(int64_t(std::clamp(mean, -1.0, 1.0) * 32767.0), -32768, 32767));
        }
    }
    last_sample = s;
    recorded.push_back(s);
    return s;
}

namespace sdk {

void mic_advance(Machine& m, Subsystems& hook) {
    Mic& mic = m.mic;
    if (!mic.sampling) {
        mic.last_tick.reset();
        return;
    }
    mic::Sampling s = *mic.sampling;
    // A tick is 64 clock cycles. The first advance, or a tick counter that has not moved forward,
    // yields no time.
    const uint64_t elapsed = mic.last_tick && m.ticks > *mic.last_tick ? (m.ticks - *mic.last_tick) * 64 : 0;
    mic.last_tick = m.ticks;
    // One frame of 8753 ticks is 560192 cycles; at period 4096 that makes 136.765625 samples, so
    // 136 are written and the fraction is carried.
    const double x = s.carry + double(elapsed) / double(s.period);
    const uint64_t c = saturate_cast<uint64_t>(std::floor(x));
    const uint64_t n = std::min<uint64_t>(c, mic::max_samples_per_frame);
    const double rate = mic::system_clock / double(s.period);
    const uint32_t w = (s.format & 1) ? 2 : 1;
    const bool loop = s.format & 0x10;

    for (uint64_t i = 0; i < n; ++i) {
        const int16_t sample = mic.next(rate);
        const uint32_t at = s.buffer + s.offset;
        const uint32_t value = mic::sample_value(sample, s.format);
        if (w == 1) m.ram.set_u8(at, uint8_t(value));
        else m.ram.write(at, value, 2);
        m.ram.write(mic::stream_position, at, 4);
        if (loop) {
            s.offset += w;
            // Wraps as soon as the next sample would not fit whole, so an odd tail byte is never
            // half written.
            if (uint64_t(s.offset) + w > s.size) s.offset = 0;
        } else if (uint64_t(s.offset) + 2 * w > s.size) {
            // The buffer is full: the stream ends and the game hears of it.
            mic.sampling.reset();
            // The stream is cleared before the callback, and returning skips the write-back below,
            // so a stream started during the callback is kept.
            const auto it = m.fifo_callbacks.find(9);
            if (it != m.fifo_callbacks.end() && it->second != 0) call_back(m, hook, it->second, {9, 0xD100, 0});
            return;
        } else {
            s.offset += w;
        }
    }
    // Samples beyond the frame's bound are dropped, not owed.
    s.carry = x - double(c);
    mic.sampling = s;
}

void mic_command(Machine& m, std::span<const uint32_t> words) {
    if (words.empty()) return;
    Mic& mic = m.mic;
    const uint32_t w0 = words[0];
    // Joins two message words, high half first: 1 and 0x2340 give 0x00012340. Callers check the
    // length beforehand.
    auto pair = [&](size_t i) { return words[i] << 16 | (words[i + 1] & 0xFFFF); };
    switch ((w0 >> 8) & 0x7F) {
    case 0x40: {
        mic.wanted = true;
        // During a stream the last sample is reused, so this request takes nothing from the
        // stream's queue.
        const int16_t s = mic.sampling ? mic.last_sample : mic.next(8000.0);
        m.ram.write(mic::one_sample_result, mic::sample_value(s, w0 & 3), 2);
        break;
    }
    case 0x41: {
        if (words.size() < 7) break;
        mic::Sampling s;
        s.buffer = pair(1);
        s.size = pair(3);
        // At least 1, because mic_advance divides by the period.
        s.period = std::max<uint32_t>(pair(5), 1);
        s.format = w0 & 0xFF;
        m.ram.write(mic::stream_position, s.buffer, 4);
        mic.sampling = s;
        mic.wanted = true;
        mic.last_tick = m.ticks;
        break;
    }
    case 0x42: mic.sampling.reset(); break;
    case 0x43:
        // Only the rate changes; the write offset and carried fraction go on.
        if (words.size() >= 3 && mic.sampling) mic.sampling->period = std::max<uint32_t>(pair(1), 1);
        break;
    default: break;
    }
}

}  // namespace sdk

}  // namespace vl
