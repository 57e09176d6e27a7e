// Whole BG planes, their content keys, BG descriptions and the images of plain tiled objects.

#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "gfx/ppu_planes.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"

namespace vl::ppu {
namespace {

using test::rgb5;

class Planes : public ::testing::Test {
protected:
    Ram ram;
    test::PpuScene scene{ram};
    void SetUp() override {
        // Banks A-D cover engine A's whole BG region; E is engine A's BG extended palettes.
        for (int b = 0; b < 4; b++) scene.bank(b, test::bank_control(1, uint32_t(b)));
        scene.bank(4, test::bank_control(4));
        for (int i = 0; i < 256; i++) scene.bg_palette(Engine::A, i, uint16_t(i * 37));
        for (uint32_t i = 0; i < 0x4000; i++) scene.bank16(4, 2 * i, uint16_t(0x8000 | (i * 11)));
        // 64 tiles in 4 and in 8 bits per pixel at 0x10000, each pixel's index from its tile and position.
        for (uint32_t t = 0; t < 64; t++) {
            scene.tile4(0x06010000 + t * 32, [t](int x, int y) { return (x + y + t) % 16; });
            scene.tile8(0x06018000 + t * 64, [t](int x, int y) { return (x * 7 + y + t * 3) % 256; });
        }
    }
    // Text::at through the CPU view, as the line renderer reads it: the oracle where nothing is mirrored.
    uint16_t text_at(Engine e, int n, uint32_t x, uint32_t y) const {
        const EngineMemory mem(ram, e);
        return Text::of(mem, ram.read(0x04000000, 4), n).at(mem, x, y);
    }
};

TEST_F(Planes, WholePlaneOfEveryTextSizeMatchesTheLineRenderersPixels) {
    struct Case {
        uint16_t size;
        uint32_t width, height;
        bool colours256;
    };
    for (const Case c : {Case{0, 256, 256, false}, Case{1, 512, 256, false}, Case{2, 256, 512, true}, Case{3, 512, 512, true}}) {
        // BG2 with its map at 0x8000, 256-colour maps reading extended palettes (display control bit 30).
        const uint16_t cnt = uint16_t((c.colours256 ? 6 : 4) << 2 | 16 << 8 | c.size << 14 | (c.colours256 ? 0x80 : 0));
        scene.bg_control(Engine::A, 2, cnt).dispcnt(Engine::A, 0x10000 | 0x400 | 1u << 30);
        for (uint32_t ty = 0; ty < c.height / 8; ty++)
            for (uint32_t tx = 0; tx < c.width / 8; tx++)
                scene.text_entry(0x06008000, c.width / 8, tx, ty, uint16_t(((tx * 5 + ty * 3) % 64) | ((tx + ty) & 3) << 10 | (ty % 16) << 12));
        const auto p = plane(ram, Engine::A, 2);
        ASSERT_TRUE(p) << c.size;
        EXPECT_EQ(p->width, c.width);
        EXPECT_EQ(p->height, c.height);
        ASSERT_EQ(p->colours.size(), size_t(c.width) * c.height);
        size_t opaque = 0;
        const EngineMemory mem(ram, Engine::A);
        const Text text = Text::of(mem, ram.read(0x04000000, 4), 2);
        for (uint32_t y = 0; y < c.height; y++)
            for (uint32_t x = 0; x < c.width; x++) {
                ASSERT_EQ(p->colours[y * c.width + x], text.at(mem, x, y)) << c.size << " at " << x << "," << y;
                opaque += p->colours[y * c.width + x] != 0;
            }
        EXPECT_GT(opaque, p->colours.size() / 2);
    }
}

TEST_F(Planes, RightHalfOfAWideMapComesFromTheSecondScreenBlock) {
    scene.bg_control(Engine::A, 0, uint16_t(4 << 2 | 16 << 8 | 1 << 14)).dispcnt(Engine::A, 0x10000 | 0x100);
    scene.text_fill(0x06008000, 64, 32, 0);
    scene.text_entry(0x06008000, 64, 40, 3, 5);  // block 1
    const auto p = plane(ram, Engine::A, 0);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width, 512u);
    EXPECT_EQ(p->colours[size_t(3 * 8 + 1) * 512 + 40 * 8 + 2], uint16_t(0x8000 | ((2 + 1 + 5) % 16) * 37));
}

TEST_F(Planes, TilesPastTheCopiedRegionAreTransparent) {
    // Character base 0x3C000 + display control block 7 (0x70000) lies past engine A's 0x80000 bytes; the CPU
    // view would mirror it back to 0x2C000, where tiles are.
    scene.solid_tile4(0x0602C000, 3).bg_control(Engine::A, 1, uint16_t(15 << 2 | 16 << 8));
    scene.text_fill(0x06008000, 32, 32, 0);
    scene.dispcnt(Engine::A, 0x10000 | 0x200 | 7u << 24);
    ASSERT_NE(text_at(Engine::A, 1, 0, 0), 0);
    const auto p = plane(ram, Engine::A, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->colours, std::vector<uint16_t>(256 * 256, 0));
}

TEST_F(Planes, OnlyEnabledTextBgsThatAreNotTheThreeDLayerArePlanes) {
    scene.dispcnt(Engine::A, 0x10000 | 0x100 | 0x8 | 0x600);
    EXPECT_FALSE(plane(ram, Engine::A, 0));  // the 3D layer
    EXPECT_TRUE(plane(ram, Engine::A, 1));
    EXPECT_FALSE(plane(ram, Engine::A, 3));  // disabled
    EXPECT_FALSE(plane(ram, Engine::A, 4));
    EXPECT_FALSE(plane(ram, Engine::A, -1));
    // Mode 1: BG3 is affine; mode 4: BG2 affine, BG3 extended.
    scene.dispcnt(Engine::A, 0x10000 | 0xF00 | 1);
    EXPECT_TRUE(plane(ram, Engine::A, 2));
    EXPECT_FALSE(plane(ram, Engine::A, 3));
    scene.dispcnt(Engine::A, 0x10000 | 0xF00 | 4);
    EXPECT_FALSE(plane(ram, Engine::A, 2));
    EXPECT_FALSE(plane(ram, Engine::A, 3));
    // Engine B's BG0 is a plane even with display control bit 3.
    scene.bank(2, test::bank_control(4)).dispcnt(Engine::B, 0x10000 | 0x100 | 0x8);
    EXPECT_TRUE(plane(ram, Engine::B, 0));
}

TEST_F(Planes, KeysHashTheFirstBytesOfScreenAndCharacterData) {
    // Engine A's display control base blocks add 0x10000 x 1 to the character base and 0x10000 x 2 to the
    // screen base: BG1's screen data at 0x20000 + 3 x 0x800 and its characters at 0x10000 + 0x4000.
    std::vector<uint8_t> screen(600), chars(300);
    for (size_t i = 0; i < screen.size(); i++) screen[i] = uint8_t(i * 13 + 1);
    for (size_t i = 0; i < chars.size(); i++) chars[i] = uint8_t(i * 29 + 7);
    scene.bytes(0x06021800, screen).bytes(0x06014000, chars);
    scene.bg_control(Engine::A, 1, uint16_t(1 << 2 | 3 << 8)).dispcnt(Engine::A, 0x10000 | 0x200 | 1u << 24 | 2u << 27);
    const auto refs = plane_refs(ram, Engine::A, 1);
    ASSERT_TRUE(refs);
    EXPECT_EQ(refs->first, fnv1a64(std::span<const uint8_t>(screen).first(512)));
    EXPECT_EQ(refs->second, fnv1a64(std::span<const uint8_t>(chars).first(256)));
    // Read through the CPU view's mirrors: characters at 0x3C000 + 0x70000 are the bytes at 0x2C000.
    scene.bytes(0x0602C000, chars).bg_control(Engine::A, 1, uint16_t(15 << 2 | 3 << 8));
    scene.dispcnt(Engine::A, 0x10000 | 0x200 | 7u << 24 | 2u << 27);
    EXPECT_EQ(plane_refs(ram, Engine::A, 1), refs);
    // BG0 as the 3D layer still has keys; a disabled BG and an affine BG have none.
    scene.dispcnt(Engine::A, 0x10000 | 0x100 | 0x8);
    EXPECT_TRUE(plane_refs(ram, Engine::A, 0));
    EXPECT_FALSE(plane_refs(ram, Engine::A, 1));
    scene.dispcnt(Engine::A, 0x10000 | 0xF00 | 2);
    EXPECT_FALSE(plane_refs(ram, Engine::A, 2));
}

TEST_F(Planes, BgKindDescribesEachKind) {
    const auto kind = [&](uint32_t dispcnt, int n, uint16_t cnt) {
        scene.dispcnt(Engine::A, dispcnt).bg_control(Engine::A, n, cnt);
        return bg_kind(ram, Engine::A, n);
    };
    scene.affine(Engine::A, 2, 0x100, 0, 0, 0x100, 0, 0).affine(Engine::A, 3, 0x200, 0, 0, 0x100, 0, 0);
    EXPECT_EQ(kind(0x10000, 1, 0), "off");
    EXPECT_EQ(kind(0x10000 | 0x100 | 0x8, 0, 0), "3D");
    EXPECT_EQ(kind(0x10000 | 0x200, 1, 0), "text 256x256, 16 colours");
    EXPECT_EQ(kind(0x10000 | 0x200, 1, 1 << 14 | 0x80), "text 512x256, 256 colours");
    EXPECT_EQ(kind(0x10000 | 0x200, 1, 2 << 14), "text 256x512, 16 colours");
    EXPECT_EQ(kind(0x10000 | 0x200, 1, 3 << 14), "text 512x512, 16 colours");
    EXPECT_EQ(kind(0x10000 | 0x400 | 7, 2, 0), "text 256x256, 16 colours");  // mode 7 reads as text
    EXPECT_EQ(kind(0x10000 | 0x400 | 2, 2, 0), "affine tiles");
    EXPECT_EQ(kind(0x10000 | 0x800 | 1, 3, 0), "affine tiles, scaled");
    EXPECT_EQ(kind(0x10000 | 0x400 | 5, 2, 0x80 | 0x04 | 1 << 14), "direct-colour bitmap 256x256");
    EXPECT_EQ(kind(0x10000 | 0x800 | 5, 3, 0x80 | 2 << 14), "256-colour bitmap 512x256, scaled");
    EXPECT_EQ(kind(0x10000 | 0x800 | 3, 3, 0x80 | 3 << 14), "256-colour bitmap 512x512, scaled");
    EXPECT_EQ(kind(0x10000 | 0x400 | 5, 2, 0x80), "256-colour bitmap 128x128");
    EXPECT_EQ(kind(0x10000 | 0x400 | 5, 2, 0), "extended tiles");
    EXPECT_EQ(kind(0x10000 | 0x800 | 4, 3, 0), "extended tiles, scaled");
}

TEST(PlanesObjects, ImagesOfPlainTiledObjectsInOamOrderUnflipped) {
    Ram ram;
    test::PpuScene scene(ram);
    scene.standard_banks();
    for (int i = 0; i < 256; i++) scene.obj_palette(Engine::B, i, uint16_t(i * 41));
    // 16 x 8 object of two 4-bit tiles (1D): texel (x, y) has index (x + 2y) % 16, 0 transparent.
    for (uint32_t t = 0; t < 2; t++)
        scene.tile4(0x06600000 + 0x40 + t * 32, [t](int x, int y) { return (x + int(t) * 8 + 2 * y) % 16; });
    for (int i = 0; i < 128; i++) scene.object(Engine::B, i, test::Obj{.hidden = true});
    const test::Obj plain{.x = 300, .y = 10, .shape = 1, .size = 0, .flip_x = true, .tile = 2, .palette = 3};
    scene.object(Engine::B, 5, plain);
    scene.object(Engine::B, 9, test::Obj{.shape = 1, .mode = 1, .tile = 2, .palette = 3});  // semi-transparent
    scene.object(Engine::B, 1, test::Obj{.affine = true, .tile = 2});
    scene.object(Engine::B, 2, test::Obj{.affine = true, .double_size = true, .tile = 2});
    scene.object(Engine::B, 3, test::Obj{.mode = 2, .tile = 2});   // OBJ window
    scene.object(Engine::B, 4, test::Obj{.mode = 3, .tile = 2, .palette = 15});  // bitmap
    scene.object(Engine::B, 6, test::Obj{.shape = 3, .tile = 2});
    scene.dispcnt(Engine::B, 0x10000 | 0x10);
    EXPECT_TRUE(obj_images(ram, Engine::B).empty());  // objects off
    scene.dispcnt(Engine::B, 0x10000 | 0x1000 | 0x10);
    const std::vector<SpriteImage> images = obj_images(ram, Engine::B);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].oam, 5u);
    EXPECT_EQ(images[1].oam, 9u);
    for (const SpriteImage& img : images) {
        ASSERT_EQ(img.width, 16u);
        ASSERT_EQ(img.height, 8u);
        ASSERT_EQ(img.colours.size(), 128u);
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 16; x++) {
                const uint32_t idx = (x + 2 * y) % 16;
                EXPECT_EQ(img.colours[y * 16 + x], idx ? uint16_t(0x8000 | (48 + idx) * 41) : 0) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace vl::ppu
