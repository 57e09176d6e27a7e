/*
 * Trimming happens under the same lock as appending, so a thread that takes the lock never sees
 * the queue between the two steps.
 */
#include "sound/audio_queue.hpp"

namespace vl {

void AudioQueue::append_bounded(std::span<const float> in, size_t limit) {
    std::lock_guard g(lock);
    samples.insert(samples.end(), in.begin(), in.end());
    if (samples.size() > limit) samples.erase(samples.begin(), samples.begin() + long(samples.size() - limit));
}

size_t AudioQueue::size() {
    std::lock_guard g(lock);
    return samples.size();
}

}  // namespace vl
