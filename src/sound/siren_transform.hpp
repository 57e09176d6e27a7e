#pragma once
// From MLT coefficients to time-domain samples: the inverse DCT-IV (sum/difference butterflies,
// 10-point cores, rotations, the output bias of short frames), the magnitude shift and the windowed
// overlap-add with the previous frame.
//
// Every stage reads `n` values and writes `n` values, n being the frame length (320 or 640).

#include <array>
#include <cstdint>
#include <span>

#include "sound/siren_tables.hpp"

namespace vl::siren {

// Number of butterfly stages, and of rotation stages: 5 for 320, 6 for 640.
constexpr int transform_stages(int n) { return n == 320 ? 5 : 6; }

// The transform's tables for one frame length, read out of the image once: they sit at fixed
// addresses (or behind fixed pointers), and the per-sample loops then index plain arrays.
struct TransformTables {
    int n = 640;
    std::array<int16_t, 320> dither1{}, dither2{};  // first-stage dither bits, per butterfly
    std::array<int16_t, 100> core{};           // [i][k] at 10i + k
    std::array<int16_t, 2 * 630> pairs{};      // (cosine, minus sine) per pair, stage after stage
    std::array<int, 6> pair_start{};           // first pair of each rotation stage
    bool pairs_hold_min = false;               // some cosine or minus sine is -32768
    // The pairs as weights of output j of a set, in (weight of low in, weight of high in) pairs:
    // low in is the set's j-th value, high in its (span / 2 + j)-th; the low output goes to
    // position j, the high output to span - 1 - j.
    std::array<int16_t, 2 * 630> low_weights{}, high_weights{};
    std::array<int16_t, 320> bias{};           // zero for 640-sample frames
    std::array<int16_t, 640> window{};

    // 320 reads the short frames' tables; anything else those of 640-sample frames.
    static TransformTables read(const Tables& t, int n);
};

// Butterfly stage `stage` (0 first). Stage 0 adds the packed dither bits.
void butterflies(const TransformTables& tt, int stage, std::span<const int16_t> in, std::span<int16_t> out);

// The 10-point transform of each block of 10.
void cores(const TransformTables& tt, std::span<const int16_t> in, std::span<int16_t> out);

// Rotation stage `stage` (0 first: the smallest sets, of 20 values).
void rotations(const TransformTables& tt, int stage, std::span<const int16_t> in, std::span<int16_t> out);

// The whole transform, bias included; `out` may not alias `coefs`.
void inverse_dct(const TransformTables& tt, std::span<const int16_t> coefs, std::span<int16_t> out);

// A positive shift is an arithmetic right shift; a negative one a left shift keeping the low 16 bits.
void apply_shift(std::span<int16_t> samples, int shift);

// Windows the new half frame against the saved one into n samples and saves the new second half.
// `fresh` holds n values, `old` n / 2.
void overlap_add(const TransformTables& tt, std::span<const int16_t> fresh, std::span<int16_t> old,
                 std::span<int16_t> out);

}  // namespace vl::siren
