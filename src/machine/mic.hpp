#pragma once
// The microphone of the second processor: samples from the host's microphone queue, resampled to the
// game's rate by averaging, one at a time or streamed into a buffer in main RAM.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace vl {

class Machine;
class Subsystems;

// Mono samples at the input device's rate, filled by the shell's input callback.
struct MicQueue {
    std::mutex lock;
    std::deque<float> samples;
};

namespace mic {

constexpr double system_clock = 33'513'982.0;
constexpr uint32_t max_samples_per_frame = 65536;
constexpr uint32_t stream_position = 0x027FFF90;  // address of the last sample written
constexpr uint32_t one_sample_result = 0x027FFF94;

// A stream into the game's buffer.
struct Sampling {
    double carry = 0;  // fraction of a sample owed from the previous frame
    uint32_t buffer = 0;
    uint32_t size = 0;    // bytes
    uint32_t period = 1;  // system-clock cycles per sample
    uint32_t format = 0;  // bit 0: 16-bit, bit 1: signed, bit 4: loop
    uint32_t offset = 0;  // of the next sample
};

// A sample as stored in the format's low two bits (8/16-bit, unsigned/signed); 16-bit keeps 12 bits.
uint32_t sample_value(int16_t s, uint32_t format);

}  // namespace mic

class Mic {
public:
    // The next sample at the game's rate (samples per second).
    int16_t next(double game_rate);

    std::optional<mic::Sampling> sampling;
    std::optional<uint64_t> last_tick;  // ticks at the previous advance of this sampling
    std::vector<int16_t> recorded;      // every sample since the game thread last took the list
    std::shared_ptr<MicQueue> host_queue;
    uint32_t host_rate = 0;
    double host_carry = 0;
    int16_t last_sample = 0;
    // Set when the game asks for microphone samples; the game thread opens the host microphone on it.
    bool wanted = false;
};

namespace sdk {

// Writes the samples that fell due since the last frame into the game's buffer.
void mic_advance(Machine& m, Subsystems& hook);
// Runs a complete microphone message from the FIFO (the reply is the FIFO's business).
void mic_command(Machine& m, std::span<const uint32_t> words);

}  // namespace sdk

}  // namespace vl
