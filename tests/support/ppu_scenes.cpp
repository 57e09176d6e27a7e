#include "support/ppu_scenes.hpp"

#include <cmath>
#include <random>

#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"

namespace vl::test {

namespace {

using ppu::Engine;

uint16_t random_colour(std::mt19937& rng) { return uint16_t(rng() & 0x7FFF); }

void palettes(PpuScene& s, Engine e, std::mt19937& rng) {
    for (int i = 0; i < 256; i++) s.bg_palette(e, i, random_colour(rng)).obj_palette(e, i, random_colour(rng));
}

// Tiles with a quarter of their pixels transparent: 128 tiles of 4 bpp at 0x0000 and 128 of 8 bpp at 0x4000
// of each character block used.
void tiles(PpuScene& s, uint32_t base, std::mt19937& rng) {
    for (uint32_t t = 0; t < 128; t++) {
        s.tile4(base + t * 32, [&](int, int) { return (rng() & 3) ? 1 + rng() % 15 : 0; });
        s.tile8(base + 0x4000 + t * 64, [&](int, int) { return (rng() & 3) ? 1 + rng() % 255 : 0; });
    }
}

// Four text BGs (two 4 bpp, two 8 bpp, one 512 x 256) scrolled, two to a priority, with alpha blending
// between BG0 and BG1.
void text_bgs(PpuScene& s, Engine e, std::mt19937& rng) {
    const uint32_t vram = PpuScene::bg_vram(e);
    tiles(s, vram + 0x8000, rng);  // character base 2 (4 bpp) and 3 (8 bpp)
    for (int n = 0; n < 4; n++) {
        const bool wide = n == 0;
        const bool c256 = n >= 2;
        const uint32_t screen = 0x1000u * uint32_t(n);  // 2 KiB blocks 2n and 2n + 1
        s.bg_control(e, n, uint16_t((n & 1) | (c256 ? 3 << 2 | 0x80 : 2 << 2) | (screen / 0x800) << 8 | (wide ? 1 << 14 : 0)));
        s.scroll(e, n, uint16_t(17 * n + 3), uint16_t(29 * n + 5));
        for (uint32_t ty = 0; ty < 32; ty++)
            for (uint32_t tx = 0; tx < (wide ? 64u : 32u); tx++)
                s.text_entry(vram + screen, wide ? 64 : 32, tx, ty, uint16_t((rng() % 128) | (rng() & 0xC00) | (rng() % 16) << 12));
    }
    s.blend(e, 1 | 1 << 6 | 2 << 8, 10 | 6 << 8);
}

void objects(PpuScene& s, Engine e, int count, std::mt19937& rng, bool semi) {
    const uint32_t vram = PpuScene::obj_vram(e);
    for (uint32_t t = 0; t < 256; t++) s.tile4(vram + t * 32, [&](int, int) { return (rng() & 7) ? 1 + rng() % 15 : 0; });
    for (int i = 0; i < 128; i++) s.object(e, i, Obj{.hidden = true});
    for (int i = 0; i < count; i++) {
        s.object(e, i, Obj{.x = int(rng() % 256), .y = int(rng() % 192), .shape = 0, .size = 2,
                           .mode = semi && (i % 3 == 0) ? 1u : 0u, .tile = uint32_t(i % 16) * 16,
                           .priority = uint32_t(rng() % 4), .palette = uint32_t(rng() % 16)});
    }
}

}  // namespace

void menu_scene(Ram& ram) {
    PpuScene s(ram);
    s.standard_banks();
    std::mt19937 rng(1);
    for (Engine e : {Engine::A, Engine::B}) {
        palettes(s, e, rng);
        text_bgs(s, e, rng);
        objects(s, e, 32, rng, false);
        s.dispcnt(e, 0x10000 | 0xF00 | 0x1000 | 0x10);
    }
}

void scene_3d_blend(Ram& ram, std::vector<uint16_t>& layer) {
    PpuScene s(ram);
    s.standard_banks();
    std::mt19937 rng(2);
    for (Engine e : {Engine::A, Engine::B}) {
        palettes(s, e, rng);
        text_bgs(s, e, rng);
        objects(s, e, 48, rng, true);
    }
    // Engine A: the 3D layer as BG0, blended over BG1-BG3; bitmap objects with alpha on top.
    layer.assign(ppu::screen_pixels, 0);
    for (size_t i = 0; i < layer.size(); i++)
        if (rng() % 8) layer[i] = uint16_t(0x8000 | random_colour(rng));
    for (int i = 48; i < 64; i++)
        s.object(Engine::A, i, Obj{.x = int(rng() % 256), .y = int(rng() % 192), .size = 2, .mode = 3,
                                   .tile = uint32_t(i), .priority = 0, .palette = 1 + uint32_t(i % 15)});
    for (uint32_t off = 0; off < 0x20000; off += 2) s.bank16(1, off, uint16_t(0x8000 | (off * 37)));
    s.blend(Engine::A, 1 | 1 << 6 | 0x3E << 8, 9 | 7 << 8);
    s.dispcnt(Engine::A, 0x10000 | 0x8 | 0xF00 | 0x1000 | 0x10 | 0x40);
    // A frame around the picture: no BG3, no objects and no effects there.
    s.window(Engine::A, 0, 16, 240, 8, 184).window_inside(Engine::A, 63).window_outside(Engine::A, 0x07);
    s.dispcnt(Engine::A, 0x10000 | 0x8 | 0xF00 | 0x1000 | 0x10 | 0x40 | 0x2000);
    // Engine B: brightened BGs; a wrapping window 1 without BG2 and without objects.
    s.blend(Engine::B, 0xF | 2 << 6, 0, 6);
    s.window(Engine::B, 1, 200, 40, 150, 30).window_inside(Engine::B, 0x2B << 8).window_outside(Engine::B, 0x3F);
    s.dispcnt(Engine::B, 0x10000 | 0xF00 | 0x1000 | 0x10 | 0x4000);
}

void affine_objects_128(Ram& ram) {
    PpuScene s(ram);
    s.standard_banks();
    std::mt19937 rng(3);
    for (Engine e : {Engine::A, Engine::B}) {
        palettes(s, e, rng);
        const uint32_t vram = PpuScene::obj_vram(e);
        for (uint32_t t = 0; t < 256; t++) s.tile8(vram + t * 64, [&](int, int) { return (rng() & 7) ? 1 + rng() % 255 : 0; });
        for (int g = 0; g < 32; g++) {
            const double a = g * 0.19634954, k = 1.0 + 0.01 * g;  // rotated, shrunk by up to a quarter
            const auto fx = [&](double v) { return int16_t(v * 256 / k); };
            s.obj_affine(e, g, fx(std::cos(a)), fx(-std::sin(a)), fx(std::sin(a)), fx(std::cos(a)));
        }
        for (int i = 0; i < 128; i++) {
            s.object(e, i, Obj{.x = int(rng() % 256) - 32, .y = int(rng() % 192) - 32, .shape = 0, .size = 2,
                               .affine = true, .double_size = true, .colours256 = true, .group = uint32_t(i % 32),
                               .tile = uint32_t(i % 8) * 32, .priority = uint32_t(rng() % 4)});
        }
        s.bg_palette(e, 0, rgb5(2, 4, 8));
        s.dispcnt(e, 0x10000 | 0x1000 | 0x10);
    }
}

void game_scene(Ram& ram) {
    PpuScene s(ram);
    // A: engine A BGs, B: texture image, C: engine B BGs, D: engine B objects, E: engine A objects,
    // F: texture palette.
    s.bank(0, bank_control(1)).bank(1, bank_control(3)).bank(2, bank_control(4)).bank(3, bank_control(4));
    s.bank(4, bank_control(2)).bank(5, bank_control(3));
    std::mt19937 rng(5);
    for (Engine e : {Engine::A, Engine::B}) {
        palettes(s, e, rng);
        text_bgs(s, e, rng);
        objects(s, e, 64, rng, false);
    }
    // Rings around the texture's middle, four texels to a halfword.
    for (uint32_t y = 0; y < 32; y++)
        for (uint32_t x = 0; x < 32; x += 4) {
            uint32_t texels = 0;
            for (uint32_t k = 0; k < 4; k++)
                texels |= (uint32_t(std::hypot(double(x + k) - 15.5, double(y) - 15.5)) % 15 + 1) << (4 * k);
            s.bank16(1, y * 16 + x / 2, uint16_t(texels));
        }
    for (uint32_t i = 0; i < 16; i++) s.bank16(5, 2 * i, rgb5(2 * i, 31 - i, 8 + i));
    s.write32(0x04000060, 0x1 | 0x8);           // textures, blending
    s.write32(0x04000350, rgb5(0, 0, 4) | 63u << 24);  // alpha 0: the BGs show where nothing is drawn
    s.dispcnt(Engine::A, 0x10000 | 0x8 | 0xF00 | 0x1000 | 0x10);
    s.dispcnt(Engine::B, 0x10000 | 0xF00 | 0x1000 | 0x10);
    s.write16(0x04000304, 0x820F);  // both engines on, engine A on the top screen
}

}  // namespace vl::test
