// Per-pixel records for the GPU compositor: the words bit for bit, the header's order, the sources of
// captured VRAM, enhanced planes and replaced sprites, display off, forced blank and VRAM display.

#include <gtest/gtest.h>

#include "gfx/ppu_compose.hpp"
#include "gfx/ppu_records.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"
#include "support/ppu_scenes.hpp"

namespace vl::ppu {
namespace {

using test::rgb5;

const std::array<std::optional<uint32_t>, 4> no_planes{};

// Engine A: BG1, a 16-colour text BG at priority 1 scrolled by (5, 7), fills the screen with a tile whose
// pixel x has colour index x + 1 (palette 2); object 100 is an 8 x 8 tiled object at (10, 20), priority 1,
// semi-transparent, flipped horizontally, whose texel x has index x + 1 (palette 1).
class Records : public ::testing::Test {
protected:
    Ram ram;
    test::PpuScene scene{ram};
    void SetUp() override {
        scene.standard_banks();
        for (int i = 0; i < 256; i++)
            scene.bg_palette(Engine::A, i, uint16_t(0x8000 | (i * 97))).obj_palette(Engine::A, i, uint16_t(i * 131));
        scene.bg_palette(Engine::A, 0, rgb5(1, 2, 3));
        scene.tile4(0x06000000 + 0x20, [](int x, int) { return x + 1; });
        scene.bg_control(Engine::A, 1, uint16_t(1 | 8 << 8)).scroll(Engine::A, 1, 5, 7);
        scene.text_fill(0x06004000, 32, 32, uint16_t(1 | 2 << 12));
        scene.tile4(0x06400000 + 0x20, [](int x, int) { return x + 1; });
        for (int i = 0; i < 128; i++) scene.object(Engine::A, i, test::Obj{.hidden = true});
        scene.object(Engine::A, 100, test::Obj{.x = 10, .y = 20, .mode = 1, .flip_x = true, .tile = 1, .priority = 1, .palette = 1});
        scene.blend(Engine::A, 0x3F | 1 << 6 | 0x3F << 8, 9 | 7 << 8, 0x1F).master_brightness(Engine::A, 1u << 14 | 5);
        scene.dispcnt(Engine::A, 0x10000 | 0x200 | 0x1000 | 0x10);
    }
    uint16_t bg(uint32_t index) const { return uint16_t((index * 97) & 0x7FFF); }
    uint16_t obj(uint32_t index) const { return uint16_t((index * 131) & 0x7FFF); }
    static const Record& at(const ppu::Records& r, uint32_t x, uint32_t y) { return r.records[y * 256 + x]; }
};

TEST_F(Records, WordsCarryBothCandidatesAndTheirSources) {
    std::array<std::optional<uint32_t>, 4> planes{};
    planes[1] = 6;
    std::vector<uint8_t> sprites(128, 0);
    sprites[100] = 1;
    const ppu::Records r = records(ram, Engine::A, {}, false, planes, sprites);
    ASSERT_EQ(r.show, Show::Shown);
    ASSERT_EQ(r.records.size(), screen_pixels);
    // Pixel (12, 22): object column 2, texel x 7 - 2 = 5 (index 6), row 2; BG1 at plane (17, 29), index 2.
    const Record& p = at(r, 12, 22);
    EXPECT_EQ(p[0], 0x80000000u | obj(16 + 6) | 4u << 15 | 1u << 18 | 1u << 20 | 1u << 25);
    EXPECT_EQ(p[1], 0x80000000u | bg(32 + 2) | 1u << 15 | 1u << 18);
    EXPECT_EQ(p[2], 0x80000000u | 15u << 27 | 1u << 26 | 100u << 18 | 2u << 9 | 5u);
    EXPECT_EQ(p[3], 0x80000000u | 6u << 27 | 29u << 9 | 17u);
    // Outside the object: BG1 alone, the second words empty.
    const Record& q = at(r, 100, 150);
    EXPECT_EQ(q[0], 0x80000000u | bg(32 + ((100 + 5) % 8) + 1) | 1u << 15 | 1u << 18 | 1u << 25);
    EXPECT_EQ(q[3], 0u);
    EXPECT_EQ(q[1], 0u);
    EXPECT_EQ(q[2], 0x80000000u | 6u << 27 | 157u << 9 | 105u);
    // The header: backdrop, blend control, blend alpha, EVY limited to 16, BG0 priority, master brightness.
    EXPECT_EQ(r.params, (std::array<uint32_t, 6>{rgb5(1, 2, 3), 0x3F | 1 << 6 | 0x3F << 8, 9 | 7 << 8, 16, 0, 1u << 14 | 5}));
}

TEST_F(Records, SourcesWithoutAReplacementStayEmpty) {
    std::vector<uint8_t> sprites(128, 0);
    sprites[100] = 2;  // only 1 marks a replacement
    for (const std::span<const uint8_t> list : {std::span<const uint8_t>{}, std::span<const uint8_t>(sprites),
                                                std::span<const uint8_t>(sprites).first(100)}) {
        const ppu::Records r = records(ram, Engine::A, {}, false, no_planes, list);
        const Record& p = at(r, 12, 22);
        EXPECT_NE(p[0] & 0x80000000u, 0u);
        EXPECT_EQ(p[2], 0u);
        EXPECT_EQ(p[3], 0u);  // no plane slot for BG1
    }
}

TEST_F(Records, CandidatesAreInFrontToBackOrder) {
    // BG1 at priority 0 goes in front of the priority 1 object.
    scene.bg_control(Engine::A, 1, uint16_t(0 | 8 << 8));
    const ppu::Records r = records(ram, Engine::A, {}, false, no_planes, {});
    const Record& p = at(r, 12, 22);
    EXPECT_EQ((p[0] >> 15) & 7, 1u);
    EXPECT_EQ((p[1] >> 15) & 7, 4u);
    EXPECT_EQ(p[1], 0x80000000u | obj(16 + 6) | 4u << 15 | 1u << 18 | 1u << 20);
}

TEST_F(Records, BackdropOnlyPixelsKeepTheWindowAndThreeDBits) {
    // BG0 is the 3D layer (no candidate of its own here); window 0 covers x 0-99 with everything on, the
    // outside shows nothing and has no effects.
    scene.window(Engine::A, 0, 0, 100, 0, 192).window_inside(Engine::A, 0x3F).window_outside(Engine::A, 0);
    scene.dispcnt(Engine::A, 0x10000 | 0x100 | 0x8 | 0x2000);
    const ppu::Records r = records(ram, Engine::A, {}, false, no_planes, {});
    EXPECT_EQ(at(r, 50, 50), (Record{1u << 25 | 1u << 26, 0, 0, 0}));
    EXPECT_EQ(at(r, 150, 50), (Record{0, 0, 0, 0}));
    // Without the 3D flag only the effects bit stays.
    scene.dispcnt(Engine::A, 0x10000 | 0x2000);
    EXPECT_EQ(at(records(ram, Engine::A, {}, false, no_planes, {}), 50, 50), (Record{1u << 25, 0, 0, 0}));
}

TEST_F(Records, CapturedBitmapPixelsPointIntoTheirShadowsSlot) {
    // Object 100 becomes a flipped 8 x 8 bitmap object (1D) whose texels bank B holds from offset 0.
    for (uint32_t i = 0; i < 64; i++) scene.write16(0x06400000 + 2 * i, uint16_t(0x8000 | i));
    scene.object(Engine::A, 100, test::Obj{.x = 10, .y = 20, .mode = 3, .flip_x = true, .flip_y = true, .priority = 0, .palette = 15});
    scene.dispcnt(Engine::A, 0x10000 | 0x200 | 0x1000 | 0x40);
    Shadow sh{.bank = 1, .width = 8, .slot = 3};
    for (uint32_t i = 0; i < 64; i++) sh.writes.push_back({2 * i, uint16_t(0x8000 | i)});
    // The GPU road keeps the picture in the pool: an empty hi still gives a source.
    const std::vector<const Shadow*> shadows{&sh};
    const ppu::Records r = records(ram, Engine::A, shadows, false, no_planes, {});
    // Pixel (12, 22): column 2, row 2, flipped: texel (5, 5).
    EXPECT_EQ(at(r, 12, 22)[0], 0x80000000u | (5 + 8 * 5) | 4u << 15 | 17u << 20 | 1u << 25);
    EXPECT_EQ(at(r, 12, 22)[2], 0x80000000u | 3u << 27 | 1u << 26 | 1u << 25 | 5u << 9 | 5u);
    // No shadow: no source.
    EXPECT_EQ(at(records(ram, Engine::A, {}, false, no_planes, {}), 12, 22)[2], 0u);
}

TEST_F(Records, DisplayOffAndForcedBlankShowNothingUnlessWhole) {
    for (uint32_t dispcnt : {0x0u | 0x200u, 0x10080u | 0x200u}) {
        scene.dispcnt(Engine::A, dispcnt);
        const ppu::Records off = records(ram, Engine::A, {}, false, no_planes, {});
        EXPECT_EQ(off.show, Show::NotShown);
        EXPECT_TRUE(off.records.empty());
        EXPECT_EQ(off.params[0], rgb5(1, 2, 3));
        const ppu::Records whole = records(ram, Engine::A, {}, true, no_planes, {});
        EXPECT_EQ(whole.show, Show::Shown);
        ASSERT_EQ(whole.records.size(), screen_pixels);
        EXPECT_EQ(at(whole, 100, 150)[0] & 0x80038000u, 0x80000000u | 1u << 15);
    }
}

TEST_F(Records, VramDisplayGivesTheBanksWordsAsBg0WithCapturedSources) {
    for (uint32_t i = 0; i < 0x10000; i++) scene.bank16(2, 2 * i, uint16_t(i * 3));
    scene.dispcnt(Engine::A, 0x20000 | 2u << 18);
    Shadow sh{.bank = 2, .width = 256, .slot = 2};
    for (uint32_t i = 0; i < 256 * 4; i++) sh.writes.push_back({0x400 + 2 * i, 0});  // screen rows 2-5
    const std::vector<const Shadow*> shadows{&sh};
    const ppu::Records r = records(ram, Engine::A, shadows, false, no_planes, {});
    ASSERT_EQ(r.show, Show::Shown);
    EXPECT_EQ(at(r, 7, 1), (Record{0x80000000u | ((256 + 7) * 3 & 0x7FFF), 0, 0, 0}));
    EXPECT_EQ(at(r, 7, 3), (Record{0x80000000u | ((3 * 256 + 7) * 3 & 0x7FFF), 0, 0x80000000u | 2u << 27 | 1u << 9 | 7u, 0}));
    EXPECT_EQ(r.params, (std::array<uint32_t, 6>{0, 0, 0, 0, 0, 1u << 14 | 5}));
    // As a capture's source A the engine is composed instead.
    const ppu::Records whole = records(ram, Engine::A, shadows, true, no_planes, {});
    EXPECT_EQ(whole.params[0], rgb5(1, 2, 3));
    EXPECT_EQ(at(whole, 7, 1), (Record{1u << 25, 0, 0, 0}));
}

TEST(RecordsScenes, FrontTwoCandidatesAreThoseOfTheSortedList) {
    for (void (*build)(Ram&) : {test::menu_scene, test::affine_objects_128,
                                +[](Ram& r) { std::vector<uint16_t> l; test::scene_3d_blend(r, l); }}) {
        Ram ram;
        build(ram);
        for (Engine e : {Engine::A, Engine::B}) {
            const ppu::Records r = records(ram, e, {}, false, no_planes, {});
            const Scan scan(ram, e);
            BgRows rows;
            Px list[max_cands];
            for (int y = 0; y < screen_height; y++) {
                scan.bg_rows(y, {}, rows);
                for (int x = 0; x < screen_width; x++) {
                    uint8_t window = 0;
                    const int n = scan.cands(rows, x, y, list, window);
                    order(list, n);
                    const auto word = [&](int i) {
                        const Px& p = list[i];
                        return i < n ? 0x80000000u | (p.colour & 0x7FFFu) | uint32_t(p.layer) << 15 | uint32_t(p.priority) << 18 | uint32_t(p.alpha) << 20 : 0u;
                    };
                    const Record& rec = r.records[size_t(y) * 256 + size_t(x)];
                    ASSERT_EQ(rec[0] & ~(3u << 25), word(0)) << int(e) << " at " << x << "," << y;
                    ASSERT_EQ(rec[1], word(1)) << int(e) << " at " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vl::ppu
