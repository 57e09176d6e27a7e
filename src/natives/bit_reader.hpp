#pragma once
// The game's bit reader of its 2D graphics library: bytes from guest memory, most significant bit first,
// with the instruction count of the game's own reader.

#include <cstdint>

namespace vl {
class Ram;
}

namespace vl::natives {

struct BitReader {
    uint32_t address = 0;    // the next byte to load
    uint32_t bits_left = 0;  // bits not yet read in `current`
    uint8_t current = 0;
    uint64_t cost = 0;  // instructions the game's reader would have run so far

    // The next n bits (the game reads at most 8; more give 0 and skip the bits).
    uint32_t read(const Ram& ram, uint32_t n);
};

}  // namespace vl::natives
