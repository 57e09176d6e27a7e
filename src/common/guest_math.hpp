#pragma once
// Arithmetic helpers for guest values: conversions and remainders with every case defined.

#include <cmath>
#include <cstdint>
#include <limits>

namespace vl {

// Float to integer, saturating at the target's range; NaN gives 0.
template <class Int, class Float>
constexpr Int saturate_cast(Float v) {
    static_assert(std::numeric_limits<Int>::is_integer);
    if (v != v) return 0;
    constexpr Float lo = Float(std::numeric_limits<Int>::min());
    constexpr Float hi = Float(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return Int(v);
}

// Remainder that is never negative for a positive divisor (a % 0 gives 0).
constexpr int64_t rem_euclid(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (b == -1) return 0;
    int64_t r = a % b;
    if (r < 0) r += (b < 0 ? -b : b);
    return r;
}

// Shifts whose count may reach or pass the width: the result is what a wide shifter would give.
constexpr uint32_t shl32(uint32_t v, uint32_t n) { return n >= 32 ? 0 : v << n; }
constexpr uint32_t shr32(uint32_t v, uint32_t n) { return n >= 32 ? 0 : v >> n; }
constexpr uint64_t shl64(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v << n; }

// Sign extension of the low `bits` bits of v.
constexpr int32_t sign_extend(uint32_t v, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return int32_t((v ^ m) - m);
}

}  // namespace vl
