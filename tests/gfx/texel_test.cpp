// Texture sampling: wrap, flip and clamp, every format, transparency, the 4x4 modes and palette units.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gfx/raster3d_inputs.hpp"
#include "gfx/texel.hpp"
#include "gfx/vram.hpp"
#include "support/gx_frames.hpp"

namespace {

using namespace vl;
using namespace vl::raster3d;
using test::tex_param;

constexpr uint32_t repeat_s = 1u << 16, repeat_t = 1u << 17, flip_s = 1u << 18, flip_t = 1u << 19;
constexpr uint32_t transparent0 = 1u << 29;

// Texel memory whose palette word at byte offset o is o / 2, so a colour tells where it was read.
std::unique_ptr<TexelMemory> memory() {
    auto m = std::make_unique<TexelMemory>();
    for (uint32_t o = 0; o + 1 < TexelMemory::palette_size; o += 2) {
        const uint32_t v = (o / 2) & 0x7FFF;
        m->palette[o] = uint8_t(v);
        m->palette[o + 1] = uint8_t(v >> 8);
    }
    return m;
}

int channel(float v) { return int(std::lround(v * 31)); }

// The palette offset a texel's colour came from (see memory()).
int pal_offset(const Texel& t) {
    return 2 * (channel(t.rgba[0]) + 32 * channel(t.rgba[1]) + 1024 * channel(t.rgba[2]));
}

TEST(Texel, WrapFlipAndClamp) {
    // 8 x 16 256-colour texture whose texel (s, t) holds index 1 + s + 8 t.
    auto m = memory();
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t s = 0; s < 8; ++s) m->image[s + 8 * t] = uint8_t(1 + s + 8 * t);
    struct Case {
        uint32_t flags;
        int32_t s, t;
        int column, row;
    };
    const std::vector<Case> cases = {
        {0, -1, 0, 0, 0},
        {repeat_s, -1, 0, 7, 0},
        {repeat_s | flip_s, -1, 0, 0, 0},
        {repeat_s | flip_s, 8, 0, 7, 0},
        {repeat_s | flip_s, 17, 0, 1, 0},
        {flip_s, -1, 0, 0, 0},  // flip without repeat clamps
        {flip_s, 9, 0, 7, 0},
        {repeat_s, 9, 0, 1, 0},
        {repeat_s, 9, 16, 1, 15},  // t clamps
        {repeat_t, 3, -1, 3, 15},
        {repeat_t | flip_t, 3, 16, 3, 15},
        {repeat_t | flip_t, 3, -17, 3, 15},
        {repeat_s | repeat_t, INT32_MIN, INT32_MAX, 0, 15},
    };
    for (const Case& c : cases) {
        const Texel t = texel(*m, tex_param(4, 0, 1, 0, c.flags), 0, c.s, c.t);
        ASSERT_TRUE(t.present);
        EXPECT_EQ(pal_offset(t), 2 * (1 + c.column + 8 * c.row)) << c.flags << " " << c.s << " " << c.t;
    }
}

TEST(Texel, FormatsPalettesAndTransparency) {
    auto m = memory();
    const uint32_t image = 0x100;
    struct Case {
        const char* name;
        uint32_t format, flags, pltt;
        std::vector<uint8_t> bytes;  // from `image` on
        int32_t s;
        bool present;
        int offset;     // palette offset of the colour, or -1 for a direct colour
        int alpha5;     // alpha x 31
        int direct_rgb; // the 15-bit colour of a direct texel
    };
    const std::vector<Case> cases = {
        {"A3I5 alpha 0 is absent", 1, 0, 2, {5}, 0, false, 0, 0, 0},
        {"A3I5 alpha 1", 1, 0, 2, {5 | 1 << 5}, 0, true, 32 + 10, 4, 0},
        {"A3I5 alpha 3", 1, 0, 2, {5 | 3 << 5}, 0, true, 32 + 10, 13, 0},
        {"A3I5 alpha 4", 1, 0, 2, {5 | 4 << 5}, 0, true, 32 + 10, 18, 0},
        {"A3I5 alpha 7", 1, transparent0, 2, {0 | 7 << 5}, 0, true, 32, 31, 0},
        {"four colours, 8-byte palette units", 2, 0, 3, {0b11100100}, 2, true, 24 + 4, 31, 0},
        {"four colours, index 0 kept", 2, 0, 3, {0b11100100}, 0, true, 24, 31, 0},
        {"four colours, index 0 transparent", 2, transparent0, 3, {0b11100100}, 0, false, 0, 0, 0},
        {"sixteen colours, low nibble", 3, 0, 1, {0x5A}, 0, true, 16 + 20, 31, 0},
        {"sixteen colours, high nibble", 3, 0, 1, {0x5A}, 1, true, 16 + 10, 31, 0},
        {"sixteen colours, index 0 kept", 3, 0, 1, {0x50}, 0, true, 16, 31, 0},
        {"sixteen colours, index 0 transparent", 3, transparent0, 1, {0x50}, 0, false, 0, 0, 0},
        {"256 colours", 4, transparent0, 0x100, {200}, 0, true, 0x1000 + 400, 31, 0},
        {"256 colours, index 0 transparent", 4, transparent0, 0, {0}, 0, false, 0, 0, 0},
        {"A5I3 alpha 0 is absent", 6, 0, 0, {7}, 0, false, 0, 0, 0},
        {"A5I3", 6, 0, 4, {3 | 17 << 3}, 0, true, 64 + 6, 17, 0},
        {"direct colour without bit 15 is absent", 7, 0, 0, {0xFF, 0x7F}, 0, false, 0, 0, 0},
        {"direct white", 7, 0, 0, {0xFF, 0xFF}, 0, true, -1, 31, 0x7FFF},
        {"direct colour", 7, 0, 0, {0x00, 0x00, 0x34, 0x92}, 1, true, -1, 31, 0x1234},
    };
    for (const Case& c : cases) {
        std::fill(m->image.begin() + image, m->image.begin() + image + 16, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), m->image.begin() + image);
        const Texel t = texel(*m, tex_param(c.format, 0, 0, image, c.flags), c.pltt, c.s, 0);
        ASSERT_EQ(t.present, c.present) << c.name;
        if (!c.present) continue;
        EXPECT_EQ(channel(t.rgba[3]), c.alpha5) << c.name;
        if (c.offset >= 0) {
            EXPECT_EQ(pal_offset(t), c.offset) << c.name;
        } else {
            EXPECT_EQ(channel(t.rgba[0]) | channel(t.rgba[1]) << 5 | channel(t.rgba[2]) << 10, c.direct_rgb) << c.name;
        }
    }
    EXPECT_FALSE(texel(*m, tex_param(0), 0, 0, 0).present);
    EXPECT_EQ(pal_color(*m, 0x1234), 0x091A);
    EXPECT_EQ(pal_color(*m, TexelMemory::palette_size), 0);  // beyond the mapped units
}

TEST(Texel, CompressedModesCodesAndIndexOffset) {
    EXPECT_EQ(compressed_index_offset(0), 0x20000u);
    EXPECT_EQ(compressed_index_offset(0x1FFFC), 0x2FFFEu);
    EXPECT_EQ(compressed_index_offset(0x40000), 0x21000u);
    EXPECT_EQ(compressed_index_offset(0x5FFFC), 0x30FFEu);

    // An 8 x 8 texture: the first row of block 0 has codes 0, 1, 2, 3; palette entries 8..11 at index 4.
    const float c0 = 8 / 31.0f, c1 = 9 / 31.0f;
    struct Case {
        uint32_t mode, code;
        bool present;
        float r;
    };
    const std::vector<Case> cases = {
        {0, 0, true, c0}, {0, 1, true, c1}, {0, 2, true, 10 / 31.0f}, {0, 3, false, 0},
        {1, 2, true, (c0 + c1) / 2}, {1, 3, false, 0},
        {2, 2, true, 10 / 31.0f}, {2, 3, true, 11 / 31.0f},
        {3, 2, true, (5 * c0 + 3 * c1) / 8}, {3, 3, true, (3 * c0 + 5 * c1) / 8},
    };
    for (const uint32_t image : {0u, 0x40000u}) {
        for (const Case& c : cases) {
            auto m = memory();
            m->image[image] = 0b11100100;
            const uint32_t pw = c.mode << 14 | 4;
            const uint32_t at = compressed_index_offset(image);
            m->image[at] = uint8_t(pw);
            m->image[at + 1] = uint8_t(pw >> 8);
            // Bit 29 plays no part in this format.
            const Texel t = texel(*m, tex_param(5, 0, 0, image, transparent0), 0, int32_t(c.code), 0);
            ASSERT_EQ(t.present, c.present) << image << " " << c.mode << " " << c.code;
            if (c.present) {
                EXPECT_NEAR(t.rgba[0], c.r, 1e-6) << c.mode << " " << c.code;
                EXPECT_EQ(t.rgba[3], 1.0f);
            }
        }
    }

    // The second block of a row and the second row of blocks pick their own bytes.
    auto m = memory();
    m->image[4 * 1 + 2] = 0b01 << 2;  // block 1 (s 4..7), row 2, s 5: code 1
    m->image[4 * 2 + 1] = 0b01;       // block 2 (t 4..7), row 1, s 0: code 1
    m->image[0x20002] = 1;            // palette word of block 1: index 1
    m->image[0x20004] = 2;            // palette word of block 2: index 2
    EXPECT_EQ(pal_offset(texel(*m, tex_param(5), 0, 5, 2)), 4 * 1 + 2);
    EXPECT_EQ(pal_offset(texel(*m, tex_param(5), 0, 0, 5)), 4 * 2 + 2);
}

TEST(Texel, FlatCopyReadsWhatTheBankSlotsRead) {
    Vram vram;
    for (size_t b = 0; b < vram::bank_count; ++b)
        for (size_t i = 0; i < vram.banks[b].size(); ++i) vram.banks[b][i] = uint8_t((i * 7 + b * 13) ^ (i >> 9));
    auto control = [](uint32_t mst, uint32_t ofs) { return uint8_t(0x80 | mst | ofs << 3); };
    vram.control(0, control(3, 0));  // A: image slot 0
    vram.control(1, control(3, 2));  // B: image slot 2
    vram.control(2, control(3, 2));  // C: also slot 2 (ORed)
    vram.control(3, control(1, 0));  // D: CPU, not a texture
    vram.control(4, control(3, 0));  // E: palette 0..0xFFFF
    vram.control(5, control(3, 3));  // F: palette unit 5
    vram.control(6, control(3, 1));  // G: palette unit 1 (over E)
    auto m = std::make_unique<TexelMemory>();
    std::fill(m->image.begin(), m->image.end(), 0xEE);  // stale bytes must not survive
    fill_texel_memory(*m, vram);
    for (uint32_t o = 0; o < TexelMemory::image_size; ++o)
        ASSERT_EQ(m->image_byte(o), vram.slot(Mapping::tex_image(0), o)) << std::hex << o;
    for (uint32_t o = 0; o < TexelMemory::palette_size + 0x100; ++o)
        ASSERT_EQ(m->palette_byte(o), vram.slot(Mapping::tex_palette(0), o)) << std::hex << o;
}

}  // namespace
