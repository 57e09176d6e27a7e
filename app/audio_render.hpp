#pragma once
// The two sample queues at the audio device: the output render that drains the audio queue into the
// device's frames (priming, latency bound, volume, dry reports), and the microphone push that turns the
// input device's frames into mono floats on the microphone queue. No platform calls: the audio service's
// callbacks call these.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "app/host.hpp"
#include "machine/mic.hpp"
#include "sound/audio_queue.hpp"

namespace vl::game {

// The samples the sound driver keeps queued at most: a quarter second of stereo frames.
uint64_t writer_bound(uint32_t rate);

struct Priming {
    uint64_t samples = 0;  // P: the queue depth at which output starts
    bool capped = false;   // the asked depth was beyond the writer's bound and P is that bound
};

// P = 2 floor(rate ms / 1000) in 64 bits, capped at the writer's bound, which the queue never exceeds.
Priming priming_for(uint32_t rate, uint32_t ms);

class OutputRender {
public:
    OutputRender(std::shared_ptr<AudioQueue> queue, std::shared_ptr<std::atomic<uint32_t>> volume, uint64_t priming,
                 uint16_t channels, Clock& clock, Console& console);

    // Fills one block of interleaved frames (its size a multiple of the channel count).
    void render(std::span<float> out);

    bool primed() const { return primed_; }
    uint16_t channels() const { return channels_; }

private:
    void report_dry();

    std::shared_ptr<AudioQueue> queue_;
    std::shared_ptr<std::atomic<uint32_t>> volume_;
    uint64_t priming_;
    uint16_t channels_;
    Clock& clock_;
    Console& console_;
    Clock::Instant start_;
    std::optional<Clock::Instant> last_dry_;
    bool primed_ = false;
};

// Appends each whole frame's channel average; a trailing partial frame is dropped. Then the oldest samples
// go until at most `limit` remain.
void mic_push(MicQueue& queue, uint64_t limit, uint16_t channels, std::span<const int16_t> block);
void mic_push(MicQueue& queue, uint64_t limit, uint16_t channels, std::span<const uint16_t> block);
void mic_push(MicQueue& queue, uint64_t limit, uint16_t channels, std::span<const float> block);

}  // namespace vl::game
