// The GPU 2D compositor: whole scenes against the CPU 2D renderers at 1x and 2x, a table of hand-built
// records (candidates, sources, 3D layer, effects, brightness), captures into the pool, sprite and plane
// uploads, and the pool's size from the device's limits.

#include "present/gpu2d.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "gfx/ppu_compose.hpp"
#include "gfx/ppu_hi.hpp"
#include "gfx/ppu_records.hpp"
#include "machine/ram.hpp"
#include "present/gpu3d.hpp"
#include "support/gpu_driver.hpp"
#include "support/ppu_scene.hpp"
#include "support/ppu_scenes.hpp"

namespace vl::gpu2d {
namespace {

using ppu::Engine;
using ppu::Record;
using ppu::Records;
using test::rgb5;

// Empty arguments for records that point to no high-resolution picture: none of the four entries
// names a plane, and no slot has a width.
const std::array<std::optional<uint32_t>, 4> no_planes{};
constexpr SlotWidths no_widths{};

TEST(Gpu2dPool, PlaneSlotsShrinkOnDevicesWithSmallBufferLimits) {
    struct Case {
        const char* what;
        uint32_t s;
        uint64_t binding, buffer;
        uint32_t p;
    };
    // The large pool takes 0x250000 words at 1x, which is 0x50000 words of fixed slots plus eight
    // plane slots of 0x40000. Words grow with the square of the scale and take 4 bytes each, so at
    // 4x that is 155,189,248 bytes.
    const uint64_t large_at_4x = 16ull * 0x250000 * 4;
    // The default binding limit of 134,217,728 bytes is below the 4x need, so the small slots are
    // chosen there; at 2x the pool takes 38,797,312 bytes and fits in 64 MiB. Each limit is tried
    // one byte short while the other is huge, because meeting only one of them is not enough.
    for (const Case& c : {Case{"the defaults at 1x", 1, 134217728, 268435456, plane_pixels_large},
                          Case{"the defaults at 4x", 4, 134217728, 268435456, plane_pixels_small},
                          Case{"exactly enough", 4, large_at_4x, large_at_4x, plane_pixels_large},
                          Case{"one byte short of binding", 4, large_at_4x - 1, 1ull << 40, plane_pixels_small},
                          Case{"one byte short of buffer", 4, 1ull << 40, large_at_4x - 1, plane_pixels_small},
                          Case{"2x within 64 MiB", 2, 64 << 20, 64 << 20, plane_pixels_large}}) {
        gpu::Limits l;
        l.max_storage_buffer_binding_size = c.binding;
        l.max_buffer_size = c.buffer;
        EXPECT_EQ(plane_slot_size(c.s, l), c.p) << c.what;
    }
    // The small pool: (0x50000 + 8 x 0x10000) s^2 words.
    EXPECT_EQ(pool_words(4, plane_pixels_small), (0x50000ull + 0x80000) * 16);
    EXPECT_EQ(pool_words(1, plane_pixels_large), 0x250000ull);
}

TEST(Gpu2dPool, SlotOffsetsAndTheUniformRecord) {
    // Slots 0 to 4 hold 0x10000 pixels each whatever the plane size, so slot 5 starts at 0x50000.
    // From there each slot adds one plane size: slot 6 lies one large plane further on, and slot
    // 12, the last of eight, seven small ones. The factor 4 or 9 is the square of the scale.
    for (uint32_t i = 0; i <= 5; ++i) EXPECT_EQ(slot_offset(i, 2, plane_pixels_large), i * 0x10000u * 4) << i;
    EXPECT_EQ(slot_offset(6, 2, plane_pixels_large), (0x50000u + 0x40000) * 4);
    EXPECT_EQ(slot_offset(12, 3, plane_pixels_small), (0x50000u + 7 * 0x10000) * 9);

    Records r;
    r.show = ppu::Show::Shown;
    // The six parameters and the widths are all different numbers, so two swapped words in the
    // uniform show up.
    r.params = {11, 12, 13, 14, 15, 16};
    SlotWidths widths{};
    for (uint32_t i = 0; i < slot_count; ++i) widths[i] = 100 + i;
    const Uniform u = uniform_record(Job{true, 1, &r, 1, Mode::Capture, 3, 128, 64}, 2, plane_pixels_small, false, widths);
    // Word 0 is the scale, words 2 to 4 repeat the last three values of the job, and words 6 to 11
    // are the record parameters. The order is shared with the shader, so a word cannot move on one
    // side alone.
    const std::array<uint32_t, 16> head = {2, 1, 3, 128, 64, 1, 11, 12, 13, 14, 15, 16, 0, 1, 0, 0};
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(u[i], head[i]) << "word " << i;
    for (uint32_t i = 0; i < 16; ++i) {
        // Widths fill words 16 to 31 and offsets words 32 to 47, sixteen each. Widths past the
        // last slot are 0, while the offsets are filled in for all sixteen.
        EXPECT_EQ(u[16 + i], i < slot_count ? 100 + i : 0u) << "width " << i;
        EXPECT_EQ(u[32 + i], slot_offset(i, 2, plane_pixels_small)) << "offset " << i;
    }
}

// Each test opens its own renderer on the software driver with validation on, so results do not
// depend on the machine's graphics card, and whatever the API validation reports becomes a test
// failure at the end.
class Gpu2dTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::keep_gpu_driver_loaded();
        gpu = gpu3d::Gpu3d::open({.validation = true, .software = true});
        ASSERT_TRUE(gpu) << "no GPU renderer (the CPU driver is installed by scripts/deps.sh)";
    }
    void TearDown() override {
        // googletest calls TearDown even after a fatal failure in SetUp, so the pointer may be
        // null here.
        if (!gpu) return;
        for (const auto& m : gpu->validation_messages()) ADD_FAILURE() << "validation: " << m;
        gpu.reset();
    }

    // Layer texture `index` at scale s holds `words` (or one word everywhere).
    void set_layer(uint32_t s, const std::vector<uint32_t>& words, uint32_t index = 0) {
        // Drawing an empty frame is how the layer targets come into being at the wanted size; it
        // is done only when they are absent or of another width. The written texels then replace
        // what was drawn, so tests can feed the compositor exact values without any 3D geometry.
        if (!gpu->targets() || gpu->targets()->width != 256 * s) {
            ASSERT_TRUE(gpu->draw_layer(ram, Frame{}, s, 1, {}, index));
        }
        // The upload covers the whole texture at 256 s words a row, so any other count would leave
        // rows out or read past the vector.
        ASSERT_EQ(words.size(), size_t(256 * s) * 192 * s);
        ASSERT_TRUE(gpu->device().queue().write_texture(
            gpu->targets()->layers[index], 0, 0, 256 * s, 192 * s,
            {reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4}, 256 * s * 4));
    }

    gpu3d::ScreenPair screens(uint32_t s, const Records& a, const Records& b, bool use_l3 = true,
                              const SlotWidths& widths = no_widths) {
        auto out = gpu->screens_hi(s, a, b, use_l3, 0, widths);
        // The error text is read only if the check fails, since googletest evaluates the streamed
        // part in that case alone. The helper then returns empty pictures.
        EXPECT_TRUE(out) << out.error().message;
        return out ? *out : gpu3d::ScreenPair{};
    }

    std::vector<uint32_t> read_pool(uint64_t word, uint64_t count) {
        // The pool is not mapped directly: its words are first copied into a buffer made for
        // reading. Positions are given in words and turned into bytes by the factor 4.
        auto rb = gpu->device().create_buffer(count * 4, gpu::buffer_usage::map_read | gpu::buffer_usage::copy_dst);
        EXPECT_TRUE(rb);
        gpu::CommandEncoder enc = gpu->device().create_command_encoder();
        enc.copy_buffer_to_buffer(gpu->compositor_state()->pool, word * 4, *rb, 0, count * 4);
        EXPECT_TRUE(gpu->device().queue().submit(enc.finish()));
        std::vector<uint32_t> out(count);
        EXPECT_TRUE(gpu->device().read_buffer(*rb, 0, {reinterpret_cast<uint8_t*>(out.data()), count * 4}));
        return out;
    }

    std::unique_ptr<gpu3d::Gpu3d> gpu;
    Ram ram;
};

// The records of both engines as the presenter asks for them, with nothing finer to point to.
std::pair<Records, Records> scene_records(const Ram& ram) {
    return {ppu::records(ram, Engine::A, {}, false, no_planes, {}), ppu::records(ram, Engine::B, {}, false, no_planes, {})};
}

// A 256 s x 192 s layer texture from console-size words, each grown into an s x s block, with coverage 16
// where drawn except that every fifth drawn pixel is half covered; the same as a CPU layer and coverage.
struct GrownLayer {
    std::vector<uint32_t> texels;
    std::vector<uint16_t> words;
    std::vector<uint8_t> coverage;
};
GrownLayer grow(const std::vector<uint16_t>& native, uint32_t s) {
    const size_t w = 256 * s, h = 192 * s;
    GrownLayer g{std::vector<uint32_t>(w * h), std::vector<uint16_t>(w * h), std::vector<uint8_t>(w * h)};
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t i = y * w + x;
            g.words[i] = native[(y / s) * 256 + x / s];
            // Coverage runs from 0 to 16. Partial coverage appears only above 1x because the 1x
            // reference, `ppu::render`, takes colour words and has no coverage input to compare
            // with.
            g.coverage[i] = (g.words[i] & 0x8000) ? (s > 1 && i % 5 == 0 ? 8 : 16) : 0;
            // The layer texel packs both parts: colour and bit 15 in the low half, coverage from
            // bit 16. A drawn red pixel with full coverage, 0x801F and 16, becomes 0x0010801F.
            g.texels[i] = g.words[i] | uint32_t(g.coverage[i]) << 16;
        }
    return g;
}

// The first pixel where two RGBA pictures differ, for the failure text.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t width) {
    if (a.size() != b.size()) return fmt::format("sizes {} and {}", a.size(), b.size());
    for (size_t i = 0; i < a.size(); i += 4)
        if (std::memcmp(&a[i], &b[i], 4) != 0)
            return fmt::format("pixel ({}, {}): {:02x}{:02x}{:02x}{:02x} vs {:02x}{:02x}{:02x}{:02x}", i / 4 % width,
                               i / 4 / width, a[i], a[i + 1], a[i + 2], a[i + 3], b[i], b[i + 1], b[i + 2], b[i + 3]);
    return "none";
}

TEST_F(Gpu2dTest, ScenesAtOneTimesEqualTheCpuCompositionBitForBit) {
    struct Scene {
        const char* name;
        void (*build)(Ram&, std::vector<uint16_t>&);
    };
    for (const Scene& sc : {Scene{"menu", [](Ram& r, std::vector<uint16_t>&) { test::menu_scene(r); }},
                            Scene{"3D blend", [](Ram& r, std::vector<uint16_t>& l) { test::scene_3d_blend(r, l); }},
                            Scene{"affine objects", [](Ram& r, std::vector<uint16_t>&) { test::affine_objects_128(r); }}}) {
        SCOPED_TRACE(sc.name);
        Ram scene;
        std::vector<uint16_t> layer;
        sc.build(scene, layer);
        // A scene without 3D still needs a zero layer. The renderer lives on through the loop, and
        // the texels of the scene before would otherwise stay in the texture.
        if (layer.empty()) layer.assign(ppu::screen_pixels, 0);
        set_layer(1, grow(layer, 1).texels);
        const auto [ra, rb] = scene_records(scene);
        const gpu3d::ScreenPair got = screens(1, ra, rb);
        // Engine A gets the layer and engine B none, as only A can show 3D. Equality is exact,
        // byte for byte, so the shader has to follow the CPU's integer rounding.
        const std::vector<uint8_t> want_a = ppu::render(scene, Engine::A, layer);
        const std::vector<uint8_t> want_b = ppu::render(scene, Engine::B, {});
        EXPECT_TRUE(got.first == want_a) << first_difference(got.first, want_a, 256);
        EXPECT_TRUE(got.second == want_b) << first_difference(got.second, want_b, 256);
    }
}

TEST_F(Gpu2dTest, ScenesAtTwiceMatchTheCpuHighResolutionRoad) {
    Ram scene;
    std::vector<uint16_t> native;
    test::scene_3d_blend(scene, native);
    const auto [ra, rb] = scene_records(scene);
    // At 3x and 4x too: the console pixel and sub-pixel of every output pixel.
    for (uint32_t s : {2u, 3u, 4u}) {
        SCOPED_TRACE(s);
        // The CPU takes colour and coverage as two arrays and the GPU one packed texture; both
        // come from the same call, so any difference arises in composition. The half-covered
        // texels exercise the mixing with what lies behind.
        const GrownLayer g = grow(native, s);
        set_layer(s, g.texels);
        const gpu3d::ScreenPair got = screens(s, ra, rb);
        const std::vector<uint8_t> want_a =
            ppu::render_hi(scene, Engine::A, {.scale = s, .layer = g.words, .coverage = g.coverage});
        const std::vector<uint8_t> want_b = ppu::render_hi(scene, Engine::B, {.scale = s});
        EXPECT_TRUE(got.first == want_a) << first_difference(got.first, want_a, 256 * s);
        EXPECT_TRUE(got.second == want_b) << first_difference(got.second, want_b, 256 * s);
    }

    // These scenes have no 3D, so the GPU is told to leave the layer out, just as the CPU call is
    // given none.
    for (auto build : {test::menu_scene, test::affine_objects_128}) {
        Ram other;
        build(other);
        const auto [oa, ob] = scene_records(other);
        const gpu3d::ScreenPair pics = screens(2, oa, ob, false);
        const std::vector<uint8_t> cpu_a = ppu::render_hi(other, Engine::A, {.scale = 2});
        const std::vector<uint8_t> cpu_b = ppu::render_hi(other, Engine::B, {.scale = 2});
        EXPECT_TRUE(pics.first == cpu_a) << first_difference(pics.first, cpu_a, 512);
        EXPECT_TRUE(pics.second == cpu_b) << first_difference(pics.second, cpu_b, 512);
    }
}

// Candidate and source words of a record.
constexpr uint32_t cand(uint16_t colour, uint32_t layer, uint32_t prio, uint32_t alpha = 0) {
    return 0x80000000u | colour | layer << 15 | prio << 18 | alpha << 20;
}
// Both flags apply to the pixel as a whole and are set on the first candidate word: whether colour
// effects may act there, and whether the 3D layer may appear.
constexpr uint32_t effects = 1u << 25, with_3d = 1u << 26;
// Bit 31 again marks presence. Below it lie the slot (4 bits), the two mirror flags, the OAM
// number (7 bits), y (9 bits) and x (9 bits), with x and y in console pixels. For example src(7,
// 40, 3) is 0xB8000628. The arguments are not masked, so a value too large for its field would
// spill into the next.
constexpr uint32_t src(uint32_t slot, uint32_t x, uint32_t y, bool fx = false, bool fy = false, uint32_t oam = 0) {
    return 0x80000000u | slot << 27 | uint32_t(fx) << 26 | uint32_t(fy) << 25 | oam << 18 | y << 9 | x;
}

// The screen pixel of RGB555 `c` under no master brightness.
constexpr uint32_t shown(uint16_t c) {
    return 0xFF000000u | ppu::expand5(c) | uint32_t(ppu::expand5(c >> 5)) << 8 | uint32_t(ppu::expand5(c >> 10)) << 16;
}

// The same record on each pixel makes any output position a valid sample. Without `show` the
// record list stays empty, which is what the nothing-shown cases need.
Records uniform_records(const Record& r, std::array<uint32_t, 6> params, bool show = true) {
    Records out;
    out.params = params;
    if (show) {
        out.show = ppu::Show::Shown;
        out.records.assign(ppu::screen_pixels, r);
    }
    return out;
}

uint32_t pixel(const std::vector<uint8_t>& pic, size_t width, size_t x, size_t y) {
    uint32_t v;
    std::memcpy(&v, &pic[(y * width + x) * 4], 4);
    return v;
}

TEST_F(Gpu2dTest, HandBuiltRecords) {
    const uint16_t red = rgb5(31, 0, 0), green = rgb5(0, 31, 0), blue = rgb5(0, 0, 31), grey = rgb5(10, 12, 14);
    const uint16_t back = rgb5(2, 4, 6);
    // Header: backdrop, blend control, blend factors, fade, BG0 priority, master brightness.
    struct Case {
        const char* what;
        Record rec;
        std::array<uint32_t, 6> params;
        uint32_t l3;  // the layer texel everywhere
        bool show;
        uint32_t want;  // the pixel at (0, 0)
    };
    // Bits 0 to 5 choose the first targets, bits 6 and 7 the effect (1 alpha, 2 fade up, 3 fade
    // down), and bits 8 to 13 the second targets, giving 0x3F7F here.
    const uint32_t alpha_all = 0x3F | 1 << 6 | 0x3F << 8;  // every layer a first and a second target
    // Expected colours follow integer arithmetic on 5-bit channels. Half of 31 is 31 x 8 / 16 =
    // 15. Sums saturate: 20 + 20 gives 31. Fading down by 4 takes 31 x 4 / 16 = 7 from 31, 4 from
    // 16 and nothing from 3. An OBJ alpha field of 1 uses the blend factors of the header; a
    // larger n means EVA n - 1, so 5 gives weights 4 and 12, and 16 x 4 / 16 = 4 beside 16 x 12 /
    // 16 = 12. BG0's priority in the header is what places the 3D layer among the candidates.
    const Case cases[] = {
        {"nothing shown", {}, {back, 0, 0, 0, 0, 0}, 0, false, 0xFFFFFFFFu},
        {"nothing shown ignores brightness", {}, {back, 0, 0, 0, 0, 2u << 14 | 16}, 0, false, 0xFFFFFFFFu},
        {"no candidate: the backdrop", {}, {back, 0, 0, 0, 0, 0}, 0, true, shown(back)},
        {"front candidate alone", {cand(red, 1, 0), cand(green, 2, 1), 0, 0}, {back, 0, 0, 0, 0, 0}, 0, true, shown(red)},
        {"coverage 8 behind two lower keys leaves the front",
         {cand(red, 4, 0) | with_3d, cand(green, 1, 0), 0, 0}, {back, 0, 0, 0, 3, 0}, blue | 0x8000 | 8u << 16, true,
         shown(red)},
        {"coverage 8 in front mixes half and half",
         {cand(red, 1, 2) | with_3d, cand(green, 2, 2), 0, 0}, {back, 0, 0, 0, 0, 0}, blue | 0x8000 | 8u << 16, true,
         shown(rgb5(15, 0, 15))},
        {"3D at equal priority goes behind an OBJ (semi-transparent over it)",
         {cand(red, 4, 1, 1) | with_3d, cand(green, 1, 1), 0, 0}, {back, 0x100, 8 | 8 << 8, 0, 1, 0},
         blue | 0x8000 | 16u << 16, true, shown(rgb5(15, 0, 15))},
        {"3D at equal priority goes in front of BG1",
         {cand(green, 1, 1) | with_3d, cand(grey, 2, 1), 0, 0}, {back, 0, 0, 0, 1, 0}, blue | 0x8000 | 16u << 16, true,
         shown(blue)},
        {"3D without the window bit stays out",
         {cand(green, 1, 1), 0, 0, 0}, {back, 0, 0, 0, 0, 0}, blue | 0x8000 | 16u << 16, true, shown(green)},
        {"undrawn 3D texel stays out",
         {cand(green, 1, 1) | with_3d, 0, 0, 0}, {back, 0, 0, 0, 0, 0}, 16u << 16, true, shown(green)},
        {"3D between the front and the second",
         {cand(green, 1, 0) | with_3d | effects, cand(grey, 2, 2), 0, 0}, {back, alpha_all, 8 | 8 << 8, 0, 1, 0},
         blue | 0x8000 | 16u << 16, true, shown(rgb5(0, 15, 15))},
        {"brightness up 16 is white", {cand(grey, 0, 0), 0, 0, 0}, {back, 0, 0, 0, 0, 1u << 14 | 16}, 0, true, 0xFFFFFFFFu},
        {"brightness up 31 acts as 16", {cand(grey, 0, 0), 0, 0, 0}, {back, 0, 0, 0, 0, 1u << 14 | 31}, 0, true, 0xFFFFFFFFu},
        {"brightness down 31 is black", {cand(grey, 0, 0), 0, 0, 0}, {back, 0, 0, 0, 0, 2u << 14 | 31}, 0, true, 0xFF000000u},
        {"brightness factor 0 leaves the colour", {cand(grey, 0, 0), 0, 0, 0}, {back, 0, 0, 0, 0, 1u << 14}, 0, true, shown(grey)},
        {"brightness mode 3 leaves the colour", {cand(grey, 0, 0), 0, 0, 0}, {back, 0, 0, 0, 0, 3u << 14 | 16}, 0, true, shown(grey)},
        {"blend factors 16 and 0", {cand(red, 1, 0) | effects, cand(green, 2, 0), 0, 0}, {back, alpha_all, 16, 0, 0, 0}, 0,
         true, shown(red)},
        {"blend factors 31 act as 16", {cand(rgb5(20, 8, 3), 1, 0) | effects, cand(rgb5(20, 4, 1), 2, 0), 0, 0},
         {back, alpha_all, 31 | 31 << 8, 0, 0, 0}, 0, true, shown(rgb5(31, 12, 4))},
        {"blend needs the effects bit", {cand(red, 1, 0), cand(green, 2, 0), 0, 0}, {back, alpha_all, 8 | 8 << 8, 0, 0, 0}, 0,
         true, shown(red)},
        {"fade up 31 acts as 16", {cand(grey, 1, 0) | effects, 0, 0, 0}, {back, 2 | 2 << 6, 0, 31, 0, 0}, 0, true, shown(0x7FFF)},
        {"fade down 16 is black", {cand(grey, 1, 0) | effects, 0, 0, 0}, {back, 2 | 3 << 6, 0, 16, 0, 0}, 0, true, shown(0)},
        {"fade down 4", {cand(rgb5(31, 16, 3), 1, 0) | effects, 0, 0, 0}, {back, 2 | 3 << 6, 0, 4, 0, 0}, 0, true,
         shown(rgb5(31 - 7, 16 - 4, 3))},
        {"OBJ alpha factor 17 (EVA 16, EVB 0)", {cand(red, 4, 0, 17), cand(green, 1, 0), 0, 0}, {back, 0x200, 0, 0, 0, 0}, 0,
         true, shown(red)},
        {"OBJ alpha factor 5 (EVA 4, EVB 12)", {cand(rgb5(16, 0, 0), 4, 0, 5), cand(rgb5(0, 16, 0), 1, 0), 0, 0},
         {back, 0x200, 0, 0, 0, 0}, 0, true, shown(rgb5(4, 12, 0))},
        {"OBJ alpha 20 blends 16 and 16", {cand(rgb5(16, 0, 0), 4, 0, 20), cand(rgb5(16, 16, 0), 1, 0), 0, 0},
         {back, 0x200, 0, 0, 0, 0}, 0, true, shown(rgb5(31, 16, 0))},
        {"semi-transparent OBJ without a second target", {cand(red, 4, 0, 1), cand(green, 1, 0), 0, 0},
         {back, 0x400, 8 | 8 << 8, 0, 0, 0}, 0, true, shown(red)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because the texture keeps the texel of the case before.
        set_layer(1, std::vector<uint32_t>(ppu::screen_pixels, c.l3));
        const Records r = uniform_records(c.rec, c.params, c.show);
        const gpu3d::ScreenPair pics = screens(1, r, r);
        ASSERT_EQ(pics.first.size(), ppu::screen_pixels * 4);
        EXPECT_EQ(pixel(pics.first, 256, 0, 0), c.want) << fmt::format("{:#x}", pixel(pics.first, 256, 0, 0));
        // First and last pixel together show that the dispatch covers the whole picture.
        EXPECT_EQ(pixel(pics.first, 256, 255, 191), c.want);
        // Engine B never takes the 3D layer.
        if (!(c.rec[0] & with_3d) || !(c.l3 & 0x8000)) {
            EXPECT_EQ(pixel(pics.second, 256, 17, 33), c.want);
        }
    }
}

TEST_F(Gpu2dTest, ATransparentReplacedSpriteTexelShowsTheSecondCandidate) {
    const uint32_t s = 2;
    const uint16_t sprite = rgb5(31, 31, 0), bg = rgb5(0, 8, 16), back = rgb5(16, 0, 0);
    // An 8 x 8 sprite at 2x, OAM 9 of engine B: opaque but for sub-pixel (3, 1) of the picture.
    std::vector<uint32_t> pic(16 * 16, sprite | 0x8000u);
    // At 2x, texel (1, 0) of the sprite covers picture columns 2 and 3 and rows 0 and 1, so this
    // hole is one of the four sub-pixels the records below read.
    pic[1 * 16 + 3] = sprite;  // bit 15 clear: transparent
    ASSERT_TRUE(gpu->put_sprite(s, 1, 9, 8, pic));
    // Every pixel: the sprite's texel (1, 0), mirrored horizontally, in front of BG2, alpha blending BG2
    // over the backdrop.
    const Record rec = {cand(rgb5(1, 1, 1), 4, 0) | effects, cand(bg, 2, 0), src(15, 1, 0, true, false, 9), 0};
    // BG2 is the only first target and the backdrop the only second one, so the opaque sprite
    // stays unblended. Where the sprite drops out, BG2 is blended over the backdrop, although the
    // effects bit sits on the sprite's candidate: the bit belongs to the pixel and outlives the
    // candidate.
    const Records r = uniform_records(rec, {back, 0x04 | 1 << 6 | 0x20 << 8, 8 | 8 << 8, 0, 0, 0});
    const Records none = uniform_records({}, {0, 0, 0, 0, 0, 0}, false);
    const gpu3d::ScreenPair pics = screens(s, none, r, false);
    // Texel (1, 0) mirrored: output sub-pixel (0, 1) reads picture (2 + 1, 1), the transparent one.
    EXPECT_EQ(pixel(pics.second, 512, 0, 1), shown(ppu::weigh(bg, 8, back, 8)));
    EXPECT_EQ(pixel(pics.second, 512, 1, 1), shown(sprite));
    EXPECT_EQ(pixel(pics.second, 512, 0, 0), shown(sprite));
    // Pixel (2, 3) is sub-pixel (0, 1) of console pixel (1, 1), which holds the same record and so
    // meets the same hole.
    EXPECT_EQ(pixel(pics.second, 512, 2, 3), shown(ppu::weigh(bg, 8, back, 8)));
    // Engine A's records do not see engine B's sprite region.
    const gpu3d::ScreenPair a_side = screens(s, r, none, false);
    // Each engine has its own 128 regions. A region nobody filled reads as zero, thus as
    // transparent, and BG2 shows.
    EXPECT_EQ(pixel(a_side.first, 512, 1, 1), shown(ppu::weigh(bg, 8, back, 8))) << "engine A's region 9 is empty";
}

TEST_F(Gpu2dTest, PlaneSlotsAreReadByTheirWidthAndScale) {
    const uint32_t s = 2;
    // The pool must exist before its slot size can be asked, since that size is settled by scale
    // and device limits when the pool is made.
    ASSERT_TRUE(gpu->compositor(s));
    const uint32_t p = gpu->plane_slot_pixels();
    ASSERT_TRUE(p == plane_pixels_large || p == plane_pixels_small);
    // A 256 x 256 plane in slot 7 at 2x: each word says its own position.
    std::vector<uint32_t> plane(512 * 512);
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 512; ++x) plane[y * 512 + x] = (x & 31) | (y & 31) << 5 | ((x >> 5) & 1) << 10 | 0x8000;
    // Red and green count x and y modulo 32 and one blue bit tells neighbouring blocks of 32
    // columns apart, so a wrong offset, row length or mirror gives a visibly different colour.
    ASSERT_TRUE(gpu->put_slot(s, 7, plane));
    SlotWidths widths{};
    // Widths are in console pixels: 256 at 2x makes rows of 512 words. With another width the
    // shader would step down the rows by the wrong amount.
    widths[7] = 256;
    const Record rec = {cand(1, 2, 0), 0, src(7, 40, 3), 0};
    const Records r = uniform_records(rec, {0, 0, 0, 0, 0, 0});
    const gpu3d::ScreenPair pics = screens(s, r, r, false, widths);
    // Plane pixel (40, 3) at 2x is picture (80 + sx, 6 + sy); bit 15 of the pool word is not kept.
    for (uint32_t sy = 0; sy < 2; ++sy)
        for (uint32_t sx = 0; sx < 2; ++sx)
            EXPECT_EQ(pixel(pics.first, 512, 100 + sx, 50 + sy), shown(uint16_t(plane[(6 + sy) * 512 + 80 + sx] & 0x7FFF)));
    EXPECT_EQ(read_pool(slot_offset(7, s, p), 1)[0], plane[0]);
}

// Capture control: enabled, bank, size, source A composed or 3D alone, source bits 29-30.
constexpr uint32_t capture(uint32_t bank, uint32_t size, bool only_3d = false, uint32_t source = 0) {
    return 0x80000000u | source << 29 | uint32_t(only_3d) << 24 | size << 20 | bank << 16;
}

TEST_F(Gpu2dTest, CaptureOf128By128AtTwiceFillsExactly256RowsOf256) {
    const uint32_t s = 2, slot = 2;
    ASSERT_TRUE(gpu->compositor(s));
    const uint32_t p = gpu->plane_slot_pixels();
    const uint32_t off = slot_offset(slot, s, p);
    // The whole slot and the first words of the next hold a mark.
    ASSERT_TRUE(gpu->put_slot(s, slot, std::vector<uint32_t>(0x10000 * s * s, 0xDEAD)));
    ASSERT_TRUE(gpu->put_slot(s, slot + 1, std::vector<uint32_t>(16, 0xDEAD)));
    // Console pixel (x, y) shows colour x + 256 y (wrapping into 15 bits) as BG0.
    Records r;
    r.show = ppu::Show::Shown;
    r.params = {0, 0, 0, 0, 0, 0};
    r.records.resize(ppu::screen_pixels);
    // Inside the captured 128 x 128 pixels the largest value is 127 x 256 + 127 = 32639, which
    // fits in 15 bits, so each captured pixel has a colour of its own.
    for (uint32_t i = 0; i < ppu::screen_pixels; ++i) r.records[i] = {cand(uint16_t(i & 0x7FFF), 0, 0), 0, 0, 0};
    SlotWidths widths{};
    // The width gives the row length of the capture in the pool, 128 x 2 = 256 words, and the same
    // value is used when the slot is read again below.
    widths[slot] = 128;
    auto done = gpu->capture_hi(s, r, capture(slot, 0), false, 0, slot, widths);
    ASSERT_TRUE(done);
    // Two answers are checked: the call had no error, and the GPU did serve this kind of capture.
    EXPECT_TRUE(*done);
    const std::vector<uint32_t> pool = read_pool(off, 0x10000 * s * s + 16);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            ASSERT_EQ(pool[y * 256 + x], 0x8000u | ((y / 2) * 256 + x / 2)) << x << "," << y;
    EXPECT_EQ(pool[256 * 256], 0xDEADu) << "nothing past 256 x 256 words";
    EXPECT_EQ(pool[0x10000 * s * s - 1], 0xDEADu);
    EXPECT_EQ(pool[0x10000 * s * s], 0xDEADu) << "the next slot is untouched";

    // Shown again through a record that points into the capture, mirrored vertically: pixel (5, 7) of the
    // capture, sub-pixel row 1 - sy.
    const Record rec = {cand(0, 3, 0), 0, src(slot, 5, 7, false, true), 0};
    const gpu3d::ScreenPair pics = screens(s, uniform_records(rec, {0, 0, 0, 0, 0, 0}), uniform_records(rec, {}), false, widths);
    // Both sub-pixel rows of a captured pixel hold the same colour here, so mirroring must leave 7
    // x 256 + 5 = 1797 unchanged; a mirror applied to the whole picture would fetch another row.
    EXPECT_EQ(pixel(pics.first, 512, 30, 40), shown(uint16_t(7 * 256 + 5)));

    // Nothing shown: the capture writes white with bit 15.
    ASSERT_TRUE(gpu->capture_hi(s, uniform_records({}, {}, false), capture(slot, 0), false, 0, slot, widths));
    // The last word of the 256 x 256 area is read, so the white is known to reach the far corner
    // of the capture.
    EXPECT_EQ(read_pool(off + 255 * 256 + 255, 1)[0], 0xFFFFu);
}

TEST_F(Gpu2dTest, CaptureOfTheThreeDLayerAloneAndOneTheGpuCannotServe) {
    const uint32_t s = 1, slot = 4;
    std::vector<uint32_t> layer(ppu::screen_pixels);
    // Two texels in three are undrawn but still carry full coverage, so the capture has to copy
    // the colour word as it is and not judge by coverage. The layer goes to texture 1, so reading
    // texture 0 by mistake would fail.
    for (uint32_t i = 0; i < layer.size(); ++i) layer[i] = (i % 3 == 0 ? 0x8000u | (i & 0x7FFF) : 0) | 16u << 16;
    set_layer(s, layer, 1);
    ASSERT_TRUE(gpu->compositor(s));
    const uint32_t off = slot_offset(slot, s, gpu->plane_slot_pixels());
    ASSERT_TRUE(gpu->put_slot(s, slot, std::vector<uint32_t>(0x10000, 0xDEAD)));
    // A composed colour that appears nowhere in the expectation; finding it would mean that the
    // composition was captured and not the layer.
    const Records r = uniform_records({cand(rgb5(1, 2, 3), 1, 0), 0, 0, 0}, {});
    // 256 x 64 of the 3D layer alone: its low 16 bits.
    auto done = gpu->capture_hi(s, r, capture(0, 1, true), true, 1, slot, {});
    ASSERT_TRUE(done && *done);
    std::vector<uint32_t> pool = read_pool(off, 0x10000);
    // Coverage in the upper half is cut off, and undrawn texels are stored as 0, so they stay
    // transparent. Size 1 is 256 x 64, and the word after it must keep its mark.
    for (uint32_t i = 0; i < 256 * 64; ++i) ASSERT_EQ(pool[i], layer[i] & 0xFFFF) << i;
    EXPECT_EQ(pool[256 * 64], 0xDEADu);

    // Source B or a blend: refused, and nothing written.
    ASSERT_TRUE(gpu->put_slot(s, slot, std::vector<uint32_t>(0x10000, 0xBEEF)));
    for (uint32_t source : {1u, 2u, 3u}) {
        auto refused = gpu->capture_hi(s, r, capture(0, 3, false, source), true, 1, slot, {});
        ASSERT_TRUE(refused);
        // A refusal is an ordinary result of false and not an error, so a caller can tell it from
        // a GPU failure and turn to another way of capturing.
        EXPECT_FALSE(*refused) << source;
    }
    pool = read_pool(off, 0x10000);
    // The whole slot is counted, so even a single written word would show.
    EXPECT_EQ(std::count(pool.begin(), pool.end(), 0xBEEFu), 0x10000);
}

TEST_F(Gpu2dTest, ANewScaleMakesNewEmptyPools) {
    ASSERT_TRUE(gpu->compositor(1));
    ASSERT_TRUE(gpu->put_slot(1, 5, std::vector<uint32_t>(4, 0x1234)));
    EXPECT_EQ(read_pool(slot_offset(5, 1, gpu->plane_slot_pixels()), 1)[0], 0x1234u);
    const Compositor* first = gpu->compositor_state();
    ASSERT_TRUE(gpu->compositor(1));
    // Asking for the scale already in use must return the same object; otherwise captures and
    // planes kept in the pool would be lost on each call.
    EXPECT_EQ(gpu->compositor_state(), first);
    EXPECT_EQ(read_pool(slot_offset(5, 1, gpu->plane_slot_pixels()), 1)[0], 0x1234u) << "the same scale keeps them";
    ASSERT_TRUE(gpu->compositor(2));
    EXPECT_EQ(gpu->compositor_scale(), 2u);
    // Offsets and row lengths depend on the scale, so old contents could not be read at the new
    // one. The new pool starts at zero, and callers have to upload planes and sprites again after
    // a change of scale.
    EXPECT_EQ(read_pool(slot_offset(5, 2, gpu->plane_slot_pixels()), 1)[0], 0u);
    EXPECT_EQ(gpu->compositor_state()->pool.size(), pool_words(2, gpu->plane_slot_pixels()) * 4);
}

}  // namespace
}  // namespace vl::gpu2d
