#pragma once
// From MLT coefficients to time-domain samples: the inverse DCT-IV (sum/difference butterflies,
// 10-point cores, rotations, the output bias of short frames), the magnitude shift and the windowed
// overlap-add with the previous frame.
//
// Every stage reads `n` values and writes `n` values, n being the frame length (320 or 640).

#include <cstdint>
#include <span>

#include "sound/siren_tables.hpp"

namespace vl::siren {

// Number of butterfly stages, and of rotation stages: 5 for 320, 6 for 640.
constexpr int transform_stages(int n) { return n == 320 ? 5 : 6; }

// Butterfly stage `stage` (0 first). Stage 0 adds the packed dither bits of the frame length.
void butterflies(const Tables& t, int n, int stage, std::span<const int16_t> in, std::span<int16_t> out);

// The 10-point transform of each block of 10.
void cores(const Tables& t, int n, std::span<const int16_t> in, std::span<int16_t> out);

// Rotation stage `stage` (0 first: the smallest sets, of 20 values).
void rotations(const Tables& t, int n, int stage, std::span<const int16_t> in, std::span<int16_t> out);

// The whole transform; `out` may not alias `coefs`.
void inverse_dct(const Tables& t, int n, std::span<const int16_t> coefs, std::span<int16_t> out);

// A positive shift is an arithmetic right shift; a negative one a left shift keeping the low 16 bits.
void apply_shift(std::span<int16_t> samples, int shift);

// Windows the new half frame against the saved one into n samples and saves the new second half.
// `fresh` holds n values, `old` n / 2.
void overlap_add(const Tables& t, int n, std::span<const int16_t> fresh, std::span<int16_t> old,
                 std::span<int16_t> out);

}  // namespace vl::siren
