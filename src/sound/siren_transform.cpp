/*
 * Turns a frame of coefficients into samples with a fast inverse cosine transform in 16-bit
 * arithmetic. inverse_dct runs butterfly stages that split the frame into ever smaller sets, then
 * 10-point cores, then rotation stages that join the sets again; apply_shift and overlap_add
 * finish the frame. TransformTables::read must come first: it also derives signed weights from the
 * rotation pairs and decides between the exact and the plain rotation. Where SSE2 is present,
 * eight values go at a time and scalar loops take the remainder with the same arithmetic.
 */
#include "sound/siren_transform.hpp"

#include <algorithm>

#include "common/saturating.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VL_SIREN_SSE2 1
#else
#define VL_SIREN_SSE2 0
#endif

namespace vl::siren {

using namespace vl::sat;

namespace {

constexpr int core_size = 10;

// round(L_shl(L_mac(L_mac(0, c1, x1), c2, x2), 1)), each step saturating at 32 bits.
inline int16_t rotate_exact(int16_t c1, int16_t x1, int16_t c2, int16_t x2) {
    // The doubled products and the final shift make 16384 a weight of one: 16384 x 1000 doubles to
    // 32768000, shifts to 65536000 and rounds to 1000.
    return round16(shl32(mac32(mult32(c1, x1), c2, x2), 1));
}

// Each pass takes two values from either half of a set and writes two outputs at the front and two
// at the back, until the ends meet. The signs differ between even and odd places, so a pass
// handles one of each; this needs a span divisible by 4, which 20 and its doublings are.
void rotate_sets_exact(int sets, int span, const int16_t* first_pair, const int16_t* in, int16_t* out) {
    for (int set = 0; set < sets; ++set) {
        const int16_t* in_low = in + set * span;
        const int16_t* in_high = in_low + span / 2;
        int16_t* out_low = out + set * span;
        int16_t* out_high = out_low + span;
        const int16_t* pair = first_pair;
        while (out_low < out_high) {
            const int16_t low_even = *in_low++, low_odd = *in_low++;
            const int16_t high_even = *in_high++, high_odd = *in_high++;
            const int16_t cos_even = pair[0], msin_even = pair[1], cos_odd = pair[2], msin_odd = pair[3];
            pair += 4;
            *out_low++ = rotate_exact(cos_even, low_even, neg16(msin_even), high_even);
            *--out_high = rotate_exact(msin_even, low_even, cos_even, high_even);
            *out_low++ = rotate_exact(cos_odd, low_odd, msin_odd, high_odd);
            *--out_high = rotate_exact(msin_odd, low_odd, neg16(cos_odd), high_odd);
        }
    }
}

// With no weight of -32768 no product saturates and the plain sum fits in 32 bits; every later
// saturation of the exact chain then lands on the limit that clamping the rounded quotient gives,
// so round(L_shl(L_mac(L_mac(0, a, x), b, y), 1)) is sat16((a x + b y + 0x2000) >> 14).
inline int16_t rotate_plain(int16_t a, int16_t x, int16_t b, int16_t y) {
    // The largest sum, 2 x 32767 x 32768 + 0x2000 = 2147426304, still fits in 32 bits.
    return sat16((int32_t(a) * x + int32_t(b) * y + 0x2000) >> 14);
}

#if VL_SIREN_SSE2
// The saturating 16-bit adds, the paired multiply-adds and the saturating packs of SSE2 are the
// operators above, eight values at a time.
inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Unaligned forms are needed, since sets of 20 values and the backward writes start anywhere.
inline void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Reverses the 32-bit pairs, then swaps inside each pair: 0 1 2 3 4 5 6 7 becomes 6 7 4 5 2 3 0 1,
// then 7 6 5 4 3 2 1 0.
inline __m128i reverse8(__m128i v) {
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

// Sixteen values as eight (even, odd) pairs: the evens and the odds.
inline void split_pairs(const int16_t* p, __m128i& even, __m128i& odd) {
    const __m128i v0 = load8(p), v1 = load8(p + 8);
    // The even value is the low half of its 32-bit lane, so it is shifted up and back down to
    // extend its sign; the packs then have nothing to clip.
    even = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
    odd = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
}

// Doubling a value into both halves of a lane and shifting right by 16 leaves it sign-extended.
inline __m128i widen_low(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i widen_high(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// (a + b) >> 1 and (a - b) >> 1 in 32 bits; the results always fit in 16.
inline __m128i half_sum(__m128i a, __m128i b) {
    // Summing in 16 bits would lose the top before the halving: 30000 + 20000 must give 25000.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(widen_low(a), widen_low(b)), 1),
                           _mm_srai_epi32(_mm_add_epi32(widen_high(a), widen_high(b)), 1));
}
inline __m128i half_difference(__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(widen_low(a), widen_low(b)), 1),
                           _mm_srai_epi32(_mm_sub_epi32(widen_high(a), widen_high(b)), 1));
}

// Eight outputs (x_j w_2j + y_j w_2j+1 + 0x2000) >> 14, saturated.
inline __m128i rotate8(__m128i x, __m128i y, const int16_t* w) {
    const __m128i round = _mm_set1_epi32(0x2000);
    // Interleaving gives x0 y0 x1 y1 and so on, so each multiply-add forms one output's two
    // products. It could wrap only with both weights at -32768, which the plain path never has.
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, y), load8(w)), round), 14);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, y), load8(w + 8)), round), 14);
    return _mm_packs_epi32(lo, hi);
}
#endif

// One set of butterflies over `half` pairs: first outputs forward from `out`, second outputs
// backward from the set's end. The first stage passes its dither bits.
void butterfly_set(const int16_t* src, int half, const int16_t* d1, const int16_t* d2, int16_t* out) {
    // Pair j lands at j and at 2 x half - 1 - j: with half = 10, inputs 6 and 7 go to outputs 3
    // and 16. Outputs thus overtake unread inputs, so `src` and `out` must not overlap.
    int16_t* back = out + 2 * half - 1;
    int j = 0;
#if VL_SIREN_SSE2
    const __m128i zero = _mm_setzero_si128();
    // The smallest sets have 10 pairs: eight go here and two to the scalar loop.
    for (; j + 8 <= half; j += 8) {
        __m128i a, b, first, second;
        split_pairs(src + 2 * j, a, b);
        if (d1) {
            // Only the first stage halves, and the dither bit decides how an odd sum rounds: 5 + 2
            // gives 3 without it and 4 with it.
            first = half_sum(_mm_adds_epi16(a, load8(d1 + j)), b);
            second = half_difference(_mm_adds_epi16(a, load8(d2 + j)), b);
        } else {
            first = _mm_adds_epi16(a, b);
            second = _mm_adds_epi16(a, _mm_subs_epi16(zero, b));  // 0 - (-32768) sticks at 32767
        }
        store8(out + j, first);
        // Second output j belongs at back - j, so eight of them fill back - j - 7 to back - j in
        // reverse.
        store8(back - j - 7, reverse8(second));
    }
#endif
    for (; j < half; ++j) {
        const int16_t a = src[2 * j], b = src[2 * j + 1];
        if (d1) {
            out[j] = int16_t((int32_t(add16(a, d1[j])) + b) >> 1);
            back[-j] = int16_t((int32_t(add16(a, d2[j])) - b) >> 1);
        } else {
            out[j] = add16(a, b);
            back[-j] = add16(a, neg16(b));
        }
    }
}

// Computes what rotate_sets_exact does, with the alternating signs already folded into the weights
// so that one formula serves every place. Valid only when the pairs hold no -32768.
void rotate_sets_plain(const TransformTables& tt, int stage, int sets, int span, const int16_t* in, int16_t* out) {
    // pair_start counts pairs and each pair has two weights: stage 1 starts at pair 10, weight 20.
    const size_t first = 2 * size_t(tt.pair_start[size_t(stage)]);
    const int16_t* low_w = tt.low_weights.data() + first;
    const int16_t* high_w = tt.high_weights.data() + first;
    const int half = span / 2;
    for (int set = 0; set < sets; ++set) {
        const int16_t* low = in + set * span;
        const int16_t* high = low + half;
        int16_t* dst = out + set * span;
        int16_t* back = dst + span - 1;
        int j = 0;
#if VL_SIREN_SSE2
        for (; j + 8 <= half; j += 8) {
            const __m128i x = load8(low + j), y = load8(high + j);
            store8(dst + j, rotate8(x, y, low_w + 2 * j));
            store8(back - j - 7, reverse8(rotate8(x, y, high_w + 2 * j)));
        }
#endif
        for (; j < half; ++j) {
            dst[j] = rotate_plain(low_w[2 * j], low[j], low_w[2 * j + 1], high[j]);
            back[-j] = rotate_plain(high_w[2 * j], low[j], high_w[2 * j + 1], high[j]);
        }
    }
}

}  // namespace

// Cannot fail: a table or pointer outside the image reads as 0, and any length but 320 is taken as
// 640.
TransformTables TransformTables::read(const Tables& t, int n) {
    TransformTables tt;
    tt.n = n == 320 ? 320 : 640;
    const uint32_t dither = tt.n == 320 ? addr::dither_320 : addr::dither_640;
    // Packed two bits per butterfly, bit 31 of each word first.
    for (int j = 0; j < tt.n / 2; ++j) {
        // Butterfly 17 uses word 1 with shift 28: bit 29 for its first output, bit 28 for its
        // second.
        const uint32_t word = t.u32(dither + uint32_t(j / 16) * 4u);
        const int shift = 30 - 2 * (j % 16);
        tt.dither1[size_t(j)] = int16_t((word >> (shift + 1)) & 1);
        tt.dither2[size_t(j)] = int16_t((word >> shift) & 1);
    }
    for (int i = 0; i < core_size * core_size; ++i) tt.core[size_t(i)] = t.i16(addr::core + uint32_t(i) * 2u);
    int pair = 0;
    for (int stage = 0; stage < transform_stages(tt.n); ++stage) {
        tt.pair_start[size_t(stage)] = pair;
        const uint32_t table = t.u32(addr::rotation_tables + uint32_t(stage) * 4u);
        // Stages take 10, 20, 40 pairs and so on, stored one after another in `pairs`.
        const int count = (20 << stage) / 2;  // a set of span s uses s / 2 pairs
        for (int j = 0; j < 2 * count; ++j) tt.pairs[size_t(2 * pair + j)] = t.i16(table + uint32_t(j) * 2u);
        pair += count;
    }
    // -32768 has no 16-bit negation and its products can saturate, so a single one sends every
    // rotation through the exact chain.
    tt.pairs_hold_min = std::find(tt.pairs.begin(), tt.pairs.end(), INT16_MIN) != tt.pairs.end();
    // Low outputs get (c, -ms) on even places and (c, ms) on odd ones; high outputs get (ms, c)
    // and (ms, -c), matching rotate_sets_exact.
    for (int j = 0; j < pair; ++j) {
        const int16_t c = tt.pairs[size_t(2 * j)], ms = tt.pairs[size_t(2 * j + 1)];
        const bool even = j % 2 == 0;  // every stage has an even number of pairs
        tt.low_weights[size_t(2 * j)] = c;
        tt.low_weights[size_t(2 * j + 1)] = even ? neg16(ms) : ms;
        tt.high_weights[size_t(2 * j)] = ms;
        tt.high_weights[size_t(2 * j + 1)] = even ? c : neg16(c);
    }
    if (tt.n == 320)
        for (int i = 0; i < 320; ++i) tt.bias[size_t(i)] = t.i16(addr::bias_320 + uint32_t(i) * 2u);
    const uint32_t window = tt.n == 320 ? addr::window_320 : addr::window_640;
    for (int i = 0; i < tt.n; ++i) tt.window[size_t(i)] = t.i16(window + uint32_t(i) * 2u);
    return tt;
}

// Stage s works on 2^s separate sets of n >> s values, such as 4 sets of 80 at stage 2 of a 320
// frame.
void butterflies(const TransformTables& tt, int stage, std::span<const int16_t> in, std::span<int16_t> out) {
    const int span = tt.n >> stage;
    const int16_t* d1 = stage == 0 ? tt.dither1.data() : nullptr;
    const int16_t* d2 = stage == 0 ? tt.dither2.data() : nullptr;
    for (int set = 0; set < (1 << stage); ++set)
        butterfly_set(in.data() + set * span, span / 2, d1, d2, out.data() + set * span);
}

void cores(const TransformTables& tt, std::span<const int16_t> in, std::span<int16_t> out) {
    // Block by block the sums run over 10 values; laid out input by input they run over every
    // block at once, which the vector units take in wide strides.
    const int blocks = tt.n / core_size;
    std::array<int16_t, 640> x;  // x[i * blocks + b] = input i of block b
    for (int b = 0; b < blocks; ++b)
        for (int i = 0; i < core_size; ++i) x[size_t(i * blocks + b)] = in[size_t(b * core_size + i)];
    // One sum per block: 32 blocks for 320 samples, 64 for 640.
    std::array<uint32_t, 64> sum;
    for (int k = 0; k < core_size; ++k) {
        sum.fill(0);
        for (int i = 0; i < core_size; ++i) {
            // Plain 32-bit accumulation, wrapping like the game's own code.
            const int32_t weight = tt.core[size_t(i * core_size + k)];
            const int16_t* row = x.data() + i * blocks;
            // A single product fits in 32 bits but ten may not; adding as unsigned keeps the wrap
            // well defined.
            for (int b = 0; b < blocks; ++b) sum[size_t(b)] += uint32_t(row[b] * weight);
        }
        // Divides by 32768 with rounding: 49152 gives 3, then 4, then 2. The quotient can reach
        // about 65536, hence the clamp.
        for (int b = 0; b < blocks; ++b) out[size_t(b * core_size + k)] = sat16(((int32_t(sum[size_t(b)]) >> 14) + 1) >> 1);
    }
}

void rotations(const TransformTables& tt, int stage, std::span<const int16_t> in, std::span<int16_t> out) {
    // The sets run opposite to the butterflies: stage 0 joins the smallest ones and the last stage
    // spans the whole frame.
    const int s = transform_stages(tt.n) - 1 - stage;
    if (tt.pairs_hold_min)
        rotate_sets_exact(1 << s, tt.n >> s, tt.pairs.data() + 2 * tt.pair_start[size_t(stage)], in.data(), out.data());
    else
        rotate_sets_plain(tt, stage, 1 << s, tt.n >> s, in.data(), out.data());
}

void inverse_dct(const TransformTables& tt, std::span<const int16_t> coefs, std::span<int16_t> out) {
    const size_t n = size_t(tt.n);
    std::array<int16_t, 640> a, b;
    // No stage can work in place, so two buffers swap roles after each one and `cur` holds the
    // newest result.
    std::span<int16_t> cur(a.data(), n), next(b.data(), n);
    const int stages = transform_stages(tt.n);
    butterflies(tt, 0, coefs, cur);
    for (int s = 1; s < stages; ++s) {
        butterflies(tt, s, cur, next);
        std::swap(cur, next);
    }
    cores(tt, cur, next);
    std::swap(cur, next);
    for (int s = 0; s < stages; ++s) {
        const bool last = s == stages - 1;
        // The last stage writes straight to `out`, which saves a copy; the swap after it no longer
        // matters.
        rotations(tt, s, cur, last ? out : next);
        std::swap(cur, next);
    }
    if (tt.n == 320)
        for (size_t i = 0; i < n; ++i) out[i] = add16(out[i], tt.bias[i]);
}

void apply_shift(std::span<int16_t> samples, int shift) {
    if (shift > 0) {
        for (int16_t& v : samples) v = shr16(v, shift);
    } else if (shift < 0) {
        const int left = -shift;
        // Left shifts keep the low 16 bits and do not saturate: 20000 shifted by one becomes
        // -25536. The test for 16 keeps the shift count within the type for large values.
        for (int16_t& v : samples) v = left >= 16 ? int16_t(0) : int16_t(uint32_t(uint16_t(v)) << left);
    }
}

void overlap_add(const TransformTables& tt, std::span<const int16_t> fresh, std::span<int16_t> old,
                 std::span<int16_t> out) {
    const int n = tt.n, h = n / 2;
    const auto w = [&](int i) { return int64_t(tt.window[size_t(i)]); };
    // Divides by 8192 with rounding, so a weight of 8192 passes a sample unchanged. The sum is
    // 64-bit because two full-scale products can exceed 32 bits.
    const auto q = [](int64_t p) { return sat16(((p >> 12) + 1) >> 1); };
    for (int i = 0; i < h; ++i) {
        // The first half of `fresh` serves both output halves, backward here and forward below,
        // while `old` runs the other way. For n = 320, out[0] mixes fresh[159] with old[0], and
        // out[160] mixes fresh[0] with old[159].
        out[size_t(i)] = q(w(i) * fresh[size_t(h - 1 - i)] + w(n - 1 - i) * old[size_t(i)]);
        out[size_t(h + i)] = q(w(h + i) * fresh[size_t(i)] - w(h - 1 - i) * old[size_t(h - 1 - i)]);
    }
    // Must wait until the loop above is done, since that reads `old` from both ends. The second
    // half of `fresh` has no part in this frame's output and is kept for the next.
    for (int i = 0; i < h; ++i) old[size_t(i)] = fresh[size_t(h + i)];
}

}  // namespace vl::siren
