#include "present/gpu3d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <unistd.h>

#include <fmt/format.h>

#include "gfx/raster3d_inputs.hpp"
#include "gfx/vram.hpp"
#include "machine/ram.hpp"
#include "present/texcache.hpp"
#include "support/env_guard.hpp"
#include "support/gpu_driver.hpp"
#include "support/gx_frames.hpp"
#include "support/png_files.hpp"
#include "support/process.hpp"

namespace vl::gpu3d {
namespace {

using test::poly_attr;
using test::screen_rect;
using test::tex_param;

constexpr uint32_t control_reg = 0x04000060;
constexpr uint32_t clear_reg = 0x04000350;

// Texture image slots 0-3 in banks A-D and palette unit 0 in bank E, all random bytes.
void random_texture_memory(Ram& ram, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t b = 0; b < 5; ++b)
        for (auto& byte : ram.vram.banks[b]) byte = uint8_t(rng());
    for (uint32_t b = 0; b < 4; ++b) ram.vram.mappings[b] = Mapping::tex_image(b);
    ram.vram.mappings[4] = Mapping::tex_palette(0);
}

// Whether GPU channel g (0..31) is the nearest step to f x 31; exactly between two steps either is fine.
bool channel_matches(uint32_t g, float f) {
    const float v = std::clamp(f, 0.0f, 1.0f) * 31.0f;
    const float frac = v - std::floor(v);
    if (std::fabs(frac - 0.5f) < 0.02f) return g == uint32_t(std::floor(v)) || g == uint32_t(std::ceil(v));
    return g == uint32_t(std::lround(v));
}

// Two layer words within one step per channel, both drawn or both empty.
bool near_word(uint16_t a, uint16_t b) {
    if ((a & 0x8000) != (b & 0x8000)) return false;
    for (int sh = 0; sh < 15; sh += 5)
        if (std::abs(int((a >> sh) & 31) - int((b >> sh) & 31)) > 1) return false;
    return true;
}

class Gpu3dTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::keep_gpu_driver_loaded();
        gpu = Gpu3d::open({.validation = true, .software = true});
        ASSERT_TRUE(gpu) << "no GPU renderer (the CPU driver is installed by scripts/deps.sh)";
        EXPECT_FALSE(gpu->name().empty());
    }
    void TearDown() override {
        if (!gpu) return;
        for (const auto& m : gpu->validation_messages()) ADD_FAILURE() << "validation: " << m;
        gpu.reset();
    }

    DrawnLayer draw(const Frame& frame, uint64_t a, uint64_t k, RenderOptions options = {}) {
        auto d = gpu->draw(ram, frame, a, k, options);
        EXPECT_TRUE(d) << d.error().message;
        return d ? *d : DrawnLayer{};
    }

    std::unique_ptr<Gpu3d> gpu;
    Ram ram;
};

TEST_F(Gpu3dTest, EveryTextureFormatMatchesTheCpuTexelReader) {
    random_texture_memory(ram, 7);
    ram.write(control_reg, 0, 2);  // no blending: alpha texels draw as they are
    ram.write(clear_reg, 0, 4);
    const uint32_t rs = 1u << 16, rt = 1u << 17, fs = 1u << 18, ft = 1u << 19, tr0 = 1u << 29;
    struct Case {
        const char* what;
        uint32_t param;
        uint32_t pltt;
    };
    const Case cases[] = {
        {"A3I5, repeat", tex_param(1, 0, 0, 0x1000, rs | rt), 3},
        {"4 colours, mirror, colour 0 transparent", tex_param(2, 0, 0, 0x2008, rs | rt | fs | ft | tr0), 5},
        {"16 colours, clamp, colour 0 transparent", tex_param(3, 0, 0, 0x3000, tr0), 7},
        {"256 colours, repeat s, clamp t", tex_param(4, 0, 0, 0x4000, rs), 2},
        {"4x4 in slot 0, repeat", tex_param(5, 0, 0, 0x100, rs | rt), 1},
        {"4x4 at 0x40000 and above, mirror", tex_param(5, 0, 0, 0x40120, rs | rt | fs | ft), 9},
        {"A5I3, mirror s", tex_param(6, 0, 0, 0x5000, rs | fs), 4},
        {"direct, clamp", tex_param(7, 0, 0, 0x6000), 0},
    };
    raster3d::TexelMemory mem;
    raster3d::fill_texel_memory(mem, ram.vram);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 24 x 24 pixels at (8, 8) showing texels -8..15 each way, one texel per pixel.
        const Frame frame = test::make_frame({screen_rect(8, 8, 32, 32, 0, poly_attr(31), c.param, -8, -8, 16, 16, c.pltt)});
        const DrawnLayer layer = draw(frame, 1, 1);
        ASSERT_EQ(layer.words.size(), 256u * 192u);
        EXPECT_FALSE(layer.coverage);
        int present = 0;
        for (int y = 8; y < 32; ++y)
            for (int x = 8; x < 32; ++x) {
                const raster3d::Texel tx = raster3d::texel(mem, c.param, c.pltt, x - 16, y - 16);
                const uint16_t w = layer.words[size_t(y) * 256 + size_t(x)];
                ASSERT_EQ(bool(w & 0x8000), tx.present) << x << "," << y;
                if (!tx.present) continue;
                ++present;
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_TRUE(channel_matches((w >> (5 * ch)) & 31, tx.rgba[size_t(ch)]))
                        << x << "," << y << " channel " << ch << ": " << ((w >> (5 * ch)) & 31) << " vs "
                        << tx.rgba[size_t(ch)] * 31;
            }
        EXPECT_GT(present, 0);
    }
}

TEST_F(Gpu3dTest, BilinearFilteringKeepsTheHalfWeightRule) {
    // Columns alternate between transparent and opaque texels; every pixel centre lies a quarter texel from
    // a texel centre, so the present weight is 1/4 or 3/4: opaque formats need half of it, A3I5 any of it.
    ram.write(control_reg, 0, 2);
    ram.write(clear_reg, 0, 4);
    for (uint32_t b = 0; b < 4; ++b) ram.vram.mappings[b] = Mapping::tex_image(b);
    ram.vram.mappings[4] = Mapping::tex_palette(0);
    for (uint32_t i = 0; i < 16; ++i) {
        ram.vram.banks[4][2 * i] = uint8_t(0x21 * i);
        ram.vram.banks[4][2 * i + 1] = uint8_t(0x14 + i);
    }
    for (uint32_t t = 0; t < 8; ++t)
        for (uint32_t s = 0; s < 8; ++s) {
            ram.vram.banks[0][0x100 + t * 8 + s] = s % 2 ? uint8_t(s + t) : 0;          // 256 colours
            ram.vram.banks[0][0x200 + t * 8 + s] = s % 2 ? uint8_t(0xE0 | (s + t)) : uint8_t(0x20 | s);  // A3I5
        }
    const uint32_t rs = 1u << 16, rt = 1u << 17, tr0 = 1u << 29;
    for (const uint32_t param : {tex_param(4, 0, 0, 0x100, rs | rt | tr0), tex_param(1, 0, 0, 0x200, rs | rt)}) {
        SCOPED_TRACE(fmt::format("param {:#x}", param));
        const Frame frame = test::make_frame({screen_rect(0, 0, 32, 32, 0, poly_attr(31), param, 0, 0, 16, 16)});
        const RenderOptions options{.outline = 1, .filtering = true};
        raster3d::Target cpu = raster3d::Target::band(256, 0, 192, options);
        cpu.draw(ram, frame);
        const std::vector<uint16_t> want = cpu.layer();
        const DrawnLayer got = draw(frame, 1, 1, options);
        int drawn = 0, empty = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const size_t i = size_t(y) * 256 + size_t(x);
                ASSERT_TRUE(near_word(got.words[i], want[i]))
                    << x << "," << y << ": " << fmt::format("{:#x} vs {:#x}", got.words[i], want[i]);
                (want[i] & 0x8000 ? drawn : empty)++;
            }
        EXPECT_GT(drawn, 0);
        if (((param >> 26) & 7) == 4) {
            EXPECT_GT(empty, 0);
        } else {
            EXPECT_EQ(empty, 0);
        }
    }
}

// A scene with a pixel of every class: opaque, translucent over clear alpha 0 and over a drawn polygon, two
// translucent layers, depth-equal, toon or highlight, textured, and edges between polygons.
Frame scene(bool half_pixel) {
    const double h = half_pixel ? 0.5 : 0.0;
    const uint32_t tex = tex_param(3, 1, 1, 0x800, 3u << 16);
    auto coloured = [](Poly p, double r, double g, double b) {
        for (uint32_t i = 0; i < p.count; ++i) p.corner[i].r = r, p.corner[i].g = g, p.corner[i].b = b;
        return p;
    };
    Poly shaded = coloured(screen_rect(20, 100, 120, 180, 0.2, poly_attr(31, 2, 12)), 17, 9, 4);
    shaded.corner[0].r = 3;  // a gradient through the toon table
    shaded.corner[3].r = 29;
    return test::make_frame({
        coloured(screen_rect(10 + h, 10, 120 + h, 90, 0.5, poly_attr(31, 0, 1)), 31, 20, 4),
        // Depth equal, with the id of the polygon below: it stores a depth a little nearer than its own, so
        // the edges between the two would differ from the CPU's.
        coloured(screen_rect(60, 40, 100, 70, 0.5, poly_attr(31, 0, 1, 1u << 14)), 2, 31, 8),
        coloured(screen_rect(130, 10, 250, 90, 0.3, poly_attr(31, 0, 20), tex, 0, 0, 120, 80, 2), 31, 31, 31),
        shaded,
        coloured(screen_rect(90, 60 + h, 200, 140, -0.2, poly_attr(14, 0, 33)), 5, 10, 31),  // half over clear
        // Writes depth; kept off the edges of opaque polygons, where the CPU's edge test would compare two
        // depths of this one plane.
        coloured(screen_rect(150, 95, 240, 170, -0.4, poly_attr(20, 1, 40, 1u << 11)), 31, 0, 16),
    });
}

void scene_registers(Ram& ram, uint32_t control) {
    ram.write(control_reg, control, 2);
    ram.write(clear_reg, 0x3 | 0x2u << 5 | 0x9u << 10 | 0u << 16 | 5u << 24, 4);  // clear alpha 0
    ram.write(0x04000340, 0, 1);
    for (uint32_t i = 0; i < 8; ++i) ram.write(0x04000330 + 2 * i, (0x1F - i * 3) | (i * 4) << 5 | 0x3C00, 2);
    for (uint32_t i = 0; i < 32; ++i) ram.write(0x04000380 + 2 * i, i | (31 - i) << 5 | (i / 2) << 10, 2);
}

TEST_F(Gpu3dTest, SceneAgreesWithTheCpuRasteriserAtOneAndTwoSamples) {
    random_texture_memory(ram, 11);
    struct Case {
        const char* what;
        uint32_t control;
        bool smooth_toon;
        uint64_t k;
    };
    // Blending, edge marking, and toon, smooth toon or highlight shading.
    for (const Case& c : {Case{"toon", 0x08 | 0x20, false, 1}, Case{"smooth toon", 0x08 | 0x20, true, 1},
                          Case{"highlight", 0x08 | 0x20 | 0x02, false, 1},
                          Case{"toon, two samples", 0x08 | 0x20, false, 2}}) {
        SCOPED_TRACE(c.what);
        scene_registers(ram, c.control);
        const Frame frame = scene(c.k == 2);
        const RenderOptions options{.outline = 1, .smooth_toon = c.smooth_toon};
        // The GPU marks edges k samples wide for an outline of 1, as the presenter asks of the CPU target.
        raster3d::Target cpu = raster3d::Target::band(256 * c.k, 0, 192 * c.k, options);
        cpu.options.outline = c.k;
        cpu.draw(ram, frame);
        const raster3d::LayerAa want = c.k == 1 ? raster3d::LayerAa{cpu.layer(), {}} : cpu.layer_aa(2);
        const DrawnLayer got = draw(frame, 1, c.k, options);
        ASSERT_EQ(got.words.size(), want.words.size());
        ASSERT_EQ(bool(got.coverage), c.k == 2);
        int drawn = 0, partial = 0;
        for (size_t i = 0; i < want.words.size(); ++i) {
            ASSERT_TRUE(near_word(got.words[i], want.words[i]))
                << i % 256 << "," << i / 256 << fmt::format(": {:#06x} vs {:#06x}", got.words[i], want.words[i]);
            drawn += (want.words[i] & 0x8000) != 0;
            if (c.k == 2) {
                ASSERT_EQ((*got.coverage)[i], want.coverage[i]) << i % 256 << "," << i / 256;
                partial += want.coverage[i] == 8;
            }
        }
        EXPECT_GT(drawn, 20000);
        if (c.k == 2) {
            EXPECT_GT(partial, 100);
        }
    }
}

TEST_F(Gpu3dTest, FlatToonAndHighlightPickTheCpuRasterisersEntryForEveryRed) {
    // Neighbouring toon entries far apart, so that a neighbour's entry shows in every channel.
    for (uint32_t i = 0; i < 32; ++i)
        ram.write(0x04000380 + 2 * i, (i * 13 + 3) % 32 | ((i * 7 + 5) % 32) << 5 | (31 - i) << 10, 2);
    ram.write(clear_reg, 0, 4);
    // One quad of one colour per red 0..31 in an 8 x 4 grid. Its corners' w grow around it, which moves
    // no corner on the screen but makes the colour interpolate with perspective.
    Frame frame = test::make_frame({});
    for (uint32_t red = 0; red < 32; ++red) {
        const double x = 32.0 * (red % 8), y = 48.0 * (red / 8);
        Poly p = screen_rect(x + 2, y + 2, x + 30, y + 46, 0.1, poly_attr(31, 2, red));
        for (uint32_t i = 0; i < p.count; ++i) {
            Vertex& v = p.corner[i];
            const double w = 1 + 0.7 * i;
            v.x *= w, v.y *= w, v.z *= w, v.w = w;
            v.r = red, v.g = 9, v.b = 27;
        }
        frame.polys.push_back(p);
    }
    for (const uint32_t control : {0u, 0x02u}) {
        for (const uint64_t a : {1u, 2u}) {
            SCOPED_TRACE(fmt::format("{} at {}x", control ? "highlight" : "toon", a));
            ram.write(control_reg, control, 2);
            raster3d::Target cpu = raster3d::Target::band(256 * a, 0, 192 * a, {});
            cpu.draw(ram, frame);
            const std::vector<uint16_t> want = cpu.layer();
            const DrawnLayer got = draw(frame, a, 1);
            ASSERT_EQ(got.words.size(), 256u * a * 192u * a);
            int drawn = 0;
            for (uint64_t y = 0; y < 192; ++y)
                for (uint64_t x = 0; x < 256; ++x) {
                    // The CPU layer holds the middle pixel of every a x a block.
                    const uint16_t w = want[y * 256 + x];
                    const uint16_t g = got.words[(y * a + a / 2) * 256 * a + x * a + a / 2];
                    ASSERT_EQ(g, w) << "red " << x / 32 + y / 48 * 8 << " at " << x << "," << y;
                    drawn += (w & 0x8000) != 0;
                }
            EXPECT_EQ(drawn, 32 * 28 * 44);
        }
    }
}

TEST_F(Gpu3dTest, EmptyFrameShowsTheClearColourAndTargetsAreRemadeOnlyOnAChange) {
    ram.write(control_reg, 0, 2);
    ram.write(clear_reg, 0x1F | 0x3u << 10 | 31u << 16, 4);
    const Frame empty = test::make_frame({});
    DrawnLayer l = draw(empty, 1, 1);
    EXPECT_EQ(l.words[0], 0x1F | 0x3 << 10 | 0x8000);
    EXPECT_EQ(gpu->targets_made(), 1u);
    ram.write(clear_reg, 0x1F, 4);  // clear alpha 0: nothing covered
    l = draw(empty, 1, 1);
    EXPECT_EQ(l.words[100], 0);
    EXPECT_EQ(gpu->targets_made(), 1u);
    l = draw(empty, 1, 2);
    ASSERT_TRUE(l.coverage);
    EXPECT_EQ(gpu->targets_made(), 2u);
    ASSERT_TRUE(gpu->draw_layer(ram, empty, 2, 2, {}, 0));
    EXPECT_EQ(gpu->targets_made(), 3u);
    EXPECT_EQ(gpu->targets()->width, 512u);
    ASSERT_TRUE(gpu->draw_layer(ram, empty, 2, 2, {}, 0));
    EXPECT_EQ(gpu->targets_made(), 3u);
}

// --- enhanced textures ---

// A 16-colour 8 x 8 texture at image offset `at` with palette base `pb`, and a polygon showing it.
Poly textured(uint32_t at, uint32_t pb, double x) {
    return screen_rect(x, 0, x + 8, 8, 0, poly_attr(31), tex_param(3, 0, 0, at), 0, 0, 8, 8, pb);
}

void texture_scene(Ram& ram) {
    for (uint32_t b = 0; b < 4; ++b) ram.vram.mappings[b] = Mapping::tex_image(b);
    ram.vram.mappings[4] = Mapping::tex_palette(0);
    for (uint32_t i = 0; i < 32; ++i) {
        ram.vram.banks[0][0x100 + i] = uint8_t(0x12 + i);  // texture 1 in slot 0
        ram.vram.banks[1][0x300 + i] = uint8_t(0x12 + i);  // the same bytes in slot 1
        ram.vram.banks[0][0x400 + i] = uint8_t(0x77 ^ i);  // another texture
    }
    for (uint32_t i = 0; i < 32; ++i) {
        ram.vram.banks[4][0x20 + i] = uint8_t(0x40 + i);  // palette base 2
        ram.vram.banks[4][0x60 + i] = uint8_t(0x40 + i);  // the same colours at base 6
    }
}

TEST_F(Gpu3dTest, SameTextureBytesShareOneAtlasEntry) {
    texture_scene(ram);
    const Frame frame = test::make_frame({textured(0x100, 2, 0), textured(0x20300, 6, 10), textured(0x400, 2, 20)});
    ASSERT_TRUE(gpu->draw_layer(ram, frame, 1, 1, RenderOptions{.enhanced = true}, 0));
    const TexCache& tc = gpu->tex_cache();
    ASSERT_EQ(tc.keys().size(), 2u);
    ASSERT_EQ(tc.entries().size(), 3u);  // entry 0 and the two textures
    EXPECT_EQ(tc.entries()[0], atlas::Entry{});
    EXPECT_EQ(tc.entries()[1], (atlas::Entry{0, 0, 32, 32}));  // FSR makes 8 x 8 four times larger
    EXPECT_EQ(tc.entries()[2], (atlas::Entry{32, 0, 32, 32}));
    // A later frame finds the texture by its bytes and places nothing new.
    const Frame again = test::make_frame({textured(0x20300, 6, 0)});
    ASSERT_TRUE(gpu->draw_layer(ram, again, 1, 1, RenderOptions{.enhanced = true}, 0));
    EXPECT_EQ(tc.entries().size(), 3u);
    // The enhanced picture is what the layer shows: its texel colours come out of the atlas.
    const DrawnLayer l = draw(again, 1, 1, RenderOptions{.enhanced = true});
    EXPECT_NE(l.words[4 * 256 + 4] & 0x8000, 0);
}

TEST_F(Gpu3dTest, CapturedBanksAreNeverEnhancedAndModsReplaceFsr) {
    texture_scene(ram);
    gpu->tex_cache().add_captured(1);  // bank B, which holds slot 1
    const Frame frame = test::make_frame({textured(0x20300, 6, 0)});
    ASSERT_TRUE(gpu->draw_layer(ram, frame, 1, 1, RenderOptions{.enhanced = true}, 0));
    EXPECT_TRUE(gpu->tex_cache().keys().empty());

    const auto dir = std::filesystem::temp_directory_path() / fmt::format("vl_gpu3d_mods_{}", ::getpid());
    std::filesystem::remove_all(dir);
    raster3d::TexelMemory mem;
    raster3d::fill_texel_memory(mem, ram.vram);
    const auto key = texcache::key(mem.image, mem.palette, tex_param(3, 0, 0, 0x100), 2);
    ASSERT_TRUE(key);
    test::write_rgba_png(texcache::hires_paths(dir, "textures", *key, std::nullopt).back(), 5, 3,
                         std::vector<uint8_t>(5 * 3 * 4, 0xFF));
    gpu->tex_cache().set_folders(dir, nullptr);
    const Frame slot0 = test::make_frame({textured(0x100, 2, 0)});
    ASSERT_TRUE(gpu->draw_layer(ram, slot0, 1, 1, RenderOptions{.enhanced = true}, 0));
    ASSERT_EQ(gpu->tex_cache().entries().size(), 2u);
    EXPECT_EQ(gpu->tex_cache().entries()[1], (atlas::Entry{0, 0, 5, 3}));
    // New parameters forget every enhanced texture.
    gpu->tex_cache().set_params(texcache::Params{}.tex_preset(2));
    EXPECT_TRUE(gpu->tex_cache().entries().empty());
    EXPECT_EQ(gpu->tex_cache().packing(), atlas::Packing{});
    std::filesystem::remove_all(dir);
}

TEST_F(Gpu3dTest, ModsOfAnySizeRepeatAndMirrorOverTheirOwnSize) {
    texture_scene(ram);
    ram.write(control_reg, 0, 2);
    ram.write(clear_reg, 0, 4);
    // A 24 x 40 mod of an 8 x 8 texture whose texels name their own place: red = column, green and blue the
    // row's low five bits and its high bit.
    constexpr uint32_t mw = 24, mh = 40;
    auto expand = [](uint32_t v5) { return uint8_t(v5 << 3 | v5 >> 2); };
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < mh; ++y)
        for (uint32_t x = 0; x < mw; ++x)
            for (const uint8_t c : {expand(x), expand(y & 31), expand(y >> 5), uint8_t(255)}) pixels.push_back(c);
    test::TempDir dir;
    const uint32_t rs = 1u << 16, rt = 1u << 17, fs = 1u << 18, ft = 1u << 19;
    // Euclidean remainder and mirror of v over n, the reference for the texel hit.
    auto wrap = [](int v, int n, bool mirror) {
        const int period = mirror ? 2 * n : n;
        const int m = ((v % period) + period) % period;
        return m >= n ? 2 * n - 1 - m : m;
    };
    struct Case {
        const char* what;
        uint32_t flags;
    };
    for (const Case& c :
         {Case{"repeat", rs | rt}, Case{"mirror", rs | rt | fs | ft}, Case{"repeat s, mirror t", rs | rt | ft}}) {
        SCOPED_TRACE(c.what);
        const uint32_t param = tex_param(3, 0, 0, 0x100, c.flags);
        raster3d::TexelMemory mem;
        raster3d::fill_texel_memory(mem, ram.vram);
        const auto key = texcache::key(mem.image, mem.palette, param, 2);
        ASSERT_TRUE(key);
        test::write_rgba_png(texcache::hires_paths(dir.path(), "textures", *key, std::nullopt).back(), mw, mh,
                             pixels);
        gpu->tex_cache().set_folders(dir.path(), nullptr);
        gpu->tex_cache().reset();
        // 96 x 120 pixels showing console texels -4..28 across and -4..20 down: one mod texel per pixel, from
        // column -12 and row -20 of the mod on, several periods each way.
        const Frame frame =
            test::make_frame({screen_rect(8, 8, 104, 128, 0, poly_attr(31), param, -4, -4, 28, 20, 2)});
        const DrawnLayer layer = draw(frame, 1, 1, RenderOptions{.enhanced = true});
        ASSERT_EQ(gpu->tex_cache().entries().size(), 2u);
        ASSERT_EQ(gpu->tex_cache().entries()[1], (atlas::Entry{0, 0, mw, mh}));
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 96; ++x) {
                const uint16_t w = layer.words[size_t(y + 8) * 256 + size_t(x + 8)];
                ASSERT_TRUE(w & 0x8000) << x << "," << y;
                const int s = int(w & 31), t = int((w >> 5) & 31) | int((w >> 10) & 1) << 5;
                ASSERT_EQ(s, wrap(x - 12, int(mw), c.flags & fs)) << x << "," << y;
                ASSERT_EQ(t, wrap(y - 20, int(mh), c.flags & ft)) << x << "," << y;
            }
    }
}

TEST(Gpu3dWithoutDriver, NoRendererWhenTheLoaderFindsNoDriver) {
    test::EnvGuard icd("VK_ICD_FILENAMES", "/nonexistent/icd.json");
    test::EnvGuard files("VK_DRIVER_FILES", "/nonexistent/icd.json");
    EXPECT_EQ(Gpu3d::open({.software = true}), nullptr);
}

// --- pure parts ---

TEST(Gpu3dAtlas, PlacementFillsRowsAndStopsAtTheEdges) {
    atlas::Packing p;
    // A picture that ends exactly at x = 4096 stays in the row.
    EXPECT_EQ(atlas::place(p, 1, 4000, 10), (atlas::Entry{0, 0, 4000, 10}));
    EXPECT_EQ(atlas::place(p, 2, 96, 30), (atlas::Entry{4000, 0, 96, 30}));
    EXPECT_EQ(p, (atlas::Packing{4096, 0, 30}));
    // One pixel more starts a new row below the highest picture of the last one.
    EXPECT_EQ(atlas::place(p, 3, 1, 5), (atlas::Entry{0, 30, 1, 5}));
    EXPECT_EQ(p, (atlas::Packing{1, 30, 5}));
    // Too wide, too high, or 4095 entries already: nothing moves.
    const atlas::Packing before = p;
    EXPECT_FALSE(atlas::place(p, 4, 4097, 1));
    EXPECT_FALSE(atlas::place(p, 4, 10, 4096 - 30 + 1));
    EXPECT_FALSE(atlas::place(p, 4095, 1, 1));
    EXPECT_EQ(p, before);
    EXPECT_TRUE(atlas::place(p, 4094, 1, 1));
    // A 4096 x 4096 picture fits only an empty atlas.
    atlas::Packing empty;
    EXPECT_EQ(atlas::place(empty, 0, 4096, 4096), (atlas::Entry{0, 0, 4096, 4096}));
    EXPECT_FALSE(atlas::place(empty, 1, 1, 1));
}

TEST(Gpu3dAtlas, ResetOnceARowReachesBelowThreeQuartersOrEntriesPassIt) {
    EXPECT_FALSE(atlas::needs_reset({0, 3000, 72}, 10));
    EXPECT_TRUE(atlas::needs_reset({0, 3000, 73}, 10));
    EXPECT_FALSE(atlas::needs_reset({5, 0, 5}, 3072));
    EXPECT_TRUE(atlas::needs_reset({5, 0, 5}, 3073));
}

TEST(Gpu3dStream, FansBatchesAndTranslucency) {
    const uint32_t a3i5 = tex_param(1, 0, 0, 0);
    const Frame frame = test::make_frame({
        screen_rect(0, 0, 10, 10, 0, poly_attr(31)),
        screen_rect(0, 0, 10, 10, 0, poly_attr(31)),
        screen_rect(0, 0, 10, 10, 0, poly_attr(31, 0, 0, 1u << 14)),  // depth equal: a new batch
        screen_rect(0, 0, 10, 10, 0, poly_attr(31, 0, 0, 1u << 14)),
        screen_rect(0, 0, 10, 10, 0, poly_attr(31), a3i5),  // translucent by format
        screen_rect(0, 0, 10, 10, 0, poly_attr(12, 0, 0, 1u << 11)),  // translucent by alpha, writes depth
    });
    const auto prepared = raster3d::prepare(frame, 1.0f);
    std::vector<VIn> stream;
    std::vector<Batch> batches;
    EntryMap entries{{pair_key(a3i5, 0), 7}};
    build_stream(prepared, true, entries, stream, batches);
    ASSERT_EQ(stream.size(), 6u * 6);
    EXPECT_EQ(stream[4 * 6].poly[3], 7u);
    EXPECT_EQ(stream[0].poly[3], 0u);
    // The fan: (1st, 2nd, 3rd), (1st, 3rd, 4th).
    EXPECT_EQ(stream[0].pos, stream[3].pos);
    EXPECT_EQ(stream[2].pos, stream[4].pos);
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0].end, 12u);
    EXPECT_TRUE(batches[1].depth_equal);
    EXPECT_TRUE(batches[2].translucent);
    EXPECT_TRUE(batches[3].translucent && batches[3].depth_write);
    // Without blending nothing is translucent and the opaque runs merge.
    build_stream(prepared, false, {}, stream, batches);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2].first, 24u);
    EXPECT_EQ(batches[2].end, 36u);

    Frame w = frame;
    w.swap_param = 2;
    const auto pw = raster3d::prepare(w, 1.0f);
    float m = 0;
    for (const auto& v : pw.vertices) m = std::max(m, v.depth);
    EXPECT_FLOAT_EQ(depth_scale(pw, true).wscale * m, 0.999f);
    EXPECT_FLOAT_EQ(depth_scale(pw, false).wscale, 0.999f);
    EXPECT_FLOAT_EQ(depth_scale(pw, false).eps, 0.000999f);
}

}  // namespace
}  // namespace vl::gpu3d
