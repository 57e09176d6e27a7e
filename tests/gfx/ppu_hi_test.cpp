// The 2D engines at a resolution factor: pictures that grow each native pixel into a block, capture shadows
// found through VRAM addresses and bank offsets (wrapped captures included), the 3D layer with its edge
// coverage, VRAM display and captures at the factor.

#include <gtest/gtest.h>

#include "gfx/capture.hpp"
#include "gfx/ppu_compose.hpp"
#include "gfx/ppu_hi.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"
#include "support/ppu_scenes.hpp"

namespace vl::ppu {
namespace {

using test::rgb5;

// A native picture with each pixel grown into an s x s block; `bytes` per pixel.
template <class T>
std::vector<T> grow(const std::vector<T>& pic, uint32_t s, size_t bytes = 1) {
    const size_t w = screen_width, h = pic.size() / bytes / w;
    std::vector<T> out(pic.size() * s * s);
    for (size_t y = 0; y < h * s; y++)
        for (size_t x = 0; x < w * s; x++)
            for (size_t k = 0; k < bytes; k++) out[(y * w * s + x) * bytes + k] = pic[((y / s) * w + x / s) * bytes + k];
    return out;
}

// The first position where two pictures differ, for a readable failure.
template <class T>
std::string first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return "index " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return "";
}

// A shadow of a capture `width` wide of `count` pixels from byte `first` of `bank` whose hi picture at scale s
// gives each sub-pixel a colour of its own.
Shadow numbered_shadow(uint32_t bank, uint32_t first, uint32_t width, uint32_t count, uint32_t s, uint32_t slot = 0) {
    Shadow sh;
    sh.bank = bank;
    sh.width = width;
    sh.slot = slot;
    for (uint32_t i = 0; i < count; i++) sh.writes.push_back({(first + 2 * i) & 0x1FFFE, uint16_t(0x8000 | i)});
    const uint32_t rows = (count + width - 1) / width;
    sh.hi.resize(size_t(rows) * width * s * s);
    for (size_t i = 0; i < sh.hi.size(); i++) sh.hi[i] = uint16_t(0x8000 | ((i * 7919) & 0x7FFF));
    return sh;
}

TEST(PpuHi, WithoutSourcesEachNativePixelBecomesItsBlockOnEveryScene) {
    struct Scene {
        const char* name;
        void (*build)(Ram&, std::vector<uint16_t>&);
    };
    const Scene scenes[] = {
        {"menu", [](Ram& r, std::vector<uint16_t>&) { test::menu_scene(r); }},
        {"3d blend", [](Ram& r, std::vector<uint16_t>& l) { test::scene_3d_blend(r, l); }},
        {"affine objects", [](Ram& r, std::vector<uint16_t>&) { test::affine_objects_128(r); }},
    };
    for (const Scene& sc : scenes) {
        Ram ram;
        std::vector<uint16_t> layer;
        sc.build(ram, layer);
        for (uint32_t s : {1u, 2u, 3u, 4u}) {
            const Shadow unread = numbered_shadow(3, 0x1F000, 256, 16, s);  // bank D, never shown
            for (Engine e : {Engine::A, Engine::B}) {
                // Without a 3D layer, and (engine A of the 3D scene) with the native layer grown to the scale; a
                // shadow of words no candidate reads takes the sub-pixel road without changing the picture.
                EXPECT_EQ(render_hi(ram, e, Hi{.scale = s}), grow(render(ram, e, {}), s, 4))
                    << sc.name << " x" << s << " engine " << int(e);
                EXPECT_EQ(render_hi(ram, e, Hi{.shadows = {&unread}, .scale = s}), grow(render(ram, e, {}), s, 4))
                    << sc.name << " x" << s << " engine " << int(e);
                EXPECT_EQ(graphics_at(ram, e, Hi{.scale = s}), grow(graphics_at(ram, e, std::span<const uint16_t>{}), s))
                    << sc.name << " x" << s << " engine " << int(e);
                if (layer.empty() || e != Engine::A) continue;
                const std::vector<uint16_t> big = grow(layer, s);
                EXPECT_EQ(render_hi(ram, e, Hi{.scale = s, .layer = big}), grow(render(ram, e, layer), s, 4))
                    << sc.name << " with 3D x" << s;
                EXPECT_EQ(graphics_at(ram, e, Hi{.scale = s, .layer = big}), grow(graphics_at(ram, e, layer), s))
                    << sc.name << " with 3D x" << s;
            }
        }
    }
}

TEST(PpuHi, MasterBrightnessMatchesTheNativeScreen) {
    Ram ram;
    test::menu_scene(ram);
    const Shadow unread = numbered_shadow(3, 0x1F000, 256, 16, 2);
    for (const uint16_t bright : {uint16_t(1u << 14 | 5), uint16_t(2u << 14 | 7), uint16_t(2u << 14 | 31), uint16_t(3u << 14 | 9)}) {
        test::PpuScene(ram).master_brightness(Engine::B, bright);
        const std::vector<uint8_t> want = grow(render(ram, Engine::B, {}), 2, 4);
        EXPECT_EQ(render_hi(ram, Engine::B, Hi{.scale = 2}), want) << bright;
        EXPECT_EQ(render_hi(ram, Engine::B, Hi{.shadows = {&unread}, .scale = 2}), want) << bright;
    }
}

TEST(PpuHi, ShadowIndexWrapsWithTheCaptureAroundTheBank) {
    // A 256 x 192 capture from 0x18000: its first 0x8000 bytes fill the bank's end, the rest start again at 0.
    Ram ram;
    test::PpuScene(ram).bank16(3, 0, 0x8000);
    const CaptureImage img = capture_image(ram, 3u << 20 | 3u << 18 | 1u << 29 | 3u << 16, {});
    Shadow sh{.writes = img.writes, .bank = img.bank, .width = 256};
    EXPECT_EQ(sh.index_of(0x18000), 0u);
    EXPECT_EQ(sh.index_of(0x1FFFE), 0x3FFFu);
    EXPECT_EQ(sh.index_of(0), 0x4000u);  // row 64, column 0
    EXPECT_EQ(sh.index_of(0xFFFE), 0xBFFFu);  // the last write
    EXPECT_EQ(sh.index_of(0x10000), std::nullopt);
    // A shorter capture of 0x5000 pixels wraps too and ends at 0x2000 - 2; past it nothing is held.
    sh.writes.resize(0x5000);
    sh.width = 128;
    EXPECT_EQ(sh.index_of(0x1FFE), 0x4FFFu);
    EXPECT_EQ(sh.index_of(0x2000), std::nullopt);
    EXPECT_EQ(sh.index_of(0x17FFE), std::nullopt);
    // No writes, or no width, hold nothing.
    EXPECT_EQ(Shadow{.width = 256}.index_of(0), std::nullopt);
    EXPECT_EQ((Shadow{.writes = img.writes, .width = 0}.index_of(0x18000)), std::nullopt);

    const std::vector<const Shadow*> list{&sh};
    const auto hit = find_in_bank(list, 3, 0x1FFE);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->x, 127u);
    EXPECT_EQ(hit->y, 159u);
    EXPECT_FALSE(find_in_bank(list, 2, 0x1FFE));
}

TEST(PpuHi, FindGoesThroughTheCpuViewAndTakesBanksInOrder) {
    Ram ram;
    test::PpuScene scene(ram);
    // Banks A and B both at 0x06000000; both have shadows holding offset 0x100; B's shadow comes first.
    scene.bank(0, test::bank_control(1)).bank(1, test::bank_control(1));
    const Shadow b = numbered_shadow(1, 0, 256, 256, 1, 1), a = numbered_shadow(0, 0, 256, 256, 1, 0);
    const Hi hi{.shadows = {&b, &a}};
    auto hit = hi.find(ram, 0x06000100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->shadow, &a);
    EXPECT_EQ(hit->x, 0x80u);
    // Engine A's BG region mirrors every 0x80000 bytes.
    hit = hi.find(ram, 0x06080100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->shadow, &a);
    // Odd addresses, addresses past the shadows' pixels, and addresses outside VRAM find nothing.
    EXPECT_FALSE(hi.find(ram, 0x06000101));
    EXPECT_FALSE(hi.find(ram, 0x06000200));
    EXPECT_FALSE(hi.find(ram, 0x02000100));
    EXPECT_FALSE(hi.find(ram, 0x06400100));
    // With A unmapped, B's shadow answers.
    scene.bank(0, 0);
    hit = hi.find(ram, 0x06000100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->shadow, &b);
}

TEST(PpuHi, ShadowIsCurrentWhileEveryWriteStands) {
    Ram ram;
    test::PpuScene scene(ram);
    Shadow sh = numbered_shadow(2, 0x1FF00, 128, 300, 1);  // wraps past the bank's end
    EXPECT_FALSE(sh.current(ram.vram));
    for (const CaptureWrite& w : sh.writes) scene.bank16(2, w.offset, w.value);
    EXPECT_TRUE(sh.current(ram.vram));
    scene.bank16(2, sh.writes.back().offset, uint16_t(sh.writes.back().value ^ 0x100));  // the high byte
    EXPECT_FALSE(sh.current(ram.vram));
    scene.bank16(2, sh.writes.back().offset, sh.writes.back().value);
    sh.bank = 9;
    EXPECT_FALSE(sh.current(ram.vram));
}

// Engine A showing one 8 x 8 bitmap object at (0, 0) in front of a plain backdrop; its pixels live in bank B
// at OBJ VRAM offset 2 (tx + 8 ty).
class HiBitmapObject : public ::testing::Test {
protected:
    Ram ram;
    test::PpuScene scene{ram};
    void SetUp() override {
        scene.standard_banks().bg_palette(Engine::A, 0, rgb5(1, 1, 1));
        for (int i = 1; i < 128; i++) scene.object(Engine::A, i, test::Obj{.hidden = true});
        for (uint32_t i = 0; i < 64; i++) scene.write16(0x06400000 + 2 * i, uint16_t(0x8000 | i));
        scene.dispcnt(Engine::A, 0x10000 | 0x1000 | 0x40);  // bitmap objects in 1D
    }
    void object(bool fx, bool fy) {
        scene.object(Engine::A, 0, test::Obj{.mode = 3, .flip_x = fx, .flip_y = fy, .palette = 15});
    }
};

TEST_F(HiBitmapObject, CapturedPixelsComeFromTheShadowMirroredWithTheObject) {
    constexpr uint32_t s = 2;
    const Shadow sh = numbered_shadow(1, 0, 8, 64, s, 3);
    for (const bool fx : {false, true}) {
        for (const bool fy : {false, true}) {
            object(fx, fy);
            const std::vector<uint16_t> pic = graphics_at(ram, Engine::A, Hi{.shadows = {&sh}, .scale = s});
            for (uint32_t r = 0; r < 8; r++) {
                for (uint32_t c = 0; c < 8; c++) {
                    const uint32_t tx = fx ? 7 - c : c, ty = fy ? 7 - r : r;
                    for (uint32_t sy = 0; sy < s; sy++) {
                        for (uint32_t sx = 0; sx < s; sx++) {
                            const uint16_t want = sh.hi_at(s, tx, ty, fx ? s - 1 - sx : sx, fy ? s - 1 - sy : sy) & 0x7FFF;
                            ASSERT_EQ(pic[(r * s + sy) * 256 * s + c * s + sx], want)
                                << fx << fy << " at " << c << "," << r << " sub " << sx << "," << sy;
                        }
                    }
                }
            }
            // Outside the object the backdrop fills whole blocks.
            EXPECT_EQ(pic[8 * s], rgb5(1, 1, 1));
        }
    }
}

TEST_F(HiBitmapObject, ShadowsWithoutAPictureAtTheScaleAreNotFound) {
    object(false, false);
    Shadow empty = numbered_shadow(1, 0, 8, 64, 2);
    empty.hi.clear();  // the picture lives in the GPU pool
    Shadow other_scale = numbered_shadow(1, 0, 8, 64, 1);
    Shadow short_rows = numbered_shadow(1, 0, 8, 64, 2);
    short_rows.hi.resize(short_rows.hi.size() - 1);
    const std::vector<uint16_t> plain = grow(graphics_at(ram, Engine::A, std::span<const uint16_t>{}), 2);
    for (const Shadow* sh : {&empty, &other_scale, &short_rows})
        EXPECT_EQ(graphics_at(ram, Engine::A, Hi{.shadows = {sh}, .scale = 2}), plain);
    // A later shadow that has its picture still serves.
    const Shadow good = numbered_shadow(1, 0, 8, 64, 2);
    const std::vector<uint16_t> pic = graphics_at(ram, Engine::A, Hi{.shadows = {&empty, &good}, .scale = 2});
    EXPECT_EQ(pic[1], good.hi_at(2, 0, 0, 1, 0) & 0x7FFF);
}

// Engine A with the 3D layer as BG0 over a white backdrop.
class Hi3d : public ::testing::Test {
protected:
    Ram ram;
    test::PpuScene scene{ram};
    void SetUp() override {
        scene.bg_palette(Engine::A, 0, rgb5(31, 31, 31)).dispcnt(Engine::A, 0x10000 | 0x100 | 0x8);
    }
};

TEST_F(Hi3d, CoverageMixesTheEdgeWithThePictureBehind) {
    constexpr uint32_t s = 2;
    const std::vector<uint16_t> layer(256 * s * 192 * s, 0x8000);  // black everywhere
    struct Case {
        int coverage;  // -1: no coverage list
        uint16_t want;
    };
    for (const Case c : {Case{8, rgb5(15, 15, 15)}, Case{4, rgb5(23, 23, 23)}, Case{15, rgb5(1, 1, 1)},
                         Case{16, 0}, Case{0, 0}, Case{200, 0}, Case{-1, 0}}) {
        const std::vector<uint8_t> cov(layer.size(), uint8_t(c.coverage));
        const Hi hi{.scale = s, .layer = layer, .coverage = c.coverage < 0 ? std::span<const uint8_t>{} : cov};
        const std::vector<uint16_t> pic = graphics_at(ram, Engine::A, hi);
        EXPECT_EQ(pic[0], c.want) << c.coverage;
        EXPECT_EQ(pic[pic.size() - 1], c.want) << c.coverage;
    }
}

TEST_F(Hi3d, SubPixelsOfTheLayerAreComposedEachWithTheBgsInFront) {
    constexpr uint32_t s = 3;
    // BG1 (priority 0, in front of the 3D layer at priority 1) covers the left half of the screen.
    scene.standard_banks().bg_palette(Engine::A, 1, rgb5(0, 31, 0));
    scene.solid_tile4(0x06000000 + 0x20, 1).bg_control(Engine::A, 0, 1).bg_control(Engine::A, 1, 0 | 8 << 8);
    for (uint32_t ty = 0; ty < 24; ty++)
        for (uint32_t tx = 0; tx < 16; tx++) scene.text_entry(0x06000000 + 0x4000, 32, tx, ty, 1);
    scene.dispcnt(Engine::A, 0x10000 | 0x300 | 0x8);
    // One red sub-pixel in the middle of block (200, 100) and one under BG1 at block (10, 10).
    std::vector<uint16_t> layer(256 * s * 192 * s, 0);
    layer[(100 * s + 1) * 256 * s + 200 * s + 1] = 0x8000 | rgb5(31, 0, 0);
    layer[(10 * s + 1) * 256 * s + 10 * s + 1] = 0x8000 | rgb5(31, 0, 0);
    const std::vector<uint16_t> pic = graphics_at(ram, Engine::A, Hi{.scale = s, .layer = layer});
    const auto at = [&](uint32_t x, uint32_t y) { return pic[size_t(y) * 256 * s + x]; };
    EXPECT_EQ(at(200 * s + 1, 100 * s + 1), rgb5(31, 0, 0));
    EXPECT_EQ(at(200 * s, 100 * s + 1), rgb5(31, 31, 31));
    EXPECT_EQ(at(200 * s + 2, 100 * s + 2), rgb5(31, 31, 31));
    EXPECT_EQ(at(10 * s + 1, 10 * s + 1), rgb5(0, 31, 0));
    // A window that hides BG0 hides the 3D layer too.
    scene.window(Engine::A, 0, 0, 255, 0, 191).window_inside(Engine::A, 0x3E).dispcnt(Engine::A, 0x10000 | 0x300 | 0x8 | 0x2000);
    EXPECT_EQ(graphics_at(ram, Engine::A, Hi{.scale = s, .layer = layer})[(100 * s + 1) * 256 * s + 200 * s + 1],
              rgb5(31, 31, 31));
}

TEST_F(Hi3d, EngineBNeverShowsTheLayer) {
    scene.bg_palette(Engine::B, 0, rgb5(3, 3, 3)).dispcnt(Engine::B, 0x10000 | 0x100 | 0x8);
    const std::vector<uint16_t> layer(256 * 2 * 192 * 2, 0x8000);
    const std::vector<uint16_t> pic = graphics_at(ram, Engine::B, Hi{.scale = 2, .layer = layer});
    EXPECT_EQ(pic[0], rgb5(3, 3, 3));
}

TEST(PpuHiScreens, DisplayOffAndForcedBlankAreWhiteAtTheScale) {
    Ram ram;
    test::PpuScene scene(ram);
    scene.master_brightness(Engine::A, 2u << 14 | 16);
    for (uint32_t dispcnt : {0u, 0x10080u}) {
        scene.dispcnt(Engine::A, dispcnt);
        const std::vector<uint8_t> rgba = render_hi(ram, Engine::A, Hi{.scale = 3});
        EXPECT_EQ(rgba, std::vector<uint8_t>(256 * 3 * 192 * 3 * 4, 0xFF)) << dispcnt;
    }
}

TEST(PpuHiScreens, VramDisplayTakesCapturedWordsFromTheirShadowAndAppliesBrightness) {
    Ram ram;
    test::PpuScene scene(ram);
    for (uint32_t i = 0; i < 0x10000; i++) scene.bank16(2, 2 * i, uint16_t(rgb5(i & 31, 0, 0)));
    scene.dispcnt(Engine::A, 0x20000 | 2u << 18);
    constexpr uint32_t s = 2;
    // A 128 x 128 capture into bank C at 0x8000: screen rows 64-95 hold it (128-pixel rows packed 256 a line).
    const Shadow sh = numbered_shadow(2, 0x8000, 128, 128 * 128, s, 2);
    const std::vector<uint8_t> rgba = render_hi(ram, Engine::A, Hi{.shadows = {&sh}, .scale = s});
    const auto pixel = [&](uint32_t x, uint32_t y) {
        const size_t i = (size_t(y) * 256 * s + x) * 4;
        return std::array<uint8_t, 4>{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    };
    const auto expect = [](uint16_t c) { return std::array<uint8_t, 4>{expand5(c), expand5(c >> 5), expand5(c >> 10), 255}; };
    // Screen pixel (5, 70) is bank offset 70 x 512 + 10, capture pixel (0x8C0A - 0x8000) / 2 = 1541: x 5, y 12.
    EXPECT_EQ(pixel(5 * s + 1, 70 * s), expect(sh.hi_at(s, 5, 12, 1, 0)));
    EXPECT_EQ(pixel(5 * s, 70 * s + 1), expect(sh.hi_at(s, 5, 12, 0, 1)));
    // Outside the capture the bank's own words show, grown to blocks.
    EXPECT_EQ(pixel(3 * s + 1, 2 * s + 1), expect(rgb5((2 * 256 + 3) & 31, 0, 0)));
    // Master brightness follows.
    scene.master_brightness(Engine::A, 1u << 14 | 16);
    const std::vector<uint8_t> white = render_hi(ram, Engine::A, Hi{.shadows = {&sh}, .scale = s});
    EXPECT_EQ(white, std::vector<uint8_t>(white.size(), 0xFF));
}

TEST(PpuHiCapture, WithoutSourcesEachCapturedPixelBecomesItsBlock) {
    Ram ram;
    test::menu_scene(ram);  // source B is bank A, engine A's BG tiles and maps
    for (uint32_t size = 0; size < 4; size++) {
        for (uint32_t mode = 0; mode < 4; mode++) {
            const uint32_t control = 9 | 7u << 8 | size << 20 | 1u << 26 | mode << 29 | 2u << 18;
            const CaptureImage native = capture_image(ram, control, {});
            const auto [w, h] = capture_size(control);
            for (uint32_t s : {1u, 2u}) {
                const std::vector<uint16_t> hi = capture_image_hi(ram, control, Hi{.scale = s});
                ASSERT_EQ(hi.size(), size_t(w) * h * s * s);
                for (size_t i = 0; i < hi.size(); i++) {
                    const size_t y = i / (w * s), x = i % (w * s);
                    ASSERT_EQ(hi[i], native.writes[(y / s) * w + x / s].value) << size << "/" << mode << " x" << s << " at " << i;
                }
            }
        }
    }
}

TEST(PpuHiCapture, SourcesAtTheScaleFollowTheCaptureModes) {
    Ram ram;
    test::PpuScene scene(ram);
    scene.bg_palette(Engine::A, 0, rgb5(31, 0, 0)).dispcnt(Engine::A, 0x10000 | 0x100 | 0x8 | 1u << 18);
    for (uint32_t i = 0; i < 0x10000; i++) scene.bank16(1, 2 * i, uint16_t(0x8000 | rgb5(0, 0, 31)));
    constexpr uint32_t s = 2;
    const std::vector<uint16_t> layer(256 * s * 192 * s, 0x8000 | rgb5(0, 31, 0));
    // Source B's bank (B) holds a 256-wide capture from offset 0; its shadow's picture answers for it.
    const Shadow sh = numbered_shadow(1, 0, 256, 256 * 4, s);
    const Hi hi{.shadows = {&sh}, .scale = s};
    const Hi hi3d{.shadows = {&sh}, .scale = s, .layer = layer};
    const auto size = [](uint32_t sz) { return sz << 20; };
    const auto mode = [](uint32_t m) { return m << 29; };

    // Mode 0, source A = graphics: the engine's picture with bit 15 set, cut to the capture size.
    std::vector<uint16_t> img = capture_image_hi(ram, size(0) | mode(0) | 3u << 18, hi);
    ASSERT_EQ(img.size(), size_t(128 * s * 128 * s));
    EXPECT_EQ(img[0], 0x8000 | rgb5(31, 0, 0));
    img = capture_image_hi(ram, size(0) | mode(0), hi3d);
    EXPECT_EQ(img[0], 0x8000 | rgb5(0, 31, 0));
    // Source A = the 3D layer alone, or zeros without one.
    img = capture_image_hi(ram, size(1) | mode(0) | 1u << 24, hi3d);
    ASSERT_EQ(img.size(), size_t(256 * s * 64 * s));
    EXPECT_EQ(img[5], 0x8000 | rgb5(0, 31, 0));
    img = capture_image_hi(ram, size(1) | mode(0) | 1u << 24, hi);
    EXPECT_EQ(img, std::vector<uint16_t>(img.size(), 0));

    // Mode 1: source B with captured words from the shadow; past the shadow the bank's own words.
    img = capture_image_hi(ram, size(3) | mode(1), hi);
    ASSERT_EQ(img.size(), size_t(256 * s * 192 * s));
    const size_t w = 256 * s;
    EXPECT_EQ(img[(2 * s + 1) * w + 7 * s], sh.hi_at(s, 7, 2, 0, 1));
    EXPECT_EQ(img[(100 * s) * w + 7 * s + 1], 0x8000 | rgb5(0, 0, 31));
    // The source B offset moves the read; it wraps at the bank's 128 KiB.
    img = capture_image_hi(ram, size(3) | mode(1) | 3u << 26, hi);
    EXPECT_EQ(img[(64 * s + 1) * w + 3 * s + 1], sh.hi_at(s, 3, 0, 1, 1));

    // Modes 2 and 3 blend A and B with EVA and EVB.
    img = capture_image_hi(ram, size(3) | mode(2) | 8 | 8u << 8, hi3d);
    EXPECT_EQ(img[(100 * s) * w], capture_blend(0x8000 | rgb5(0, 31, 0), 8, 0x8000 | rgb5(0, 0, 31), 8));
    EXPECT_EQ(img[(1 * s) * w + 1], capture_blend(0x8000 | rgb5(0, 31, 0), 8, sh.hi_at(s, 0, 1, 1, 0), 8));
}

}  // namespace
}  // namespace vl::ppu
