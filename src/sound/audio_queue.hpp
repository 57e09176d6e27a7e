#pragma once
// The audio queue: interleaved stereo f32 samples at the output rate, filled by the sound driver on
// the game thread and drained by the output callback on the audio thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <span>

namespace vl {

struct AudioQueue {
    std::mutex lock;
    std::deque<float> samples;

    // Appends under the lock, then drops the oldest samples until at most `limit` remain.
    void append_bounded(std::span<const float> in, size_t limit);
    size_t size();
};

}  // namespace vl
