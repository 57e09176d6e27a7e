#include "machine/io_math.hpp"

#include <cmath>

#include "common/bytes.hpp"

namespace vl::io {
namespace {

uint64_t load64(const uint8_t* p) { return uint64_t(bytes::load32(p)) | uint64_t(bytes::load32(p + 4)) << 32; }
void store64(uint8_t* p, uint64_t v) {
    bytes::store32(p, uint32_t(v));
    bytes::store32(p + 4, uint32_t(v >> 32));
}

// n / d for signed 64-bit values with the unit's rules for 0 and -1 (the divisor already widened).
Division divide64(int64_t n, int64_t d) {
    if (d == 0) return {n < 0 ? 1u : ~uint64_t(0), uint64_t(n)};
    if (d == -1) return {0 - uint64_t(n), 0};  // the minimum negates to itself
    const int64_t q = n / d;
    return {uint64_t(q), uint64_t(n - q * d)};
}

}  // namespace

Division divide(uint32_t mode, uint64_t numerator, uint64_t denominator) {
    const auto dlo = int64_t(int32_t(uint32_t(denominator)));
    switch (mode & 3) {
    case 0: {
        const auto nlo = int64_t(int32_t(uint32_t(numerator)));
        // In 64 bits the minimum by -1 is +2^31, a positive value, as the unit gives it.
        if (dlo == 0) return {nlo < 0 ? 1u : ~uint64_t(0), uint64_t(nlo)};
        const int64_t q = nlo / dlo;
        return {uint64_t(q), uint64_t(nlo - q * dlo)};
    }
    case 2: return divide64(int64_t(numerator), int64_t(denominator));
    default: return divide64(int64_t(numerator), dlo);
    }
}

uint64_t isqrt(uint64_t p) {
    using u128 = unsigned __int128;
    uint64_t r = uint64_t(std::sqrt(double(p)));
    if (r > 0xFFFFFFFFu) r = 0xFFFFFFFFu;
    while (u128(r) * r > p) --r;
    while (u128(r + 1) * (r + 1) <= p) ++r;
    return r;
}

std::array<uint8_t, 64> math_block(const std::array<uint8_t, 64>& stored) {
    std::array<uint8_t, 64> b = stored;
    const Division d = divide(b[0x00], load64(b.data() + 0x10), load64(b.data() + 0x18));
    store64(b.data() + 0x20, d.quotient);
    store64(b.data() + 0x28, d.remainder);
    uint64_t p = load64(b.data() + 0x38);
    if ((b[0x30] & 1) == 0) p &= 0xFFFFFFFFu;
    bytes::store32(b.data() + 0x34, uint32_t(isqrt(p)));
    // The busy bits: the unit is never busy.
    b[0x00] &= 0x7F;
    b[0x30] &= 0x7F;
    return b;
}

}  // namespace vl::io
