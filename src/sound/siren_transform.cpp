#include "sound/siren_transform.hpp"

#include <array>

#include "common/saturating.hpp"

namespace vl::siren {

using namespace vl::sat;

namespace {

constexpr int core_size = 10;

}  // namespace

void butterflies(const Tables& t, int n, int stage, std::span<const int16_t> in, std::span<int16_t> out) {
    const int span = n >> stage;
    const int sets = 1 << stage;
    const uint32_t dither = n == 320 ? addr::dither_320 : addr::dither_640;
    uint32_t word = 0;
    int bit = 0;  // dither bits taken so far
    const int16_t* src = in.data();
    for (int set = 0; set < sets; ++set) {
        int16_t* low = out.data() + set * span;
        int16_t* high = low + span;
        while (low < high) {
            const int16_t a = *src++;
            const int16_t b = *src++;
            if (stage == 0) {
                int d[2];
                for (int& v : d) {
                    if ((bit & 31) == 0) word = t.u32(dither + uint32_t(bit >> 5) * 4u);
                    v = int((word >> (31 - (bit & 31))) & 1);
                    ++bit;
                }
                *low++ = int16_t((int32_t(add16(a, int16_t(d[0]))) + b) >> 1);
                *--high = int16_t((int32_t(add16(a, int16_t(d[1]))) - b) >> 1);
            } else {
                *low++ = add16(a, b);
                *--high = add16(a, neg16(b));
            }
        }
    }
}

void cores(const Tables& t, int n, std::span<const int16_t> in, std::span<int16_t> out) {
    std::array<int16_t, core_size * core_size> core;
    for (int i = 0; i < core_size * core_size; ++i) core[size_t(i)] = t.i16(addr::core + uint32_t(i) * 2u);
    for (int block = 0; block < n; block += core_size) {
        for (int k = 0; k < core_size; ++k) {
            // Plain 32-bit accumulation, wrapping like the game's own code.
            uint32_t sum = 0;
            for (int i = 0; i < core_size; ++i)
                sum += uint32_t(int32_t(in[size_t(block + i)]) * core[size_t(i * core_size + k)]);
            out[size_t(block + k)] = sat16(((int32_t(sum) >> 14) + 1) >> 1);
        }
    }
}

void rotations(const Tables& t, int n, int stage, std::span<const int16_t> in, std::span<int16_t> out) {
    const int s = transform_stages(n) - 1 - stage;
    const int span = n >> s;
    const int sets = 1 << s;
    const uint32_t pairs = t.u32(addr::rotation_tables + uint32_t(stage) * 4u);
    for (int set = 0; set < sets; ++set) {
        const int16_t* in_low = in.data() + set * span;
        const int16_t* in_high = in_low + span / 2;
        int16_t* out_low = out.data() + set * span;
        int16_t* out_high = out_low + span;
        uint32_t pair = pairs;
        while (out_low < out_high) {
            const int16_t low_even = *in_low++, low_odd = *in_low++;
            const int16_t high_even = *in_high++, high_odd = *in_high++;
            const int16_t cos_even = t.i16(pair), msin_even = t.i16(pair + 2);
            const int16_t cos_odd = t.i16(pair + 4), msin_odd = t.i16(pair + 6);
            pair += 8;
            const auto rotate = [](int16_t c1, int16_t x1, int16_t c2, int16_t x2) {
                return round16(shl32(mac32(mac32(0, c1, x1), c2, x2), 1));
            };
            *out_low++ = rotate(cos_even, low_even, neg16(msin_even), high_even);
            *--out_high = rotate(msin_even, low_even, cos_even, high_even);
            *out_low++ = rotate(cos_odd, low_odd, msin_odd, high_odd);
            *--out_high = rotate(msin_odd, low_odd, neg16(cos_odd), high_odd);
        }
    }
}

void inverse_dct(const Tables& t, int n, std::span<const int16_t> coefs, std::span<int16_t> out) {
    std::array<int16_t, 640> a, b;
    std::span<int16_t> cur(a.data(), size_t(n)), next(b.data(), size_t(n));
    const int stages = transform_stages(n);
    butterflies(t, n, 0, coefs, cur);
    for (int s = 1; s < stages; ++s) {
        butterflies(t, n, s, cur, next);
        std::swap(cur, next);
    }
    cores(t, n, cur, next);
    std::swap(cur, next);
    for (int s = 0; s < stages; ++s) {
        const bool last = s == stages - 1;
        rotations(t, n, s, cur, last ? out : next);
        std::swap(cur, next);
    }
    if (n == 320)
        for (int i = 0; i < n; ++i)
            out[size_t(i)] = add16(out[size_t(i)], t.i16(addr::bias_320 + uint32_t(i) * 2u));
}

void apply_shift(std::span<int16_t> samples, int shift) {
    if (shift > 0) {
        for (int16_t& v : samples) v = shr16(v, shift);
    } else if (shift < 0) {
        const int left = -shift;
        for (int16_t& v : samples) v = left >= 16 ? int16_t(0) : int16_t(uint32_t(uint16_t(v)) << left);
    }
}

void overlap_add(const Tables& t, int n, std::span<const int16_t> fresh, std::span<int16_t> old,
                 std::span<int16_t> out) {
    const int h = n / 2;
    const uint32_t window = n == 320 ? addr::window_320 : addr::window_640;
    const auto w = [&](int i) { return int64_t(t.i16(window + uint32_t(i) * 2u)); };
    const auto q = [](int64_t p) { return sat16(((p >> 12) + 1) >> 1); };
    for (int i = 0; i < h; ++i) {
        out[size_t(i)] = q(w(i) * fresh[size_t(h - 1 - i)] + w(n - 1 - i) * old[size_t(i)]);
        out[size_t(h + i)] = q(w(h + i) * fresh[size_t(i)] - w(h - 1 - i) * old[size_t(h - 1 - i)]);
    }
    for (int i = 0; i < h; ++i) old[size_t(i)] = fresh[size_t(h + i)];
}

}  // namespace vl::siren
