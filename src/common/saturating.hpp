#pragma once
// Saturating 16- and 32-bit fixed-point operations, the arithmetic of the classic speech-codec
// reference code: results that would overflow stick at the type's limits instead of wrapping.

#include <cstdint>

namespace vl::sat {

constexpr int16_t sat16(int64_t v) {
    return v > INT16_MAX ? int16_t(INT16_MAX) : v < INT16_MIN ? int16_t(INT16_MIN) : int16_t(v);
}
constexpr int32_t sat32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

constexpr int16_t add16(int16_t a, int16_t b) { return sat16(int32_t(a) + b); }
constexpr int16_t sub16(int16_t a, int16_t b) { return sat16(int32_t(a) - b); }
// -(-32768) does not fit: it sticks at 32767.
constexpr int16_t neg16(int16_t a) { return a == INT16_MIN ? int16_t(INT16_MAX) : int16_t(-a); }

// Q15 product: (a * b) >> 15; only -32768 * -32768 saturates.
constexpr int16_t mult16(int16_t a, int16_t b) { return sat16((int32_t(a) * b) >> 15); }

// Shifts of a 16-bit value. The left shift saturates; a negative count shifts the other way.
constexpr int16_t shr16(int16_t a, int n);
constexpr int16_t shl16(int16_t a, int n) {
    if (n < 0) return shr16(a, -n);
    if (n > 15) return a == 0 ? int16_t(0) : a > 0 ? int16_t(INT16_MAX) : int16_t(INT16_MIN);
    return sat16(int64_t(a) * (int64_t(1) << n));
}
constexpr int16_t shr16(int16_t a, int n) {
    if (n < 0) return shl16(a, -n);
    if (n > 15) return a < 0 ? int16_t(-1) : int16_t(0);
    return int16_t(a >> n);
}

constexpr int32_t add32(int32_t a, int32_t b) { return sat32(int64_t(a) + b); }
constexpr int32_t sub32(int32_t a, int32_t b) { return sat32(int64_t(a) - b); }

// 2 * a * b; only -32768 * -32768 saturates.
constexpr int32_t mult32(int16_t a, int16_t b) { return sat32(2 * int64_t(a) * b); }
// acc + 2 * a * b, the product saturated first and then the sum.
constexpr int32_t mac32(int32_t acc, int16_t a, int16_t b) { return add32(acc, mult32(a, b)); }

constexpr int32_t shl32(int32_t a, int n) {
    if (n <= 0) return n <= -31 ? (a < 0 ? -1 : 0) : a >> -n;
    if (n > 31) return a == 0 ? 0 : a > 0 ? INT32_MAX : INT32_MIN;
    return sat32(int64_t(a) * (int64_t(1) << n));
}

// The high half of a 32-bit value rounded at bit 15 (the sum saturates before the high half is taken).
constexpr int16_t round16(int32_t a) { return int16_t(add32(a, 0x8000) >> 16); }

}  // namespace vl::sat
