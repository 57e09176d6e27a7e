// BG layers and the window map: text BGs of every size with scrolling, palettes and flips, extended
// palettes, affine and extended BGs with and without wrap, bitmaps, the 3D layer as BG0, and windows.

#include <gtest/gtest.h>

#include "gfx/ppu_scan.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"

namespace vl::ppu {
namespace {

using test::bank_control;
using test::rgb5;

constexpr uint32_t shown = 0x10000;  // display mode 1

class PpuBg : public ::testing::Test {
protected:
    Ram ram;
    test::PpuScene scene{ram};

    void SetUp() override { scene.standard_banks(); }
    // BG n's candidates on line y.
    std::array<Px, screen_width> line(Engine e, int n, int y, std::span<const uint16_t> layer3d = {}) const {
        const Scan s(ram, e);
        BgRows rows;
        s.bg_rows(y, layer3d, rows);
        std::array<Px, screen_width> out;
        for (size_t x = 0; x < out.size(); x++) out[x] = rows.bg[size_t(n)].at(x);
        return out;
    }
};

TEST_F(PpuBg, TextBgsOfEverySizeScrollAcrossTheirScreenBlocks) {
    // Screen base 0, character base 0x4000: tile k + 1 is solid colour k + 1 and every entry of screen block k
    // names it, so the colour of a pixel tells which block it came from.
    for (uint32_t k = 0; k < 4; k++) {
        scene.solid_tile4(0x06004000 + 32 * (k + 1), uint8_t(k + 1));
        scene.bg_palette(Engine::A, int(k + 1), rgb5(k + 1, 0, 0));
        for (uint32_t i = 0; i < 32 * 32; i++) scene.write16(0x06000000 + k * 0x800 + 2 * i, uint16_t(k + 1));
    }
    struct Case {
        uint16_t size;  // control bits 14-15
        uint16_t sx, sy;
        int x;  // screen column on line 0
        uint32_t block, bx, by;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {0, 300, 300, 0, 0, 44, 44},     // 32 x 32 wraps at 256 both ways
        {0, 255, 0, 1, 0, 0, 0},         // wraps within the line
        {1, 300, 300, 0, 1, 300, 44},    // 64 x 32: right block
        {1, 511, 0, 1, 0, 0, 0},         // wraps at 512
        {2, 300, 300, 0, 1, 44, 300},    // 32 x 64: lower block
        {3, 0, 300, 0, 2, 0, 300},       // 64 x 64 scrolled by 300 lines reads the lower blocks
        {3, 260, 0, 0, 1, 260, 0},
        {3, 260, 300, 0, 3, 260, 300},
        {3, 0x3FF, 0x3FF, 0, 3, 511, 511},  // scroll registers keep 9 bits
    };
    for (const Case& c : cases) {
        scene.dispcnt(Engine::A, shown | 0x100).bg_control(Engine::A, 0, uint16_t(c.size << 14 | 1 << 2 | 2));
        scene.scroll(Engine::A, 0, c.sx, c.sy);
        const Px p = line(Engine::A, 0, 0)[size_t(c.x)];
        EXPECT_EQ(p.colour, 0x8000 | rgb5(c.block + 1, 0, 0)) << "size " << c.size << " scroll " << c.sx << "," << c.sy;
        EXPECT_EQ(p.source, Source::plane(c.bx, c.by)) << "size " << c.size;
        EXPECT_EQ(p.layer, 0);
        EXPECT_EQ(p.priority, 2);
    }
}

TEST_F(PpuBg, TextTilesUsePaletteBanksFlipsAndBaseBlocks) {
    // A 16-colour tile whose pixel index is x + 1 on row 0 and 0 (transparent) on the other rows.
    scene.tile4(0x06000000 + 0x10000 + 32 * 3, [](int x, int y) { return y == 0 ? x + 1 : 0; });
    for (int i = 1; i <= 8; i++) scene.bg_palette(Engine::A, 2 * 16 + i, rgb5(uint32_t(i), 1, 2));
    // Character base block 1 from display control, screen base 0x800 from the BG control.
    scene.dispcnt(Engine::A, shown | 0x200 | 1u << 24).bg_control(Engine::A, 1, 1 << 8);
    scene.text_entry(0x06000800, 32, 0, 0, 3 | 2 << 12);
    scene.text_entry(0x06000800, 32, 1, 0, 3 | 2 << 12 | 0x400);  // flip x
    scene.text_entry(0x06000800, 32, 2, 7, 3 | 2 << 12 | 0x800);  // flip y: row 0 of the tile shows on row 7
    const auto r0 = line(Engine::A, 1, 0);
    EXPECT_EQ(r0[0].colour, 0x8000 | rgb5(1, 1, 2));
    EXPECT_EQ(r0[7].colour, 0x8000 | rgb5(8, 1, 2));
    EXPECT_EQ(r0[8].colour, 0x8000 | rgb5(8, 1, 2));
    EXPECT_EQ(r0[15].colour, 0x8000 | rgb5(1, 1, 2));
    EXPECT_FALSE(line(Engine::A, 1, 1)[0].present());
    EXPECT_EQ(line(Engine::A, 1, 63)[16].colour, 0x8000 | rgb5(1, 1, 2));
    // The single-pixel reader of the plane gives the same pixels.
    const EngineMemory mem(ram, Engine::A);
    const Text t = Text::of(mem, ram.read(0x04000000, 4), 1);
    EXPECT_EQ(t.at(mem, 8, 0), 0x8000 | rgb5(8, 1, 2));
    EXPECT_EQ(t.at(mem, 15, 0), 0x8000 | rgb5(1, 1, 2));
    EXPECT_EQ(t.at(mem, 16, 63), 0x8000 | rgb5(1, 1, 2));
    EXPECT_EQ(t.at(mem, 16, 56), 0);
}

TEST_F(PpuBg, TextBgsReadTheirExtendedPaletteSlot) {
    scene.bank(4, bank_control(4));  // E: engine A BG extended palettes, slots 0-3
    scene.solid_tile8(0x06004000 + 64 * 1, 0x21);
    struct Case {
        int n;
        bool slot_bit;
        uint32_t slot;
    };
    const Case cases[] = {{0, false, 0}, {0, true, 2}, {1, true, 3}, {1, false, 1}, {2, true, 2}, {3, false, 3}};
    for (const Case& c : cases) {
        for (uint32_t s = 0; s < 4; s++) scene.bank16(4, s * 0x2000 + 5 * 0x200 + 0x21 * 2, rgb5(s, 20, 0));
        scene.dispcnt(Engine::A, shown | 0x100u << c.n | 1u << 30);
        scene.bg_control(Engine::A, c.n, uint16_t(0x80 | 1 << 2 | 2 << 8 | (c.slot_bit ? 0x2000 : 0)));
        scene.text_fill(0x06001000, 32, 1, 1 | 5 << 12);
        EXPECT_EQ(line(Engine::A, c.n, 0)[0].colour, 0x8000 | rgb5(c.slot, 20, 0)) << "BG" << c.n;
    }
    // Without display control bit 30 the 256 colours come from the BG palette.
    scene.bg_palette(Engine::A, 0x21, rgb5(3, 3, 3));
    scene.dispcnt(Engine::A, shown | 0x800);
    EXPECT_EQ(line(Engine::A, 3, 0)[0].colour, 0x8000 | rgb5(3, 3, 3));
}

TEST_F(PpuBg, AffineBgsClipOrWrapAndFollowTheirParameters) {
    // Mode 2: BG2 affine, 128 x 128, screen base 0x800, character base 0x4000, BG palette.
    scene.solid_tile8(0x06004000 + 64 * 1, 1).solid_tile8(0x06004000 + 64 * 2, 2);
    scene.bg_palette(Engine::A, 1, rgb5(1, 0, 0)).bg_palette(Engine::A, 2, rgb5(2, 0, 0));
    std::vector<uint8_t> map(16 * 16, 1);
    map[2] = 2;  // tile (2, 0)
    scene.bytes(0x06000800, map);
    scene.dispcnt(Engine::A, shown | 2 | 0x400);
    struct Case {
        const char* name;
        bool wrap;
        int16_t pa, pc;
        int32_t ref_x, ref_y;
        std::vector<std::pair<int, int>> points;  // x, colour index (0: nothing)
    };
    const Case cases[] = {
        {"shifted left, clipped", false, 0x100, 0, -8 * 256, 0, {{0, 0}, {7, 0}, {8, 1}, {135, 1}, {136, 0}}},
        {"shifted left, wrapped", true, 0x100, 0, -8 * 256, 0, {{0, 1}, {8, 1}, {24, 2}, {136, 1}, {152, 2}}},
        {"halved", false, 0x200, 0, 0, 0, {{8, 2}, {11, 2}, {12, 1}, {64, 0}}},
        {"column walks down", false, 0x100, 0x100, 0, 0, {{20, 1}, {127, 1}, {128, 0}}},  // (20, 20): tile (2, 2)
        {"reference below the plane", false, 0x100, 0, 0, 200 * 256, {{0, 0}}},
        {"negative reference wraps", true, 0x100, 0, 0, -1 * 256, {{16, 1}}},
    };
    for (const Case& c : cases) {
        scene.bg_control(Engine::A, 2, uint16_t(1 << 2 | 1 << 8 | (c.wrap ? 0x2000 : 0)));
        scene.affine(Engine::A, 2, c.pa, 0, c.pc, 0x100, c.ref_x, c.ref_y);
        const auto r = line(Engine::A, 2, 0);
        for (auto [x, idx] : c.points) {
            if (idx == 0)
                EXPECT_FALSE(r[size_t(x)].present()) << c.name << " x " << x;
            else
                EXPECT_EQ(r[size_t(x)].colour, 0x8000 | rgb5(uint32_t(idx), 0, 0)) << c.name << " x " << x;
        }
    }
    // The line's reference moves by PB and PD: line 16 of a plane shifted down by PD = 0x100 reads map row 2.
    std::vector<uint8_t> row2(16, 2);
    scene.bytes(0x06000800 + 16 * 2, row2);
    scene.bg_control(Engine::A, 2, 1 << 2 | 1 << 8);
    scene.affine(Engine::A, 2, 0x100, 0, 0, 0x100, 0, 0);
    EXPECT_EQ(line(Engine::A, 2, 16)[0].colour, 0x8000 | rgb5(2, 0, 0));
    EXPECT_EQ(line(Engine::A, 2, 15)[0].colour, 0x8000 | rgb5(1, 0, 0));
}

TEST_F(PpuBg, ExtendedBgsReadBitmapsAndExtendedTiles) {
    // Mode 5: BG2 and BG3 are extended.
    // Direct-colour bitmap 256 x 256 at 0x4000 x 2 in BG VRAM, the display control base blocks ignored.
    const uint32_t bmp = 0x06000000 + 2 * 0x4000;
    scene.write16(bmp + 2 * (5 + 256 * 3), 0x8000 | rgb5(9, 8, 7));
    scene.write16(bmp + 2 * (6 + 256 * 3), rgb5(9, 8, 7));  // bit 15 clear: transparent
    scene.dispcnt(Engine::A, shown | 5 | 0x400 | 7u << 24 | 7u << 27);
    scene.bg_control(Engine::A, 2, 0x80 | 0x04 | 2 << 8 | 1 << 14);
    scene.affine(Engine::A, 2, 0x100, 0, 0, 0x100, 0, 3 * 256);
    auto r = line(Engine::A, 2, 0);
    EXPECT_EQ(r[5].colour, 0x8000 | rgb5(9, 8, 7));
    EXPECT_EQ(r[5].source, Source::vram(bmp + 2 * (5 + 256 * 3), false, false));
    EXPECT_FALSE(r[6].present());
    // Scaled: the same pixel keeps its colour but has no source.
    scene.affine(Engine::A, 2, 0x100, 0, 0, 0x100, 0, 3 * 256 + 0);
    scene.write16(0x04000020 + 6, 0xFF);  // PD no longer the identity
    r = line(Engine::A, 2, 0);
    EXPECT_EQ(r[5].colour, 0x8000 | rgb5(9, 8, 7));
    EXPECT_EQ(r[5].source.kind, SourceKind::None);

    // 256-colour bitmap 512 x 256: byte at u + 512 v.
    scene.bytes(bmp + 300 + 512 * 1, {0x44});
    scene.bg_palette(Engine::A, 0x44, rgb5(4, 4, 4));
    scene.bg_control(Engine::A, 2, 0x80 | 2 << 8 | 2 << 14);
    scene.affine(Engine::A, 2, 0x100, 0, 0, 0x100, 100 * 256, 1 * 256);
    r = line(Engine::A, 2, 0);
    EXPECT_EQ(r[200].colour, 0x8000 | rgb5(4, 4, 4));
    EXPECT_FALSE(r[199].present());

    // Extended tiles on BG3: 16-bit entries with flips and palettes, extended palette slot 3.
    scene.dispcnt(Engine::A, shown | 5 | 0x800 | 1u << 30);
    scene.bank(4, bank_control(4));
    scene.tile8(0x06004000 + 64 * 7, [](int x, int y) { return x == 0 && y == 0 ? 0x31 : 0; });
    scene.bank16(4, 3 * 0x2000 + 6 * 0x200 + 0x31 * 2, rgb5(0, 0, 25));
    scene.bg_control(Engine::A, 3, 1 << 2 | 4 << 8);  // 128 x 128: 16 entries a row
    scene.write16(0x06002000 + 2 * (16 * 0 + 1), 7 | 6 << 12);           // tile (1, 0)
    scene.write16(0x06002000 + 2 * (16 * 0 + 2), 7 | 6 << 12 | 0x400);   // tile (2, 0), flipped x
    scene.affine(Engine::A, 3, 0x100, 0, 0, 0x100, 0, 0);
    r = line(Engine::A, 3, 0);
    EXPECT_EQ(r[8].colour, 0x8000 | rgb5(0, 0, 25));
    EXPECT_FALSE(r[9].present());
    EXPECT_EQ(r[23].colour, 0x8000 | rgb5(0, 0, 25));
    EXPECT_FALSE(r[16].present());
}

TEST_F(PpuBg, TheBgModeDecidesWhichBgsAreAffine) {
    // BG2 is a text BG in modes 0, 1, 3 and 6 and an affine BG in modes 2 and 4.
    scene.solid_tile8(0x06004000 + 64, 1).bg_palette(Engine::A, 1, rgb5(1, 1, 1));
    scene.bytes(0x06000800, std::vector<uint8_t>(16 * 16, 1));     // affine map: tile 1 everywhere
    scene.bg_control(Engine::A, 2, 0x80 | 1 << 2 | 1 << 8);         // 256 colours
    scene.affine(Engine::A, 2, 0x100, 0, 0, 0x100, 0, 0);
    // As text BG the map bytes 0x01 0x01 read as entry 0x0101: tile 0x101, palette 0, which is empty.
    for (uint32_t mode : {0u, 1u, 3u, 6u}) {
        scene.dispcnt(Engine::A, shown | mode | 0x400);
        EXPECT_FALSE(line(Engine::A, 2, 0)[0].present()) << "mode " << mode;
    }
    for (uint32_t mode : {2u, 4u}) {
        scene.dispcnt(Engine::A, shown | mode | 0x400);
        EXPECT_EQ(line(Engine::A, 2, 0)[0].colour, 0x8000 | rgb5(1, 1, 1)) << "mode " << mode;
        EXPECT_FALSE(line(Engine::A, 2, 0)[128].present()) << "mode " << mode;
    }
}

TEST_F(PpuBg, EngineAShowsTheThreeDLayerAsBg0AndEngineBNever) {
    const std::vector<uint16_t> layer = test::layer3d_rect(10, 5, 20, 6, rgb5(31, 0, 0));
    // BG0's own tiles are a full plane of colour 1 that must not show through.
    scene.solid_tile4(0x06004000 + 32, 1).bg_palette(Engine::A, 1, rgb5(0, 31, 0));
    scene.text_fill(0x06000000, 32, 32, 1).bg_control(Engine::A, 0, 2 | 1 << 2);
    scene.dispcnt(Engine::A, shown | 0x100 | 0x8);
    auto r = line(Engine::A, 0, 5, layer);
    EXPECT_EQ(r[10], (Px{Source{}, uint16_t(0x8000 | rgb5(31, 0, 0)), 0, 2, 0}));
    EXPECT_FALSE(r[9].present());
    EXPECT_FALSE(line(Engine::A, 0, 6, layer)[10].present());
    EXPECT_FALSE(line(Engine::A, 0, 5)[10].present());  // no layer given: an empty row
    // Without BG0 enabled the layer does not show either.
    scene.dispcnt(Engine::A, shown | 0x8);
    EXPECT_FALSE(line(Engine::A, 0, 5, layer)[10].present());
    // Engine B with the same bit shows its text BG0.
    scene.bank(2, bank_control(4));
    scene.solid_tile4(0x06200000 + 0x4000 + 32, 1).bg_palette(Engine::B, 1, rgb5(0, 0, 31));
    scene.text_fill(0x06200000, 32, 32, 1).bg_control(Engine::B, 0, 1 << 2);
    scene.dispcnt(Engine::B, shown | 0x100 | 0x8);
    EXPECT_EQ(line(Engine::B, 0, 5, layer)[10].colour, 0x8000 | rgb5(0, 0, 31));
}

TEST_F(PpuBg, WindowsChooseTheWindowByteOfEachPixel) {
    struct Case {
        const char* name;
        uint32_t enable;  // display control bits 13-15
        uint8_t w0[4], w1[4];
        std::vector<std::tuple<int, int, int>> points;  // x, y, window byte
    };
    const Case cases[] = {
        {"window 0 wins over window 1", 0x6000, {10, 20, 0, 192}, {15, 30, 0, 192},
         {{9, 0, 4}, {10, 0, 1}, {14, 0, 1}, {15, 0, 1}, {19, 0, 1}, {20, 0, 2}, {29, 0, 2}, {30, 0, 4}}},
        {"window 1 alone", 0x4000, {10, 20, 0, 192}, {15, 30, 0, 192}, {{10, 0, 4}, {15, 0, 2}}},
        {"wrapping window", 0x2000, {200, 50, 180, 10}, {0, 0, 0, 0},
         {{199, 0, 4}, {200, 0, 1}, {255, 0, 1}, {0, 0, 1}, {49, 0, 1}, {50, 0, 4},
          {0, 179, 4}, {0, 180, 1}, {0, 191, 1}, {0, 9, 1}, {0, 10, 4}}},
        {"equal ends cover nothing", 0x2000, {100, 100, 0, 192}, {0, 0, 0, 0}, {{100, 0, 4}, {99, 0, 4}}},
        {"OBJ window alone: all outside", 0x8000, {0, 255, 0, 192}, {0, 0, 0, 0}, {{5, 5, 4}}},
        {"no window: all enabled", 0, {0, 255, 0, 192}, {0, 0, 0, 0}, {{5, 5, 63}}},
    };
    for (const Case& c : cases) {
        scene.dispcnt(Engine::B, shown | c.enable);
        scene.window(Engine::B, 0, c.w0[0], c.w0[1], c.w0[2], c.w0[3]);
        scene.window(Engine::B, 1, c.w1[0], c.w1[1], c.w1[2], c.w1[3]);
        scene.window_inside(Engine::B, 1 | 2 << 8).window_outside(Engine::B, 4 | 0x3F00);
        const Scan s(ram, Engine::B);
        for (auto [x, y, w] : c.points) EXPECT_EQ(s.window_at(x, y), w) << c.name << " at " << x << "," << y;
    }
}

}  // namespace
}  // namespace vl::ppu
