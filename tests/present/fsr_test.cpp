/*
 * Checks the texture upscaler stage by stage and as a whole chain, on images small enough to work
 * out by hand. Coordinates pass through `wrap`, colours are spread under transparent texels by
 * `fill_transparent`, and `fsr` then runs `smooth` (when denoising is on), `easu` to enlarge and
 * `rcas` to sharpen. The chain tests demand exact float equality with the stages called in that
 * order, so the combined path may not round differently. `upscale_plane` and `resample_rgb555` are
 * checked on RGB555 output words, where bit 15 carries opacity, and `quantise` on the rounding
 * they rest on.
 */
#include "present/fsr.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vl::texcache {
namespace {

Image constant(uint32_t w, uint32_t h, Rgba c) {
    Image img(w, h);
    for (auto& p : img.pixels) p = c;
    return img;
}

// Alpha is ignored on purpose, since filled texels get a colour but keep alpha 0. The test
// therefore needs seed colours other than black.
bool coloured(const Rgba& p) { return p[0] != 0 || p[1] != 0 || p[2] != 0; }

TEST(Wrap, RepeatMirrorAndClamp) {
    struct Case {
        int32_t i, n;
        bool repeat, mirror;
        int32_t expect;
    };
    // With repeat and mirror the period is 2n: -17 modulo 16 is 15, which reflects to 15 - 15 = 0,
    // and 23 modulo 16 is 7. Repeat alone has period n, so 17 gives 1. Mirror without repeat has
    // no effect and 9 clamps to 7. The two extreme values catch a negation or an addition that
    // overflows 32 bits.
    for (const Case& c : {Case{-1, 8, true, true, 0}, Case{8, 8, true, true, 7}, Case{-1, 8, true, false, 7},
                          Case{9, 8, false, true, 7}, Case{-9, 8, false, false, 0}, Case{17, 8, true, false, 1},
                          Case{-17, 8, true, true, 0}, Case{23, 8, true, true, 7}, Case{INT32_MIN, 8, true, true, 0},
                          Case{INT32_MAX, 8, true, false, 7}}) {
        EXPECT_EQ(wrap(c.i, c.n, c.repeat, c.mirror), c.expect) << c.i << " " << c.repeat << c.mirror;
    }
    // Bits 16 and 17 are repeat for S and T, bits 18 and 19 mirror for S and T. Setting one of
    // each on different axes shows a swap of either pair.
    const Wrap w = Wrap::of_param(1u << 16 | 1u << 19);
    EXPECT_TRUE(w.repeat_s);
    EXPECT_FALSE(w.repeat_t);
    EXPECT_FALSE(w.mirror_s);
    EXPECT_TRUE(w.mirror_t);
}

TEST(FillTransparent, LeavesAFullyTransparentImageAlone) {
    // With no opaque texel there is nothing to spread from, so even the colours hidden under alpha
    // 0 must stay as they were. The empty image checks that no size of zero is used as a divisor
    // or an index.
    Image img = constant(6, 4, Rgba{0.25f, 0.5f, 0.75f, 0});
    const Image before = img;
    img.fill_transparent(Wrap{});
    EXPECT_EQ(img.pixels, before.pixels);
    Image empty;
    empty.fill_transparent(Wrap{});
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(FillTransparent, SpreadsEightTexelsAndWrapsWhenRepeating) {
    struct Case {
        uint32_t x, y;
        bool repeat;
        int expect;
    };
    // Eight steps in every direction cover a square of 2 x 8 + 1 = 17 texels a side. In a corner
    // without repeat only the quarter with 9 a side remains; with repeat the rest comes in over
    // the opposite edges, giving 17 x 17 again.
    for (const Case& c : {Case{16, 16, false, 17 * 17}, Case{0, 0, true, 17 * 17}, Case{0, 0, false, 9 * 9}}) {
        SCOPED_TRACE(c.repeat);
        Image img(32, 32);
        img.at(c.x, c.y) = Rgba{1, 0.5f, 0.25f, 1};
        // The first and third members are the repeats of the two axes, so both wrap together.
        img.fill_transparent(Wrap{c.repeat, false, c.repeat, false});
        int count = 0;
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                const Rgba& p = img.at(x, y);
                if (!coloured(p)) continue;
                ++count;
                // The colour is compared exactly: the mean of equal values is that value, and 1,
                // 0.5 and 0.25 have exact float forms. Alpha must stay 0 on each filled texel, or
                // the fill would change the outline.
                EXPECT_EQ(p, (x == c.x && y == c.y ? Rgba{1, 0.5f, 0.25f, 1} : Rgba{1, 0.5f, 0.25f, 0}));
                // Distance is measured the short way round the 32-texel image, so 31 is one step
                // from 0.
                const int dx = std::min(std::abs(int(x) - int(c.x)), 32 - std::abs(int(x) - int(c.x)));
                const int dy = std::min(std::abs(int(y) - int(c.y)), 32 - std::abs(int(y) - int(c.y)));
                EXPECT_LE(std::max(dx, dy), 8);
            }
        EXPECT_EQ(count, c.expect);
        if (c.repeat && c.x == 0) {
            EXPECT_TRUE(coloured(img.at(31, 31)));  // across both edges
        }
    }
}

TEST(FillTransparent, TakesTheMeanOfKnownNeighboursAtThePassStart) {
    Image img(3, 1);
    img.at(0, 0) = Rgba{1, 0, 0, 1};
    // Alpha 0.5 does not weaken the blue side: a texel counts in full as soon as it is not
    // transparent, so the mean is an even 0.5 and 0.5.
    img.at(2, 0) = Rgba{0, 0, 1, 0.5f};
    img.fill_transparent(Wrap{});
    EXPECT_EQ(img.at(1, 0), (Rgba{0.5f, 0, 0.5f, 0}));
    // Red ? ? ? Blue: the middle texel is not coloured in the first pass (its neighbours are coloured only
    // during that pass), so the second pass gives it the mean of both sides, not red alone.
    Image row(5, 1);
    row.at(0, 0) = Rgba{1, 0, 0, 1};
    row.at(4, 0) = Rgba{0, 0, 1, 1};
    row.fill_transparent(Wrap{});
    EXPECT_EQ(row.at(1, 0), (Rgba{1, 0, 0, 0}));
    EXPECT_EQ(row.at(2, 0), (Rgba{0.5f, 0, 0.5f, 0}));
    EXPECT_EQ(row.at(3, 0), (Rgba{0, 0, 1, 0}));
}

TEST(Smooth, KeepsConstantImagesAndAlphaAndPullsNoiseIn) {
    const Image flat = constant(7, 5, Rgba{0.3f, 0.6f, 0.9f, 0.4f});
    const Image s = smooth(flat, Wrap{true, false, true, false}, 1.0f);
    for (const auto& p : s.pixels) {
        EXPECT_NEAR(p[0], 0.3f, 1e-6);
        EXPECT_NEAR(p[1], 0.6f, 1e-6);
        EXPECT_NEAR(p[2], 0.9f, 1e-6);
        EXPECT_EQ(p[3], 0.4f);
    }
    // A slightly brighter texel is pulled towards its neighbours; a hard edge is kept.
    Image noisy = constant(9, 9, Rgba{0.5f, 0.5f, 0.5f, 1});
    // The 0.05 bump is noise to the filter and must shrink, while the step of 0.5 at column 8 is
    // an edge and must survive almost untouched. The bump lies four columns from the edge, so the
    // white does not disturb its result.
    noisy.at(4, 4) = Rgba{0.55f, 0.55f, 0.55f, 1};
    for (uint32_t y = 0; y < 9; ++y) noisy.at(8, y) = Rgba{1, 1, 1, 1};
    const Image out = smooth(noisy, Wrap{}, 1.0f);
    EXPECT_LT(out.at(4, 4)[0], 0.54f);
    EXPECT_GT(out.at(4, 4)[0], 0.5f);
    EXPECT_GT(out.at(8, 4)[0], 0.999f);
}

TEST(Fsr, DenoiseZeroSkipsTheSmoothingAndAnyPositiveValueDoesNot) {
    Image img(8, 8);
    // Red varies in steps of 0.01, small enough for the smoothing to act on. On a flat image both
    // branches would give the same picture and the inequality below could not hold.
    for (uint32_t i = 0; i < 64; ++i) img.pixels[i] = Rgba{float(i % 5) * 0.01f + 0.4f, 0.5f, 0.5f, 1};
    const uint32_t param = 1u << 16 | 1u << 17;
    const Wrap w = Wrap::of_param(param);
    const Image plain = rcas(easu(img, 4, w), w, 1.0f);
    const Image a = fsr(img, param, 1.0f, 0.0f);
    ASSERT_EQ(a.width, 32u);
    ASSERT_EQ(a.height, 32u);
    EXPECT_EQ(a.pixels, plain.pixels);
    // Even 0.001 must run the stage. A threshold above zero in `fsr` would make this equal to the
    // plain chain.
    const Image b = fsr(img, param, 1.0f, 0.001f);
    EXPECT_NE(b.pixels, plain.pixels);
    EXPECT_EQ(b.pixels, rcas(easu(smooth(img, w, 0.001f), 4, w), w, 1.0f).pixels);
}

TEST(Fsr, TheChainEqualsItsStagesForEveryWrapAndSize) {
    // Several bands of rows, a width that is no multiple of four, and every wrap of the T axis.
    Image img(5, 37);
    for (uint32_t y = 0; y < 37; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            img.at(x, y) = Rgba{float((x * 7 + y * 3) % 11) / 10.0f, float(y % 4) / 3.0f, x == 2 ? 1.0f : 0.1f, 1};
    // In order: clamp on both axes, repeat T, mirrored repeat T, mirrored repeat S, and all four
    // bits. The T axis matters most to a chain that works in bands of rows, because the first and
    // last bands then need rows from the far end.
    for (uint32_t flags : {0u, 1u << 17, 1u << 17 | 1u << 19, 1u << 16 | 1u << 18, 0xFu << 16}) {
        SCOPED_TRACE(flags);
        const Wrap w = Wrap::of_param(flags);
        EXPECT_EQ(fsr(img, flags, 0.5f, 0.0f).pixels, rcas(easu(img, 4, w), w, 0.5f).pixels);
    }
    // The plane chain at factor 3 likewise, through its word conversions.
    std::vector<uint16_t> words(5 * 37);
    // Multiplying by a large odd constant scatters the 15 colour bits. Bit 15 is set on every
    // word, so the plane is opaque and the reference image can use alpha 1 throughout.
    for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t((i * 2654435761u) >> 7 & 0x7FFF) | 0x8000;
    Image plane(5, 37);
    for (size_t i = 0; i < words.size(); ++i)
        plane.pixels[i] = Rgba{float(words[i] & 31) / 31, float(words[i] >> 5 & 31) / 31, float(words[i] >> 10 & 31) / 31, 1};
    const Image expect = rcas(easu(plane, 3, Wrap::plane()), Wrap::plane(), 1.0f);
    const auto got = upscale_plane(5, 37, words, 3, 1.0f, 0.0f);
    ASSERT_EQ(got.size(), expect.pixels.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Rgba& p = expect.pixels[i];
        // Compared after quantising, since the plane function returns words; bit 15 is expected on
        // each.
        ASSERT_EQ(got[i], quantise(p[0], 31) | quantise(p[1], 31) << 5 | quantise(p[2], 31) << 10 | 0x8000u) << i;
    }
}

TEST(Fsr, EmptyImagesGiveEmptyResults) {
    EXPECT_TRUE(fsr(Image(), 0, 1.0f, 0.5f).pixels.empty());
    EXPECT_TRUE(easu(Image(0, 4), 4, Wrap{}).pixels.empty());
    EXPECT_TRUE(easu(Image(3, 3), 0, Wrap{}).pixels.empty());
    EXPECT_TRUE(rcas(Image(4, 0), Wrap{}, 1.0f).pixels.empty());
    EXPECT_TRUE(smooth(Image(), Wrap{}, 1.0f).pixels.empty());
    EXPECT_TRUE(upscale_plane(0, 0, {}, 2, 1.0f, 0.5f).empty());
    // Here the output size is asked for and not derived from the input, so an empty source still
    // gives 2 x 2 words, all zero and thus transparent.
    EXPECT_EQ(resample_rgb555(0, 0, {}, 2, 2), std::vector<uint32_t>(4, 0));
}

TEST(Easu, KeepsAConstantImageAndRampsAHardAlphaEdge) {
    const Image flat = constant(5, 3, Rgba{0.2f, 0.4f, 0.8f, 1});
    const Image up = easu(flat, 3, Wrap{});
    ASSERT_EQ(up.width, 15u);
    ASSERT_EQ(up.height, 9u);
    for (const auto& p : up.pixels) EXPECT_EQ(p, (Rgba{0.2f, 0.4f, 0.8f, 1}));

    // Left half transparent, right half opaque: alpha rises through in-between values across the edge.
    Image edge = constant(8, 4, Rgba{0.5f, 0.5f, 0.5f, 0});
    // The colour is the same on both sides, so only alpha can show the edge. A row in the middle
    // of the height keeps the top and bottom borders out of the result.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 4; x < 8; ++x) edge.at(x, y).back() = 1;
    const Image e = easu(edge, 4, Wrap{});
    std::vector<float> row;
    for (uint32_t x = 0; x < 32; ++x) row.push_back(e.at(x, 6)[3]);
    for (uint32_t x = 1; x < 32; ++x) EXPECT_GE(row[x], row[x - 1]);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[31], 1);
    // Output column 14 samples source x 3.125, an eighth of the way from texel 3 (alpha 0) to texel 4.
    EXPECT_FLOAT_EQ(row[14], 0.125f);
    EXPECT_FLOAT_EQ(row[15], 0.375f);
    EXPECT_FLOAT_EQ(row[16], 0.625f);
    EXPECT_FLOAT_EQ(row[17], 0.875f);
}

TEST(Easu, StaysWithinTheNeighbourhoodRange) {
    // Red is a checkerboard of 0 and 1, the pattern most likely to make a kernel with negative
    // weights overshoot. Green has one step between 0.2 and 0.7 and blue none, so their bounds are
    // tighter.
    Image img(6, 6);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 6; ++x) img.at(x, y) = Rgba{(x + y) % 2 ? 1.0f : 0.0f, x < 3 ? 0.2f : 0.7f, 0.5f, 1};
    const Image up = easu(img, 2, Wrap{true, true, true, true});
    for (const auto& p : up.pixels) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(p[c], 0.0f);
            EXPECT_LE(p[c], 1.0f);
        }
        EXPECT_GE(p[1], 0.2f);
        EXPECT_LE(p[1], 0.7f);
        EXPECT_EQ(p[2], 0.5f);
    }
}

TEST(Rcas, FlatStaysFlatAndARingSharpensByTheWorkedAmount) {
    const Image flat = constant(4, 4, Rgba{0.3f, 0.3f, 0.3f, 0.7f});
    EXPECT_EQ(rcas(flat, Wrap{}, 0.0f).pixels, flat.pixels);

    Image spike = constant(3, 3, Rgba{0, 0, 0, 1});
    // A centre at 1 in a ring of 0 leaves sharpening no room inside the 0 to 1 range, so even full
    // strength returns it unchanged. Its alpha of 0.5 must pass through.
    spike.at(1, 1) = Rgba{1, 1, 1, 0.5f};
    EXPECT_EQ(rcas(spike, Wrap{}, 0.0f).at(1, 1), (Rgba{1, 1, 1, 0.5f}));

    // Ring 0.5, centre 0.6: lobe -0.25 limited to -0.1875; stop 0 gives (0.6 - 0.375) / 0.25 = 0.9 and
    // stop 1 halves the lobe: (0.6 - 0.1875) / 0.625 = 0.66.
    Image ring = constant(3, 3, Rgba{0.5f, 0.5f, 0.5f, 1});
    ring.at(1, 1) = Rgba{0.6f, 0.6f, 0.6f, 1};
    EXPECT_NEAR(rcas(ring, Wrap{}, 0.0f).at(1, 1)[0], 0.9f, 1e-6);
    EXPECT_NEAR(rcas(ring, Wrap{}, 1.0f).at(1, 1)[0], 0.66f, 1e-6);
}

TEST(UpscalePlane, OneColourEverywhereWithBit15Set) {
    const uint16_t c = uint16_t(3 | 17 << 5 | 29 << 10);
    std::vector<uint16_t> px(16 * 8);
    // The transparent half holds the same colour, so any output other than `c` would mean that
    // black or some other value bled in. The output has bit 15 everywhere, also over the
    // transparent half.
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i % 16) < 8 ? uint16_t(0x8000 | c) : uint16_t(c);  // right half transparent
    const auto out = upscale_plane(16, 8, px, 3, 1.0f, 0.5f);
    ASSERT_EQ(out.size(), size_t(48 * 24));
    for (uint32_t v : out) EXPECT_EQ(v, 0x8000u | c);
}

TEST(Resample, Bit15ExactlyWhereAlphaReachesHalf) {
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            uint8_t* p = &rgba[(y * 16 + x) * 4];
            p[0] = 255, p[1] = uint8_t(x * 17), p[2] = 0, p[3] = x < 8 ? 0 : 255;
        }
    const auto out = resample_rgb555(16, 16, rgba, 32, 32);
    ASSERT_EQ(out.size(), 32u * 32u);
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 32; ++j) {
            const uint32_t v = out[i * 32 + j];
            // Column j samples source x = j / 2 - 0.25: alpha 0.25 at j = 15, 0.75 at j = 16.
            EXPECT_EQ((v & 0x8000) != 0, j >= 16) << j;
            // Red is 255 on both sides of the alpha step and must stay full: colours are
            // interpolated without being weighted by alpha.
            EXPECT_EQ(v & 31, 31u);
            EXPECT_EQ((v >> 10) & 31, 0u);
        }
    // Green at column 3: x = 1.25 between 17 and 34: 21.25 / 255 x 31 = 2.58 -> 3.
    EXPECT_EQ((out[3] >> 5) & 31, 3u);
    // The left edge is clamped, not extrapolated: column 0 reads texel 0.
    EXPECT_EQ((out[0] >> 5) & 31, 0u);
}

TEST(Params, PresetsReplaceOnePairAndClampTheIndex) {
    const Params p{0.7f, 0.1f, 0.9f, 0.3f};
    // An index past the end takes the last preset. The texture preset replaces the first two
    // values and the background preset the last two; the other pair keeps what `p` had.
    const Params t = p.tex_preset(7);
    EXPECT_EQ(t, (Params{2.0f, 1.0f, 0.9f, 0.3f}));
    EXPECT_EQ(p.bg_preset(0), (Params{0.7f, 0.1f, 0.25f, 0.0f}));
    EXPECT_EQ(Params{}, (Params{1.0f, 0.5f, 1.0f, 0.5f}));
}

}  // namespace
}  // namespace vl::texcache

namespace vl::texcache {
namespace {

TEST(Quantise, NearestWithHalvesUpAndClamped) {
    struct Case {
        float v, max;
        uint32_t expect;
    };
    // 0.5 / 31 must give 1, which rounding halves to even would not. The value just under a half
    // must give 0, though adding 0.5 in single precision can round it up to 1 before truncation.
    for (const Case& c : {Case{0.5f / 31, 31, 1}, Case{15.5f / 31, 31, 16}, Case{0.49999997f / 255, 255, 0},
                          Case{1.0f, 31, 31}, Case{2.0f, 31, 31}, Case{-1.0f, 255, 0}, Case{NAN, 255, 0},
                          Case{127.49f / 255, 255, 127}, Case{127.5f / 255, 255, 128}}) {
        // NaN is replaced before the clamp because `std::clamp` compares, and comparisons with NaN
        // are false, so it would hand the NaN on to `lround`.
        EXPECT_EQ(quantise(c.v, c.max), uint32_t(std::lround(std::clamp(std::isnan(c.v) ? 0.0f : c.v, 0.0f, 1.0f) * c.max)))
            << c.v;
        EXPECT_EQ(quantise(c.v, c.max), c.expect) << c.v;
    }
}

}  // namespace
}  // namespace vl::texcache
