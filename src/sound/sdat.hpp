#pragma once
// Readers of the NITRO sound data the game keeps in main memory: instrument banks (SBNK) and
// waves (SWAV) in PCM8, PCM16 or IMA-ADPCM.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace vl::sdat {

// One note definition of an instrument.
struct Region {
    uint16_t wave = 0;     // wave number inside the archive
    uint16_t archive = 0;  // which of the bank's four wave-archive links
    uint8_t kind = 0;      // 1 and 4 wave, 2 square wave, 3 noise; others play nothing
    uint8_t base_note = 60;
    uint8_t attack = 0;
    uint8_t decay = 0;
    uint8_t sustain = 0;
    uint8_t release = 0;
    uint8_t pan = 64;
    bool operator==(const Region&) const = default;
};

struct InstEmpty {
    bool operator==(const InstEmpty&) const = default;
};
struct InstSingle {
    Region region;
    bool operator==(const InstSingle&) const = default;
};
struct InstDrumSet {
    uint8_t low_key = 0;
    uint8_t high_key = 0;
    std::vector<Region> regions;  // one per key from the low key up
    bool operator==(const InstDrumSet&) const = default;
};
struct InstKeySplit {
    std::vector<uint8_t> keys;  // at most 8
    std::vector<Region> regions;
    bool operator==(const InstKeySplit&) const = default;
};
struct InstOther {
    uint8_t type = 0;
    bool operator==(const InstOther&) const = default;
};
using Inst = std::variant<InstEmpty, InstSingle, InstDrumSet, InstKeySplit, InstOther>;

// The region an instrument plays for a key, or null.
const Region* region_for(const Inst& inst, uint8_t key);

struct Bank {
    std::vector<Inst> instruments;  // indexed by program number
};

struct Wave {
    bool loops = false;
    uint32_t loop_start = 0;  // samples
    uint32_t loop_end = 0;    // samples
    std::vector<int16_t> samples;
    uint32_t sample_rate = 0;
    uint8_t format = 0;
};

// Parses the instruments of a bank; fails with "read past end at {:#x}" and returns nothing partial.
Result<Bank> parse_sbnk(std::span<const uint8_t> data);

// Decodes the wave of `size` bytes at `offset` (12-byte header, then the samples).
std::optional<Wave> decode_swav(std::span<const uint8_t> data, size_t offset, size_t size);

// IMA-ADPCM bytes with their 4-byte header (predictor, step index) to samples.
std::vector<int16_t> adpcm_block(std::span<const uint8_t> data);
// Decodes every nibble of `body`, low nibble first, appending to `out`.
void adpcm_body(std::span<const uint8_t> body, int32_t predictor, int32_t step_index, std::vector<int16_t>& out);

// One IMA-ADPCM decoder step. The wave decoder clamps the predictor to [-32768, 32767]; the live
// decoder of the direct channels uses a floor of -32767.
struct ImaState {
    int32_t predictor = 0;
    int32_t step_index = 0;
};
void ima_step(ImaState& s, unsigned nibble, int32_t floor);

}  // namespace vl::sdat
