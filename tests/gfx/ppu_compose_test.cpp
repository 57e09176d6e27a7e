// Compositing: candidate order, every blend effect, semi-transparent and bitmap objects; the screens with
// display modes, forced blank, VRAM display, master brightness and the 8-bit conversion.

#include <gtest/gtest.h>

#include <random>

#include "gfx/capture.hpp"
#include "gfx/ppu_compose.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"
#include "support/ppu_scenes.hpp"

namespace vl::ppu {
namespace {

using test::bank_control;
using test::Obj;
using test::rgb5;

// Bit 15 marks the pixel as present and is gone from the composed colour. The last field is 0 for
// a normal object, 1 for a semi-transparent one and 2 + a for a bitmap object of alpha a, so 2 +
// 15 is a bitmap object at full alpha.
Px obj(uint16_t c, uint8_t prio, uint8_t alpha = 0) { return Px{Source{}, uint16_t(0x8000 | c), layer_obj, prio, alpha}; }
Px bg(int n, uint16_t c, uint8_t prio) { return Px{Source{}, uint16_t(0x8000 | c), uint8_t(n), prio, 0}; }

constexpr uint16_t white = rgb5(31, 31, 31);
constexpr uint16_t grey = rgb5(16, 8, 4);
constexpr uint16_t red = rgb5(31, 0, 0);
constexpr uint16_t blue = rgb5(0, 0, 31);

// Blend control parts.
constexpr uint16_t first(uint16_t layers) { return layers; }
// Target bits for the layer behind sit 8 above those for the front layer, so second(L1) is 0x200
// while first(L1) is 2.
constexpr uint16_t second(uint16_t layers) { return uint16_t(layers << 8); }
constexpr uint16_t effect(uint16_t e) { return uint16_t(e << 6); }
// Bit n stands for BG n, then come OBJ and backdrop. Window masks share bits 0 to 4, but there bit
// 5 switches the effects on instead of naming the backdrop.
constexpr uint16_t L0 = 1, L1 = 2, L2 = 4, L3 = 8, LOBJ = 16, LBD = 32;

TEST(PpuCompose, FrontCandidateFollowsPriorityThenLayer) {
    struct Case {
        const char* name;
        std::vector<Px> list;
        uint16_t expected;
    };
    // The lists are in gathering order, OBJ first and BGs ascending, and not sorted by priority,
    // so compose has to find the front candidate itself. In the last case BG1 and BG2 tie at
    // priority 1 and the lower layer number wins.
    const Case cases[] = {
        {"nothing: backdrop", {}, grey},
        {"OBJ before BG0 at equal priority", {obj(red, 1), bg(0, blue, 1)}, red},
        {"BG0 at priority 0 before an OBJ at 1", {obj(red, 1), bg(0, blue, 0)}, blue},
        {"BG0 before BG3 at equal priority", {bg(0, red, 2), bg(3, blue, 2)}, red},
        {"BG3 at priority 0 before BG0 at 1", {bg(0, red, 1), bg(3, blue, 0)}, blue},
        {"lowest priority of many", {obj(white, 3), bg(0, white, 2), bg(1, red, 1), bg(2, white, 1), bg(3, blue, 3)}, red},
    };
    // Blend holds control, the EVA/EVB pair, EVY and the backdrop colour. With control 0 and no
    // special object the front colour comes out unchanged, which isolates the choice of candidate.
    const Blend b{0, 0, 0, grey};
    for (const Case& c : cases) EXPECT_EQ(compose(c.list.data(), int(c.list.size()), 63, b), c.expected) << c.name;
    // order() gives the same front candidate, and keeps equal keys in gathering order.
    std::vector<Px> list = {bg(3, blue, 0), obj(red, 1), bg(0, white, 1), bg(1, white, 0)};
    // BG3 is gathered before BG1 at the same priority 0, yet BG1 must end up first: the layer
    // number decides before the position in the list does. The OBJ then precedes BG0 at priority
    // 1.
    order(list.data(), int(list.size()));
    EXPECT_EQ(list[0].layer, 1);
    EXPECT_EQ(list[1].layer, 3);
    EXPECT_EQ(list[2].layer, layer_obj);
    EXPECT_EQ(list[3].layer, 0);
}

TEST(PpuCompose, EffectsBlendTheFrontTwoAsTheRegistersSay) {
    struct Case {
        const char* name;
        std::vector<Px> list;
        uint8_t window;
        Blend blend;
        uint16_t expected;
    };
    // White at weight 8 over black: 31 * 8 >> 4 = 15, the fraction dropped.
    const uint16_t half_white = rgb5(15, 15, 15);
    // Each row gives the candidates, the window mask, the Blend and the result. For a bitmap
    // object alpha a weighs a + 1 against 15 - a: alpha 1 gives 31 * 2 >> 4 = 3 over black, and
    // alpha 7 over blue gives 15 in red and green but (31 * 8 + 31 * 8) >> 4 = 31 in blue. Such
    // objects ignore EVA and EVB, which are 0 in those rows.
    const Case cases[] = {
        {"backdrop alone, brightened", {}, 63, {uint16_t(first(LBD) | effect(2)), 0, 8, rgb5(15, 0, 31)}, rgb5(23, 15, 31)},
        {"alpha blend", {bg(0, red, 0), bg(1, blue, 1)}, 63, {uint16_t(first(L0) | second(L1) | effect(1)), 8 | 8 << 8, 0, 0},
         rgb5(15, 0, 15)},
        {"alpha blend, second not a second target", {bg(0, red, 0), bg(1, blue, 1)}, 63,
         {uint16_t(first(L0) | second(L2) | effect(1)), 8 | 8 << 8, 0, 0}, red},
        {"alpha blend over the backdrop", {bg(0, red, 0)}, 63, {uint16_t(first(L0) | second(LBD) | effect(1)), 16 | 16 << 8, 0, blue},
         rgb5(31, 0, 31)},
        {"EVA and EVB of 16 and more count as 16", {bg(0, white, 0), bg(1, white, 1)}, 63,
         {uint16_t(first(L0) | second(L1) | effect(1)), 31 | 20 << 8, 0, 0}, white},
        {"top not a first target", {bg(0, red, 0), bg(1, blue, 1)}, 63, {uint16_t(first(L1) | second(L1) | effect(1)), 8 | 8 << 8, 0, 0},
         red},
        {"effects off in this window", {bg(0, red, 0), bg(1, blue, 1)}, 63 & ~0x20,
         {uint16_t(first(L0) | second(L1) | effect(1)), 8 | 8 << 8, 0, 0}, red},
        {"effect 0", {bg(0, red, 0), bg(1, blue, 1)}, 63, {uint16_t(first(L0) | second(L1)), 8 | 8 << 8, 0, 0}, red},
        {"brighten EVY 16 gives white", {bg(2, grey, 0)}, 63, {uint16_t(first(L2) | effect(2)), 0, 16, 0}, white},
        {"darken EVY 16 gives black", {bg(2, grey, 0)}, 63, {uint16_t(first(L2) | effect(3)), 0, 16, 0}, 0},
        {"darken EVY 8", {bg(2, white, 0)}, 63, {uint16_t(first(L2) | effect(3)), 0, 8, 0}, rgb5(16, 16, 16)},
        {"brighten an OBJ", {obj(rgb5(1, 2, 3), 0)}, 63, {uint16_t(first(LOBJ) | effect(2)), 0, 4, 0}, rgb5(8, 9, 10)},
        // Semi-transparent tiled objects blend with EVA/EVB even where the window and effect say no.
        {"semi-transparent OBJ, window off, effect 0", {obj(white, 0, 1), bg(1, 0, 0)}, 0, {second(L1), 8 | 8 << 8, 0, 0},
         half_white},
        {"semi-transparent OBJ over a non-target", {obj(white, 0, 1), bg(1, 0, 0)}, 63, {second(L2), 8 | 8 << 8, 0, 0}, white},
        {"semi-transparent OBJ with brighten as effect", {obj(white, 0, 1), bg(1, 0, 0)}, 63,
         {uint16_t(first(LOBJ) | second(L1) | effect(3)), 8 | 8 << 8, 16, 0}, half_white},
        {"bitmap OBJ alpha 15 shows alone", {obj(red, 0, 2 + 15), bg(1, blue, 0)}, 0, {second(L1), 0, 0, 0}, red},
        {"bitmap OBJ alpha 1 weighs 2 against 14", {obj(white, 0, 2 + 1), bg(1, 0, 0)}, 0, {second(L1), 0, 0, 0},
         rgb5(3, 3, 3)},
        {"bitmap OBJ alpha 7 over the backdrop", {obj(white, 0, 2 + 7)}, 63, {second(LBD), 0, 0, blue}, rgb5(15, 15, 31)},
    };
    // An empty list is passed with a count of 0; the backdrop then serves as the front layer and
    // can itself be a first target, as the first case shows.
    for (const Case& c : cases)
        EXPECT_EQ(compose(c.list.data(), int(c.list.size()), c.window, c.blend), c.expected) << c.name;
}

TEST(PpuCompose, AlphaBlendingMatchesTheChannelFormulaForAllWeights) {
    // Every weight pair and channel pair, the three channels each with other values.
    const auto ch = [](uint32_t x, uint32_t y, uint32_t wa, uint32_t wb) { return std::min((x * wa + y * wb) >> 4, 31u); };
    // Mismatches are counted and checked once at the end, because 17 * 17 weight pairs times 32 *
    // 32 channel pairs make 295936 blends, too many for an assertion each.
    int wrong = 0;
    for (uint32_t wa = 0; wa <= 16; wa++) {
        for (uint32_t wb = 0; wb <= 16; wb++) {
            // Weights stop at 16 since larger ones are clamped, which the table test above covers.
            // Pairs that add up to more than 16 stay in, so the cap at 31 is exercised: 31 and 31
            // at 16 and 16 give 62 before it.
            const Blend b{uint16_t(first(L0) | second(L1) | effect(1)), uint16_t(wa | wb << 8), 0, 0};
            for (uint32_t x = 0; x < 32; x++) {
                for (uint32_t y = 0; y < 32; y++) {
                    // Different values in red, green and blue expose swapped channels, and also a
                    // carry or remainder leaking from one channel into its neighbour.
                    const Px list[2] = {bg(0, rgb5(x, 31 - x, x / 2), 0), bg(1, rgb5(y, y / 3, 31 - y), 1)};
                    const uint16_t want = rgb5(ch(x, y, wa, wb), ch(31 - x, y / 3, wa, wb), ch(x / 2, 31 - y, wa, wb));
                    if (compose(list, 2, 63, b) != want) wrong++;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PpuCompose, BrightenAndDarkenMatchTheChannelFormulaForEveryFactor) {
    // The division truncates the amount added, so brightening 0 with EVY 8 gives 248 / 16 = 15.
    const auto up = [](uint32_t x, uint32_t evy) { return x + evy * (31 - x) / 16; };
    // Here the truncated part is what gets subtracted, so darkening 31 with EVY 8 leaves 31 - 15 =
    // 16. Computing x * (16 - evy) / 16 instead would give 15, so the two forms are not
    // interchangeable.
    const auto down = [](uint32_t x, uint32_t evy) { return x - x * evy / 16; };
    int wrong = 0;
    for (uint32_t evy = 0; evy <= 16; evy++) {
        for (uint32_t x = 0; x < 32; x++) {
            // One candidate is enough: brighten and darken change the front layer alone and need
            // no second target.
            const Px list[1] = {bg(2, rgb5(x, 31 - x, x / 2), 0)};
            const Blend brighten{uint16_t(first(L2) | effect(2)), 0, uint8_t(evy), 0};
            const Blend darken{uint16_t(first(L2) | effect(3)), 0, uint8_t(evy), 0};
            if (compose(list, 1, 63, brighten) != rgb5(up(x, evy), up(31 - x, evy), up(x / 2, evy))) wrong++;
            if (compose(list, 1, 63, darken) != rgb5(down(x, evy), down(31 - x, evy), down(x / 2, evy))) wrong++;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Pixels where graphics_at differs from gathering and composing each pixel on its own.
int picture_mismatches(const Ram& ram, Engine e, std::span<const uint16_t> layer) {
    const std::vector<uint16_t> pic = graphics_at(ram, e, layer);
    // Scan takes its blend settings from the RAM it is built on, so the registers must be set up
    // before this function is called.
    const Scan scan(ram, e);
    BgRows rows;
    Px list[max_cands];
    int mismatches = 0;
    for (int y = 0; y < screen_height; y++) {
        // The BG rows are prepared once per line and then read by cands for each x, so this call
        // has to come before the inner loop.
        scan.bg_rows(y, layer, rows);
        for (int x = 0; x < screen_width; x++) {
            uint8_t window = 0;
            // cands fills the list and also the window mask by reference. compose needs both,
            // since the mask decides whether ordinary effects apply at this pixel.
            const int n = scan.cands(rows, x, y, list, window);
            if (compose(list, n, window, scan.blend) != pic[size_t(y) * screen_width + size_t(x)]) mismatches++;
        }
    }
    return mismatches;
}

TEST(PpuCompose, WholePicturesEqualComposingEachPixelForEveryEffectAndTargetSet) {
    // The 3D scene (semi-transparent and bitmap objects, windows) under each effect, with the OBJs, the
    // backdrop and every BG among the first and second targets in turn.
    struct Case {
        uint16_t control, alpha, evy;
    };
    // The weights include 20, which counts as 16 and lets sums saturate. The last row names every
    // layer as a target and has EVY 16 but effect 0, so blending there can come only from the
    // objects that force it.
    const Case cases[] = {
        {uint16_t(first(L0 | L2 | LBD) | second(L1 | L3 | LOBJ | LBD) | effect(1)), 12 | 5 << 8, 0},
        {uint16_t(first(L1 | L3 | LOBJ) | second(L0 | L2 | LBD) | effect(1)), 20 | 16 << 8, 0},
        {uint16_t(first(L0 | L1 | LOBJ | LBD) | second(L2) | effect(2)), 0, 5},
        {uint16_t(first(L2 | L3 | LBD) | second(L0 | L1 | L2 | L3 | LOBJ | LBD) | effect(3)), 0, 11},
        {uint16_t(first(L0 | L1 | L2 | L3 | LOBJ | LBD) | second(L0 | L1 | L2 | L3 | LOBJ | LBD) | effect(0)), 8 | 8 << 8, 16},
    };
    Ram ram;
    std::vector<uint16_t> layer;
    // The scene is built once and the loop rewrites just the blend registers, so differences
    // between the cases come from the effects and not from the picture contents.
    test::scene_3d_blend(ram, layer);
    test::PpuScene scene(ram);
    for (const Case& c : cases) {
        for (Engine e : {Engine::A, Engine::B}) {
            scene.blend(e, c.control, c.alpha, c.evy);
            // Only engine A has a 3D layer, so engine B gets an empty span. The span does not own
            // its pixels and stays valid because the vector outlives it.
            const std::span<const uint16_t> l = e == Engine::A ? std::span<const uint16_t>(layer) : std::span<const uint16_t>();
            EXPECT_EQ(picture_mismatches(ram, e, l), 0) << "control " << c.control << " engine " << int(e);
        }
    }
}

TEST(PpuCompose, WholePicturesEqualGatheringAndComposingEachPixel) {
    // The line compositor's shortcut (BG order fixed per line) against the per-pixel path on full scenes.
    struct Case {
        const char* name;
        void (*build)(Ram&, std::vector<uint16_t>&);
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Case. Those
    // that ignore the second parameter leave the layer empty, and engine A then runs without 3D
    // pixels.
    const Case cases[] = {
        {"menu", [](Ram& r, std::vector<uint16_t>&) { test::menu_scene(r); }},
        {"3D blend", [](Ram& r, std::vector<uint16_t>& l) { test::scene_3d_blend(r, l); }},
        {"affine objects", [](Ram& r, std::vector<uint16_t>&) { test::affine_objects_128(r); }},
    };
    for (const Case& c : cases) {
        // A fresh Ram per scene keeps registers, objects and VRAM of one scene from showing up in
        // the next.
        Ram ram;
        std::vector<uint16_t> layer;
        c.build(ram, layer);
        for (Engine e : {Engine::A, Engine::B}) {
            const std::span<const uint16_t> l = e == Engine::A ? std::span<const uint16_t>(layer) : std::span<const uint16_t>();
            const std::vector<uint16_t> pic = graphics_at(ram, e, l);
            const Scan scan(ram, e);
            BgRows rows;
            Px list[max_cands];
            int mismatches = 0;
            for (int y = 0; y < screen_height; y++) {
                scan.bg_rows(y, l, rows);
                for (int x = 0; x < screen_width; x++) {
                    uint8_t window = 0;
                    const int n = scan.cands(rows, x, y, list, window);
                    if (compose(list, n, window, scan.blend) != pic[size_t(y) * screen_width + size_t(x)]) mismatches++;
                }
            }
            // One count per picture keeps a broken compositor from printing up to 49152 failures.
            EXPECT_EQ(mismatches, 0) << c.name << " engine " << int(e);
        }
    }
}

TEST(PpuCompose, AnyRegisterAndMemoryContentsRenderWithinBounds) {
    // Random bank maps, registers, palettes, OAM and VRAM: every read stays inside the memory map's buffers
    // (the sanitizers watch) and the pictures have their sizes.
    std::mt19937 rng(5);
    // The generator has a fixed seed, so a failing round comes back with the same contents on the
    // next run. Inserting or reordering rng() calls changes all data drawn after that point.
    for (int round = 0; round < 8; round++) {
        Ram ram;
        test::PpuScene scene(ram);
        for (int b = 0; b < 9; b++) scene.bank(b, uint8_t(rng()));
        // The bytes go straight into the banks, so memory that the random bank map leaves unmapped
        // is filled as well.
        for (auto& bank : ram.vram.banks)
            for (auto& byte : bank) byte = uint8_t(rng());
        for (auto& byte : ram.pal) byte = uint8_t(rng());
        for (auto& byte : ram.oam) byte = uint8_t(rng());
        for (uint32_t base : {0x04000000u, 0x04001000u})
            for (uint32_t off = 0; off < 0x70; off += 4) scene.write32(base + off, uint32_t(rng()));
        const std::vector<uint16_t> layer = test::layer3d_rect(0, 0, 256, 192, uint16_t(rng()));
        for (Engine e : {Engine::A, Engine::B}) {
            // Setting bit 16 limits the display mode to 1 or 3, so mode 0 cannot skip the
            // rendering with a white screen. Forced blank, bit 7, stays random.
            scene.dispcnt(e, uint32_t(rng()) | 0x10000);
            EXPECT_EQ(render(ram, e, layer).size(), screen_pixels * 4);
        }
        // Bit 31 starts a capture and the remaining bits pick random sizes, sources and offsets.
        // It comes after the renders because a capture writes to VRAM.
        scene.write32(0x04000064, uint32_t(rng()) | 0x80000000u);
        capture(ram, layer);
        // A finished capture clears its own enable bit.
        EXPECT_EQ(ram.read(0x04000064, 4) >> 31, 0u);
    }
}

class PpuScreens : public ::testing::Test {
protected:
    Ram ram;
    // Bound to ram, so it has to be declared after it: members are initialised in declaration
    // order.
    test::PpuScene scene{ram};
    void SetUp() override { scene.standard_banks(); }
    static std::array<uint8_t, 4> px(const std::vector<uint8_t>& rgba, int x, int y) {
        // Pictures are rows of 256 pixels with four bytes each, in the order red, green, blue,
        // alpha.
        const size_t i = (size_t(y) * screen_width + size_t(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

TEST_F(PpuScreens, FiveBitChannelsBecomeEightBitsByFloorOfTimes255Over31) {
    // Backdrop colour c on every channel, through the whole screen path.
    for (uint32_t c = 0; c < 32; c++) {
        // Palette entry 0 is the backdrop, and with no layer enabled in the display control it
        // fills the screen, so any pixel will do. Green runs the other way to reveal mixed-up
        // channels.
        scene.bg_palette(Engine::B, 0, rgb5(c, 31 - c, c)).dispcnt(Engine::B, 0x10000);
        const auto p = px(render(ram, Engine::B, {}), 100, 100);
        EXPECT_EQ(p[0], c * 255 / 31) << c;
        EXPECT_EQ(p[1], (31 - c) * 255 / 31) << c;
        EXPECT_EQ(p[2], c * 255 / 31) << c;
        EXPECT_EQ(p[3], 255);
    }
    EXPECT_EQ(expand5(5), 41);
    // 30 * 255 / 31 is 246.8. Rounding to nearest, or repeating the top bits in the low ones,
    // would give 247, so this value pins down the floor.
    EXPECT_EQ(expand5(30), 246);
}

TEST_F(PpuScreens, DisplayOffAndForcedBlankAreWhiteWhateverTheBrightness) {
    // Mode 2 with factor 16 darkens to black, the strongest contrast to the white expected below.
    scene.bg_palette(Engine::A, 0, rgb5(3, 4, 5)).master_brightness(Engine::A, 2 << 14 | 16);
    // Display mode 0, then forced blank (bit 7) over graphics mode and over VRAM display.
    for (uint32_t dispcnt : {0x00000u, 0x10080u, 0x20080u}) {
        scene.dispcnt(Engine::A, dispcnt);
        const std::vector<uint8_t> rgba = render(ram, Engine::A, {});
        ASSERT_EQ(rgba.size(), screen_pixels * 4);
        EXPECT_TRUE(std::all_of(rgba.begin(), rgba.end(), [](uint8_t b) { return b == 0xFF; })) << std::hex << dispcnt;
    }
    // Counter-check: with the display on and no blank the same brightness setting does turn the
    // screen black, so it was active during the loop above.
    scene.dispcnt(Engine::A, 0x10000);
    EXPECT_EQ(px(render(ram, Engine::A, {}), 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));  // darkened fully
}

TEST_F(PpuScreens, MasterBrightnessModesAndFactors) {
    struct Case {
        uint16_t reg;
        std::array<uint8_t, 3> expected;  // for the colour (8, 16, 31) = (65, 131, 255)
    };
    // Brightness works on the 8-bit values, after expansion: 65 with factor 8 up becomes 65 + 95 =
    // 160. Applied to the 5-bit value 8 it would give 19, which expands to 156.
    const Case cases[] = {
        {0, {65, 131, 255}},
        {1 << 14 | 8, {65 + (255 - 65) * 8 / 16, 131 + (255 - 131) * 8 / 16, 255}},
        {1 << 14 | 31, {255, 255, 255}},  // factors 16 to 31 count as 16
        {2 << 14 | 4, {65 - 65 * 4 / 16, 131 - 131 * 4 / 16, 255 - 255 * 4 / 16}},
        {2 << 14 | 20, {0, 0, 0}},
        {3 << 14 | 16, {65, 131, 255}},  // mode 3 changes nothing
        {1 << 14 | 0, {65, 131, 255}},   // factor 0 changes nothing
    };
    scene.bg_palette(Engine::B, 0, rgb5(8, 16, 31)).dispcnt(Engine::B, 0x10000);
    for (const Case& c : cases) {
        scene.master_brightness(Engine::B, c.reg);
        const auto p = px(render(ram, Engine::B, {}), 10, 10);
        EXPECT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), c.expected) << std::hex << c.reg;
        EXPECT_EQ(p[3], 255);
    }
}

TEST_F(PpuScreens, VramDisplayShowsTheSelectedBankWhateverItsMapping) {
    scene.bank(2, bank_control(3, 1));  // C as texture image: invisible to the CPU
    // bank16 addresses the bank by offset, so the mapping does not matter. The second offset,
    // 0x17FFE, is the last pixel of a 256 x 192 picture. Neither colour has bit 15 set, and both
    // must still show opaque.
    scene.bank16(2, 0, rgb5(31, 0, 0)).bank16(2, 2 * (255 + 191 * 256), rgb5(0, 31, 0));
    // Blue in bank A would appear at (0, 0) if the bank selection in bits 18 and 19 were ignored.
    scene.bank16(0, 0, rgb5(0, 0, 31));
    scene.dispcnt(Engine::A, 0x20000 | 2u << 18);
    std::vector<uint8_t> rgba = render(ram, Engine::A, {});
    EXPECT_EQ(px(rgba, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(rgba, 255, 191), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(px(rgba, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    // Engine B has no VRAM display: mode 2 shows its graphics.
    scene.bg_palette(Engine::B, 0, rgb5(0, 0, 31)).dispcnt(Engine::B, 0x20000 | 2u << 18);
    EXPECT_EQ(px(render(ram, Engine::B, {}), 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(PpuScreens, GraphicsComposeObjectsBgsWindowsAndTheThreeDLayer) {
    // Engine A: 3D layer as BG0 (priority 1) over a text BG1 (priority 2); a semi-transparent object at
    // priority 0 over both; window 0 hides BG1 on the left half.
    for (int i = 0; i < 128; i++) scene.object(Engine::A, i, Obj{.hidden = true});
    // A 4-bit tile takes 32 bytes, so this is tile 1 of the block at 0x4000, which BG1 selects
    // with 1 << 2 in its control. Tile 1 is also what the map entries hold.
    scene.solid_tile4(0x06004000 + 32, 1).bg_palette(Engine::A, 1, blue).bg_palette(Engine::A, 0, grey);
    scene.text_fill(0x06000000, 32, 32, 1).bg_control(Engine::A, 1, 2 | 1 << 2).bg_control(Engine::A, 0, 1);
    scene.solid_tile4(0x06400000 + 32, 1).obj_palette(Engine::A, 1, white);
    scene.object(Engine::A, 0, Obj{.x = 100, .y = 0, .mode = 1, .tile = 1});
    // Inside the window BG0, OBJ and effects stay on, while BG1 is missing from the mask. Outside,
    // 63 enables everything.
    scene.window(Engine::A, 0, 0, 128, 0, 192).window_inside(Engine::A, L0 | LOBJ | 0x20).window_outside(Engine::A, 63);
    // The effect is 0 and there are no first targets, so the blending seen below comes from the
    // object's own mode.
    scene.blend(Engine::A, second(L0 | L1), 8 | 8 << 8);
    scene.dispcnt(Engine::A, 0x10000 | 0x8 | 0x100 | 0x200 | 0x1000 | 0x10 | 0x2000);
    // The layer covers x 96 to 103 and the 8-pixel object x 100 to 107, so they overlap in 100 to
    // 103 and the object stands alone from 104 on.
    const std::vector<uint16_t> layer = test::layer3d_rect(96, 0, 104, 4, red);
    const std::vector<uint16_t> pic = graphics_at(ram, Engine::A, layer);
    ASSERT_EQ(pic.size(), screen_pixels);
    const auto at = [&](int x, int y) { return pic[size_t(y) * screen_width + size_t(x)]; };
    EXPECT_EQ(at(0, 0), grey);                      // inside window 0: BG1 hidden, backdrop
    EXPECT_EQ(at(200, 0), blue);                    // outside: BG1
    EXPECT_EQ(at(96, 0), red);                      // 3D in front of BG1
    // White and red at 8 and 8: red is (31 * 8 + 31 * 8) >> 4 = 31, green and blue are 31 * 8 >> 4
    // = 15.
    EXPECT_EQ(at(100, 0), rgb5(31, 15, 15));        // semi-transparent object over 3D
    EXPECT_EQ(at(104, 0), white);                   // over the backdrop, which is no second target
}

}  // namespace
}  // namespace vl::ppu
