#include "natives/bit_reader.hpp"

#include "common/guest_math.hpp"
#include "machine/ram.hpp"

namespace vl::natives {

namespace {

constexpr uint64_t read_cost = 13;
constexpr uint64_t load_cost = 24;

}  // namespace

uint32_t BitReader::read(const Ram& ram, uint32_t n) {
    // The game's mask 0xFF >> (8 - n) is 0 for more than 8 bits.
    const uint32_t mask = n > 8 ? 0 : 0xFFu >> (8 - n);
    if (bits_left >= n) {
        bits_left -= n;
        cost += read_cost;
        return mask & shr32(current, bits_left);
    }
    if (n > 8) {
        // Only the position moves, byte by byte, as the game's reader would move it.
        const uint64_t remaining = uint64_t(n) - bits_left;
        const uint64_t loads = (remaining + 7) / 8;
        address += uint32_t(loads - 1);
        current = ram.u8(address);
        address += 1;
        bits_left = uint32_t(8 * loads - remaining);
        cost += load_cost * loads + read_cost;
        return 0;
    }
    // At most one byte more: k is at most 8 and the fresh byte holds 8 bits.
    const uint32_t k = n - bits_left;
    const uint32_t c = current;
    current = ram.u8(address);
    address += 1;
    bits_left = 8;
    cost += load_cost;
    return mask & ((c << k) | read(ram, k));
}

}  // namespace vl::natives
