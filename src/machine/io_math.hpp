#pragma once
// The division and square-root unit of the IO page, computed from its parameter bytes when read.

#include <array>
#include <cstdint>

namespace vl::io {

struct Division {
    uint64_t quotient = 0;  // 64-bit two's complement
    uint64_t remainder = 0;
};

// mode 0: 32 / 32, modes 1 and 3: 64 / 32, mode 2: 64 / 64. Division by zero and the minimum by -1 give
// the unit's fixed results; nothing here can trap.
Division divide(uint32_t mode, uint64_t numerator, uint64_t denominator);

// The largest r with r * r <= p, exact over the whole 64-bit range.
uint64_t isqrt(uint64_t p);

// The 64 bytes the block reads as, from the 64 bytes stored at 0x04000280-0x040002BF.
std::array<uint8_t, 64> math_block(const std::array<uint8_t, 64>& stored);

}  // namespace vl::io
