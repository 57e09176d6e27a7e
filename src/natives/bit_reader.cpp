#include "natives/bit_reader.hpp"

#include "common/guest_math.hpp"
#include "machine/ram.hpp"

namespace vl::natives {

BitReader BitReader::load(const Ram& ram, uint32_t record) {
    return BitReader{ram.read(record, 4), ram.u8(record + 4), ram.u8(record + 5), 0};
}

void BitReader::store(Ram& ram, uint32_t record) const {
    ram.write(record, address, 4);
    ram.write(record + 4, left, 1);
    ram.write(record + 5, current, 1);
}

uint32_t BitReader::read(const Ram& ram, uint32_t n) {
    const uint32_t mask = n <= 8 ? 0xFFu >> (8 - n) : 0;
    cost += 13;
    if (left >= n) {
        left = uint8_t(left - n);
        return mask & shr32(current, left);
    }
    // The game's reader loads a byte and reads the rest from it, recursively: one byte per 8 bits missing.
    const uint32_t need = n - left;
    const uint64_t loads = (uint64_t(need) + 7) / 8;
    const uint32_t before = current;
    current = ram.u8(address + uint32_t(loads - 1));
    address += uint32_t(loads);
    left = uint8_t(8 * loads - need);
    cost += 24 * loads;
    if (n > 8) return 0;
    // Here one byte was loaded and `need` bits of it are read.
    const uint32_t inner = (0xFFu >> (8 - need)) & (uint32_t(current) >> left);
    return mask & ((before << need) | inner);
}

}  // namespace vl::natives
