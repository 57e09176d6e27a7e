/*
 * Moves sound between the sample queues and the audio device's blocks. On the way out, render
 * holds the queue's lock for the whole block, plays silence until the queue reaches the priming
 * depth, then takes two samples per frame and goes back to priming when the queue runs dry. On the
 * way in, the mic_push overloads share one template that averages each frame to mono. Queue depths
 * count samples, not frames.
 */
#include "app/audio_render.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vl::game {

// Dividing before doubling keeps the bound even, so it is whole stereo frames: 32730 gives 2 *
// 8182 = 16364.
uint64_t writer_bound(uint32_t rate) { return 2 * (uint64_t(rate) / 4); }

Priming priming_for(uint32_t rate, uint32_t ms) {
    // At 48000 Hz, 100 ms asks for 9600 samples; 300 ms asks for 28800 and is capped at 24000.
    const uint64_t asked = 2 * (uint64_t(rate) * uint64_t(ms) / 1000);
    const uint64_t bound = writer_bound(rate);
    if (asked > bound) return {bound, true};
    return {asked, false};
}

OutputRender::OutputRender(std::shared_ptr<AudioQueue> queue, std::shared_ptr<std::atomic<uint32_t>> volume,
                           uint64_t priming, uint16_t channels, Clock& clock, Console& console)
    : queue_(std::move(queue)),
      volume_(std::move(volume)),
      priming_(priming),
      channels_(channels),
      clock_(clock),
      console_(console),
      start_(clock.now()) {}

void OutputRender::report_dry() {
    const Clock::Instant now = clock_.now();
    const double since_start = std::chrono::duration<double>(now - start_).count();
    if (!last_dry_) {
        console_.print(fmt::format("audio ran dry at {:.1f} s\n", since_start));
    } else {
        const double since_last = std::chrono::duration<double>(now - *last_dry_).count();
        console_.print(fmt::format("audio ran dry at {:.1f} s ({:.1f} s after the last time)\n", since_start, since_last));
    }
    last_dry_ = now;
}

void OutputRender::render(std::span<float> out) {
    const size_t ch = channels_;
    if (ch == 0) return;
    std::lock_guard guard(queue_->lock);
    auto& q = queue_->samples;
    if (!primed_ && q.size() >= priming_) primed_ = true;
    const uint64_t limit = 4 * priming_;
    if (q.size() > limit) {
        // Whole stereo frames go, oldest first.
        uint64_t drop = q.size() - limit;
        // An odd excess is rounded up, or left and right would swap from here on: 503 queued with
        // a limit of 400 drops 104, not 103.
        drop = std::min<uint64_t>(drop + (drop & 1), q.size());
        q.erase(q.begin(), q.begin() + std::ptrdiff_t(drop));
    }
    const size_t frames = out.size() / ch;
    for (size_t f = 0; f < frames; ++f) {
        const float v = float(volume_ ? volume_->load(std::memory_order_relaxed) : 100u) / 100.0f;
        float left = 0, right = 0;
        if (primed_) {
            // A lone sample counts as dry and stays queued, to be paired with the next one
            // written.
            if (q.size() >= 2) {
                left = q.front();
                q.pop_front();
                right = q.front();
                q.pop_front();
            } else {
                report_dry();
                // The rest of this block is silent, and since priming is only tested at the start
                // of a block, one dry spell gives one report.
                primed_ = false;
            }
        }
        float* frame = out.data() + f * ch;
        frame[0] = std::clamp(left * v, -1.0f, 1.0f);
        if (ch >= 2) frame[1] = std::clamp(right * v, -1.0f, 1.0f);
        for (size_t c = 2; c < ch; ++c) frame[c] = 0.0f;
    }
}

namespace {

float to_float(int16_t s) { return float(s) / 32768.0f; }
// Unsigned samples are centred on 32768, which becomes 0.
float to_float(uint16_t u) { return (float(u) - 32768.0f) / 32768.0f; }
float to_float(float f) { return f; }

template <class T>
void push(MicQueue& queue, uint64_t limit, uint16_t channels, std::span<const T> block) {
    std::lock_guard guard(queue.lock);
    if (channels != 0) {
        float sum = 0;
        uint16_t n = 0;
        for (const T s : block) {
            sum += to_float(s);
            if (++n == channels) {
                queue.samples.push_back(sum / float(channels));
                sum = 0;
                n = 0;
            }
        }
    }
    // The trim runs even when a channel count of zero added nothing.
    if (queue.samples.size() > limit)
        queue.samples.erase(queue.samples.begin(),
                            queue.samples.begin() + std::ptrdiff_t(queue.samples.size() - limit));
}

}  // namespace

void mic_push(MicQueue& q, uint64_t limit, uint16_t ch, std::span<const int16_t> b) { push(q, limit, ch, b); }
void mic_push(MicQueue& q, uint64_t limit, uint16_t ch, std::span<const uint16_t> b) { push(q, limit, ch, b); }
void mic_push(MicQueue& q, uint64_t limit, uint16_t ch, std::span<const float> b) { push(q, limit, ch, b); }

}  // namespace vl::game
