// Objects: OAM order and priority, wrapping at the screen edges, affine and double-size objects, flips,
// bitmap objects and the tile layouts of tiled objects.

#include <gtest/gtest.h>

#include <random>

#include "gfx/ppu_scan.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"

namespace vl::ppu {
namespace {

using test::Obj;
using test::rgb5;

constexpr uint32_t obj_on = 0x1000 | 0x10000;  // OBJ enable, display mode 1
constexpr uint32_t map1d = 0x10;

class PpuObjects : public ::testing::Test {
protected:
    Ram ram;
    test::PpuScene scene{ram};

    void SetUp() override {
        scene.standard_banks();
        for (int i = 0; i < 128; i++) scene.object(Engine::A, i, Obj{.hidden = true});
    }
    const Px& at(const Scan& s, int x, int y) const { return s.obj[size_t(y) * screen_width + size_t(x)]; }
    // 16-colour palette p's entry 1 is a colour of its own.
    static uint16_t palette_colour(uint32_t p) { return rgb5(p + 1, 31 - p, 3); }
    void palettes() {
        for (uint32_t p = 0; p < 16; p++) scene.obj_palette(Engine::A, int(p * 16 + 1), palette_colour(p));
    }
};

TEST_F(PpuObjects, LowerIndexWinsAtEqualPriorityAndLowerPriorityNumberWinsOverall) {
    struct Case {
        int index_a, prio_a, index_b, prio_b;
        int winner;  // index
    };
    const Case cases[] = {
        {3, 0, 7, 0, 3},   {7, 2, 3, 2, 3},   {100, 0, 3, 1, 100},
        {3, 1, 100, 0, 100}, {0, 3, 127, 3, 0}, {5, 1, 2, 3, 5},
    };
    scene.dispcnt(Engine::A, obj_on | map1d).solid_tile4(0x06400000 + 32, 1);
    for (const Case& c : cases) {
        for (int i = 0; i < 128; i++) scene.object(Engine::A, i, Obj{.hidden = true});
        scene.object(Engine::A, c.index_a, Obj{.x = 10, .y = 10, .tile = 1, .priority = uint32_t(c.prio_a), .palette = 1});
        scene.object(Engine::A, c.index_b, Obj{.x = 14, .y = 14, .tile = 1, .priority = uint32_t(c.prio_b), .palette = 2});
        const Scan s(ram, Engine::A);
        const Px& p = at(s, 15, 15);  // inside both
        ASSERT_TRUE(p.present());
        EXPECT_EQ(p.source.oam(), uint32_t(c.winner)) << c.index_a << "/" << c.index_b;
        EXPECT_EQ(p.priority, c.winner == c.index_a ? c.prio_a : c.prio_b);
        EXPECT_EQ(p.layer, layer_obj);
        // Outside the overlap each object shows itself.
        EXPECT_EQ(at(s, 10, 10).source.oam(), uint32_t(c.index_a));
        EXPECT_EQ(at(s, 21, 21).source.oam(), uint32_t(c.index_b));
    }
}

TEST_F(PpuObjects, ObjectsWrapAtTheBottomAndLeftEdges) {
    scene.dispcnt(Engine::A, obj_on | map1d);
    for (uint32_t t = 0; t < 64; t++) scene.solid_tile4(0x06400000 + 32 * t, 1);
    scene.object(Engine::A, 0, Obj{.x = 500, .y = 200, .shape = 0, .size = 3});  // 64 x 64
    // y + height = 257 wraps (last line on line 0); y + height = 256 stays below the screen.
    scene.object(Engine::A, 1, Obj{.x = 100, .y = 193, .shape = 0, .size = 3});
    scene.object(Engine::A, 2, Obj{.x = 180, .y = 192, .shape = 0, .size = 3});
    const Scan s(ram, Engine::A);
    EXPECT_EQ(at(s, 100, 0).source, Source::sprite(1, 0, 63, false, false));
    EXPECT_FALSE(at(s, 100, 1).present());
    for (int y = 0; y < screen_height; y++) EXPECT_FALSE(at(s, 200, y).present()) << y;
    // y 200 + 64 > 256: the object starts 56 lines above the screen; x 500 starts 12 pixels left of it.
    EXPECT_EQ(at(s, 0, 0).source, Source::sprite(0, 12, 56, false, false));
    EXPECT_EQ(at(s, 51, 7).source, Source::sprite(0, 63, 63, false, false));
    EXPECT_FALSE(at(s, 52, 0).present());
    EXPECT_FALSE(at(s, 0, 8).present());
    EXPECT_FALSE(at(s, 255, 191).present());
}

TEST_F(PpuObjects, FlipsMirrorTexelsAndTravelWithTheSource) {
    palettes();
    scene.dispcnt(Engine::A, obj_on | map1d);
    for (uint32_t t = 0; t < 4; t++) scene.solid_tile4(0x06400000 + 32 * t, 1);
    scene.object(Engine::A, 9, Obj{.x = 40, .y = 30, .size = 1, .flip_x = true, .flip_y = true, .palette = 4});
    const Scan s(ram, Engine::A);
    EXPECT_EQ(at(s, 40, 30).source, Source::sprite(9, 15, 15, true, true));
    EXPECT_EQ(at(s, 55, 30).source, Source::sprite(9, 0, 15, true, true));
    EXPECT_EQ(at(s, 40, 30).colour, 0x8000 | palette_colour(4));
    EXPECT_EQ(at(s, 40, 30).alpha, 0);
}

TEST_F(PpuObjects, AffineObjectsMapScreenPositionsThroughTheirParameters) {
    // 16 x 16 object, 256 colours, 1D: tile t is solid colour index t + 1.
    for (uint32_t t = 0; t < 4; t++) {
        scene.solid_tile8(0x06400000 + 64 * t, uint8_t(t + 1));
        scene.obj_palette(Engine::A, int(t + 1), rgb5(t + 1, 0, 0));
    }
    scene.dispcnt(Engine::A, obj_on | map1d);
    const auto tile_colour = [](uint32_t t) { return uint16_t(0x8000 | rgb5(t + 1, 0, 0)); };
    struct Case {
        const char* name;
        bool dbl;
        int16_t pa, pb, pc, pd;
        // Screen points and the tile expected there (-1: nothing).
        std::vector<std::tuple<int, int, int>> points;
    };
    // Object at (50, 60); double size makes the box 32 x 32 with the image centred at 58..73 x 68..83.
    const Case cases[] = {
        {"double-size identity", true, 0x100, 0, 0, 0x100,
         {{57, 68, -1}, {58, 67, -1}, {58, 68, 0}, {73, 68, 1}, {58, 83, 2}, {73, 83, 3}, {74, 83, -1}, {73, 84, -1}}},
        {"normal size identity", false, 0x100, 0, 0, 0x100, {{50, 60, 0}, {65, 75, 3}, {66, 75, -1}}},
        {"double-size magnified twice", true, 0x80, 0, 0, 0x80, {{50, 60, 0}, {81, 60, 1}, {50, 91, 2}, {81, 91, 3}}},
        // Transposed: texel x follows the screen row, texel y the screen column.
        {"double-size transposed", true, 0, 0x100, 0x100, 0, {{73, 68, 2}, {58, 83, 1}}},
        // Sheared: texel x also moves with the screen row (PB), texel y only with the row (PD).
        {"sheared", false, 0x100, 0x80, 0, 0x100, {{58, 60, 0}, {65, 60, 1}, {50, 60, -1}}},
    };
    for (const Case& c : cases) {
        scene.obj_affine(Engine::A, 3, c.pa, c.pb, c.pc, c.pd);
        scene.object(Engine::A, 0,
                     Obj{.x = 50, .y = 60, .size = 1, .affine = true, .double_size = c.dbl, .colours256 = true, .group = 3});
        const Scan s(ram, Engine::A);
        for (auto [x, y, tile] : c.points) {
            const Px& p = at(s, x, y);
            if (tile < 0) {
                EXPECT_FALSE(p.present()) << c.name << " at " << x << "," << y;
            } else {
                EXPECT_EQ(p.colour, tile_colour(uint32_t(tile))) << c.name << " at " << x << "," << y;
                EXPECT_EQ(p.source.kind, SourceKind::None) << c.name;  // affine objects carry no source
            }
        }
    }
}

TEST_F(PpuObjects, AffineObjectsCoverExactlyTheTexelsTheirParametersReach) {
    // A 32 x 16 object whose texel (tx, ty) has its own colour index, drawn with many parameter sets;
    // every cell of the bounding box is checked against the texel formula.
    scene.dispcnt(Engine::A, obj_on | map1d);
    for (uint32_t ty = 0; ty < 16; ty++)
        for (uint32_t tx = 0; tx < 32; tx++)
            scene.bytes(0x06400000 + (tx / 8 + (ty / 8) * 4) * 64 + (ty & 7) * 8 + (tx & 7), {uint8_t(1 + (tx + ty * 32) % 255)});
    for (uint32_t i = 1; i < 256; i++) scene.obj_palette(Engine::A, int(i), uint16_t(i));
    std::mt19937 rng(11);
    for (int round = 0; round < 40; round++) {
        const auto param = [&] { return int16_t(int(rng() % 1025) - 512); };
        const int16_t pa = round == 0 ? 0 : param(), pb = param(), pc = round == 1 ? 0 : param(), pd = param();
        const bool dbl = round % 2;
        const int ox = int(rng() % 300) - 40, oy = int(rng() % 200) - 20;
        scene.obj_affine(Engine::A, 5, pa, pb, pc, pd);
        scene.object(Engine::A, 0, Obj{.x = ox & 0x1FF, .y = oy & 0xFF, .shape = 1, .size = 2, .affine = true, .double_size = dbl,
                                       .colours256 = true, .group = 5});
        const Scan s(ram, Engine::A);
        const int bw = dbl ? 64 : 32, bh = dbl ? 32 : 16;
        int sy = oy & 0xFF, sx = ox & 0x1FF;
        if (sy + bh > 256) sy -= 256;
        if (sx >= 256) sx -= 512;
        for (int r = 0; r < bh; r++) {
            for (int c = 0; c < bw; c++) {
                const int x = sx + c, y = sy + r;
                if (x < 0 || y < 0 || x >= screen_width || y >= screen_height) continue;
                const int dx = c - bw / 2, dy = r - bh / 2;
                const int tx = ((pa * dx + pb * dy) >> 8) + 16, ty = ((pc * dx + pd * dy) >> 8) + 8;
                const Px& p = at(s, x, y);
                if (tx < 0 || ty < 0 || tx >= 32 || ty >= 16) {
                    ASSERT_FALSE(p.present()) << "round " << round << " cell " << c << "," << r;
                } else {
                    ASSERT_EQ(p.colour, 0x8000 | (1 + (tx + ty * 32) % 255)) << "round " << round << " cell " << c << "," << r;
                }
            }
        }
    }
}

TEST_F(PpuObjects, BitmapObjectsReadVramByTheirMappingAndCarryTheirAlpha) {
    struct Case {
        const char* name;
        uint32_t dispcnt_bits;
        uint32_t tile;
        uint32_t offset;  // of texel (3, 2) of a 16 x 16 object
    };
    const Case cases[] = {
        {"1D, 128-byte steps", 0x40, 5, 5 * 128 + 2 * (3 + 2 * 16)},
        {"1D, 256-byte steps", 0x40 | (1u << 22), 5, 5 * 256 + 2 * (3 + 2 * 16)},
        {"2D, 128 wide", 0, 0x23, 3 * 16 + 2 * 0x800 + 2 * (3 + 2 * 128)},
        {"2D, 256 wide", 0x20, 0x43, 3 * 16 + 2 * 0x1000 + 2 * (3 + 2 * 256)},
    };
    for (const Case& c : cases) {
        ram.vram.banks[1].assign(ram.vram.banks[1].size(), 0);
        scene.dispcnt(Engine::A, obj_on | c.dispcnt_bits);
        scene.write16(0x06400000 + c.offset, 0x8000 | rgb5(1, 2, 3));
        scene.write16(0x06400000 + c.offset + 2, rgb5(4, 5, 6));  // texel (4, 2): bit 15 clear
        scene.object(Engine::A, 2, Obj{.x = 100, .y = 50, .size = 1, .mode = 3, .tile = c.tile, .priority = 1, .palette = 9});
        const Scan s(ram, Engine::A);
        const Px& p = at(s, 103, 52);
        EXPECT_EQ(p.colour, 0x8000 | rgb5(1, 2, 3)) << c.name;
        EXPECT_EQ(p.alpha, 2 + 9) << c.name;
        EXPECT_EQ(p.priority, 1) << c.name;
        EXPECT_EQ(p.source, Source::vram(0x06400000 + c.offset, false, false)) << c.name;
        EXPECT_FALSE(at(s, 104, 52).present()) << c.name;
    }
    // Alpha 0 hides the whole object.
    scene.object(Engine::A, 2, Obj{.x = 100, .y = 50, .size = 1, .mode = 3, .tile = 0x43, .palette = 0});
    const Scan s(ram, Engine::A);
    EXPECT_FALSE(at(s, 103, 52).present());
}

TEST_F(PpuObjects, HiddenWindowAndProhibitedShapeEntriesNeverAppear) {
    scene.dispcnt(Engine::A, obj_on | map1d).solid_tile4(0x06400000, 1);
    scene.object(Engine::A, 0, Obj{.x = 0, .y = 0, .hidden = true});
    scene.object(Engine::A, 1, Obj{.x = 20, .y = 0, .mode = 2});
    scene.object(Engine::A, 2, Obj{.x = 40, .y = 0, .shape = 3});
    scene.object(Engine::A, 3, Obj{.x = 60, .y = 0, .mode = 1});
    const Scan s(ram, Engine::A);
    EXPECT_FALSE(at(s, 0, 0).present());
    EXPECT_FALSE(at(s, 20, 0).present());
    EXPECT_FALSE(at(s, 40, 0).present());
    ASSERT_TRUE(at(s, 60, 0).present());
    EXPECT_EQ(at(s, 60, 0).alpha, 1);  // semi-transparent
    // OBJs switched off in display control: nothing at all.
    scene.dispcnt(Engine::A, 0x10000 | map1d);
    const Scan off(ram, Engine::A);
    EXPECT_FALSE(at(off, 60, 0).present());
}

TEST_F(PpuObjects, TiledObjectTexelsFollowTheTileLayouts) {
    struct Case {
        const char* name;
        uint32_t dispcnt_bits;
        bool colours256;
        uint32_t offset;  // byte of texel (9, 10) of a 16 x 16 object with tile field 4
    };
    const Case cases[] = {
        {"2D, 16 colours", 0, false, (10 / 8) * 1024 + (4 + 9 / 8) * 32 + (10 & 7) * 4 + (9 & 7) / 2},
        {"2D, 256 colours", 0, true, (4 >> 1) * 64 + (9 / 8) * 64 + (10 / 8) * 1024 + (10 & 7) * 8 + (9 & 7)},
        {"1D, 32-byte steps, 16 colours", map1d, false, 4 * 32 + 3 * 32 + (10 & 7) * 4 + (9 & 7) / 2},
        {"1D, 64-byte steps, 16 colours", map1d | (1u << 20), false, 4 * 64 + 3 * 32 + (10 & 7) * 4 + (9 & 7) / 2},
        {"1D, 256 colours", map1d, true, 4 * 32 + 3 * 64 + (10 & 7) * 8 + (9 & 7)},
    };
    scene.obj_palette(Engine::A, 3 * 16 + 5, rgb5(9, 9, 9));  // 16 colours: palette 3, index 5
    scene.obj_palette(Engine::A, 0x50, rgb5(7, 7, 7));        // 256 colours: index 0x50
    EngineMemory mem;
    for (const Case& c : cases) {
        ram.vram.banks[1].assign(ram.vram.banks[1].size(), 0);
        // Texel x 9 is odd: the 16-colour index is the high nibble.
        scene.bytes(0x06400000 + c.offset, {0x50});
        const uint16_t a0 = c.colours256 ? 0x2000 : 0;
        const uint16_t a2 = 4 | 3 << 12;
        mem = EngineMemory(ram, Engine::A);
        const uint32_t dispcnt = obj_on | c.dispcnt_bits;
        EXPECT_EQ(obj_texel(mem, dispcnt, a0, a2, 16, 9, 10), 0x8000 | (c.colours256 ? rgb5(7, 7, 7) : rgb5(9, 9, 9)))
            << c.name;
        EXPECT_EQ(obj_texel(mem, dispcnt, a0, a2, 16, 8, 10), 0) << c.name;  // the zero next to it is transparent
    }
    // Extended OBJ palettes: palette field 3 picks 0x200-byte palette 3 of the OBJ extended space.
    scene.bank(5, test::bank_control(5));  // F as OBJ extended palettes of engine A
    scene.bank16(5, 3 * 0x200 + 0x50 * 2, 0x8000 | rgb5(1, 30, 1));
    mem = EngineMemory(ram, Engine::A);
    EXPECT_EQ(obj_texel(mem, obj_on | map1d | (1u << 31), 0x2000, 4 | 3 << 12, 16, 9, 10), 0x8000 | rgb5(1, 30, 1));
}

}  // namespace
}  // namespace vl::ppu
