#pragma once
// The game's most-significant-bit-first bit reader, kept in game memory as six bytes: the address of the
// next byte, the bits left in the current byte and the current byte.

#include <cstdint>

namespace vl {
class Ram;
}

namespace vl::natives {

struct BitReader {
    uint32_t address = 0;  // the next byte to load
    uint8_t left = 0;      // bits not yet read from `current`
    uint8_t current = 0;
    uint64_t cost = 0;     // instructions the game's reader would have run so far

    static BitReader load(const Ram& ram, uint32_t record);
    void store(Ram& ram, uint32_t record) const;

    // The next n bits, the first read in the highest place. Each call costs 13 instructions and each byte
    // loaded 24 more. Counts above 8 consume their bits and give 0, as the game's masks leave nothing.
    uint32_t read(const Ram& ram, uint32_t n);
};

}  // namespace vl::natives
