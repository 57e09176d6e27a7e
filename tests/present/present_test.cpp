#include "present/present.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "gfx/capture.hpp"
#include "gfx/ppu_compose.hpp"
#include "machine/ram.hpp"
#include "common/digest.hpp"
#include "gfx/ppu_planes.hpp"
#include "support/env_guard.hpp"
#include "support/file_tree.hpp"
#include "support/gpu_driver.hpp"
#include "support/gx_frames.hpp"
#include "support/plane_scenes.hpp"
#include "support/png_files.hpp"
#include "support/process.hpp"
#include "support/ppu_scene.hpp"
#include "support/ppu_scenes.hpp"
#include "support/shared_link.hpp"

namespace vl::present {
namespace {

using ppu::Engine;
using test::PpuScene;
using test::rgb5;

constexpr uint32_t power_control = 0x04000304;

// A 3D rectangle of one colour (5-bit channels) over pixels [x0, x1) x [y0, y1) of the 256 x 192 screen.
Poly rect(double x0, double y0, double x1, double y1, double r, double g, double b) {
    Poly p = test::screen_rect(x0, y0, x1, y1, 0);
    for (uint32_t i = 0; i < p.count; ++i) p.corner[i].r = r, p.corner[i].g = g, p.corner[i].b = b;
    return p;
}

// Engine A shows BG0 as the 3D layer over a plain backdrop, engine B a backdrop of its own; engine A on top.
void scene(Ram& ram, std::initializer_list<Poly> polys, uint64_t swap = 1) {
    PpuScene s(ram);
    s.standard_banks();
    s.dispcnt(Engine::A, 0x10000 | 0x100 | 0x8);
    s.dispcnt(Engine::B, 0x10000);
    s.bg_palette(Engine::A, 0, rgb5(4, 8, 12));
    s.bg_palette(Engine::B, 0, rgb5(20, 2, 9));
    ram.write(power_control, 0x8000, 2);
    ram.gx.frame = test::make_frame(polys);
    ram.gx.swap_count = swap;
}

// A pixel of an RGBA picture `width` wide.
std::array<uint8_t, 4> px(const std::vector<uint8_t>& pic, uint64_t width, uint64_t x, uint64_t y) {
    const uint8_t* p = &pic[(y * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::array<uint8_t, 4> rgba(uint16_t c) {
    return {ppu::expand5(c), ppu::expand5(c >> 5), ppu::expand5(c >> 10), 255};
}

// Each pixel of a 256 x 192 picture grown into an s x s block.
std::vector<uint8_t> grown(const std::vector<uint8_t>& pic, uint64_t s) {
    std::vector<uint8_t> out(pic.size() * s * s);
    for (uint64_t y = 0; y < 192 * s; ++y)
        for (uint64_t x = 0; x < 256 * s; ++x)
            for (int c = 0; c < 4; ++c) out[(y * 256 * s + x) * 4 + c] = pic[((y / s) * 256 + x / s) * 4 + c];
    return out;
}

TEST(SameStructure, NeedsMatchingPolygonsVertexCountsAndWords) {
    const Poly base = rect(0, 0, 10, 10, 31, 0, 0);
    const Frame cur = test::make_frame({base, base});
    struct Case {
        const char* what;
        Frame prev;
        bool same;
    };
    Poly tri = base;
    tri.count = 3;
    Poly attr = base, tex = base, pal = base;
    attr.polygon_attr ^= 1u << 16;
    tex.teximage_param ^= 1;
    pal.pltt_base ^= 1;
    Poly moved = rect(5, 5, 20, 30, 1, 2, 3);
    for (const Case& c : {Case{"moved and recoloured", test::make_frame({moved, base}), true},
                          Case{"no polygons", test::make_frame({}), false},
                          Case{"one fewer", test::make_frame({base}), false},
                          Case{"vertex count", test::make_frame({base, tri}), false},
                          Case{"attribute", test::make_frame({attr, base}), false},
                          Case{"texture", test::make_frame({base, tex}), false},
                          Case{"palette", test::make_frame({pal, base}), false}}) {
        EXPECT_EQ(same_structure(c.prev, cur), c.same) << c.what;
    }
    EXPECT_FALSE(same_structure(test::make_frame({}), test::make_frame({})));
}

TEST(SameStructure, MidwayIsTheExactMidpointWithTheNewerViewport) {
    Frame prev = test::make_frame({rect(0, 0, 10, 10, 0, 10, 20)}, 0);
    Frame cur = test::make_frame({rect(20, 40, 30, 50, 31, 0, 21)}, 3);
    prev.viewport = {1, 2, 3, 4};
    cur.viewport = {5, 6, 7, 8};
    cur.polys[0].corner[0].s = 7, cur.polys[0].corner[0].t = -3, cur.polys[0].corner[0].w = 2;
    const Frame mid = midway(prev, cur);
    EXPECT_EQ(mid.viewport, cur.viewport);
    EXPECT_EQ(mid.swap_param, 3u);
    ASSERT_EQ(mid.polys.size(), 1u);
    for (uint32_t v = 0; v < 4; ++v) {
        const Vertex& a = prev.polys[0].corner[v];
        const Vertex& b = cur.polys[0].corner[v];
        const Vertex& m = mid.polys[0].corner[v];
        EXPECT_EQ(m, (Vertex{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2, (a.w + b.w) / 2, (a.s + b.s) / 2,
                             (a.t + b.t) / 2, (a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2}));
    }
}

TEST(Present, NewAndSetKeepWhatTheyShould) {
    Present p(0, true);
    EXPECT_EQ(p.res(), 1u);
    EXPECT_TRUE(p.plain());
    p.set_textures(std::nullopt, std::nullopt);
    p.set_params(texcache::Params{}.tex_preset(2));
    p.set_names({{1, "a"}});
    p.set_plane_names({{2, {{3, "b"}}}});
    p.set(3, RenderOptions{2, true, false, false}, true);
    EXPECT_EQ(p.res(), 3u);
    EXPECT_TRUE(p.smooth_motion());
    EXPECT_TRUE(p.anti_aliasing());
    EXPECT_EQ(p.options().outline, 2u);
    EXPECT_EQ(p.params(), texcache::Params{}.tex_preset(2));
    EXPECT_EQ(p.texture_names()->at(1), "a");
    EXPECT_EQ(p.plane_names()->at(2).front().second, "b");
    {
        // No GPU device: no renderer, however often it is asked for.
        test::EnvGuard icd("VK_ICD_FILENAMES", "/nonexistent/icd.json");
        test::EnvGuard files("VK_DRIVER_FILES", "/nonexistent/icd.json");
        EXPECT_FALSE(p.use_gpu(true));
        EXPECT_FALSE(p.use_gpu(true));
        EXPECT_FALSE(p.has_gpu());
    }

    struct Case {
        uint64_t res;
        RenderOptions o;
        bool aa;
        bool plain;
    };
    for (const Case& c : {Case{1, {1, false, false, false}, false, true}, Case{0, {1, false, false, false}, false, true},
                          Case{2, {1, false, false, false}, false, false}, Case{1, {2, false, false, false}, false, false},
                          Case{1, {1, true, false, false}, false, false}, Case{1, {1, false, true, false}, false, false},
                          Case{1, {1, false, false, true}, false, false}, Case{1, {1, false, false, false}, true, false},
                          Case{1, {0, false, false, false}, false, false}}) {
        p.set(c.res, c.o, c.aa);
        EXPECT_EQ(p.plain(), c.plain) << c.res << " " << c.o.outline << c.o.filtering << c.o.smooth_toon
                                      << c.o.enhanced << c.aa;
    }
}

TEST(Present, DumpFolderIsCreated) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("vl_present_dumps_{}", ::getpid());
    std::filesystem::remove_all(dir);
    Present p(1, false);
    p.set_textures(std::nullopt, dir / "a/b");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
    EXPECT_EQ(*p.dump_dir(), dir / "a/b");
    std::filesystem::remove_all(dir);
}

// A dump folder behind another user's link in a shared folder is not made: the player is told once, on the error
// stream, naming the link, and the game goes on.
TEST(Present, ADumpFolderBehindAStrangersLinkIsToldOnceAndNotMade) {
    test::with_a_shared_link_to_documents("the dump folder", [](const std::filesystem::path& d,
                                                                const std::filesystem::path& documents, uid_t owner) {
        const auto before = test::file_tree(documents);
        Present p(1, false);
        testing::internal::CaptureStderr();
        p.set_textures(std::nullopt, d / "shared" / "n" / "dumps");
        const std::string said = testing::internal::GetCapturedStderr();
        if (owner == test::stranger) {
            EXPECT_EQ(said, "texture dumps: " + test::not_followed(d / "shared" / "n") + "\n");
            EXPECT_EQ(test::file_tree(documents), before);
        } else {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(std::filesystem::is_directory(documents / "dumps"));
        }
    });
}

TEST(Present, PlainRoadIsTheConsolePictureInScreenOrder) {
    Ram ram;
    scene(ram, {rect(16, 16, 48, 32, 31, 0, 0)});
    Present p(0, false);
    const Screens s = p.screens(ram);
    const auto layer = console_layer(ram, ram.gx.frame);
    EXPECT_EQ(s.top, ppu::render(ram, Engine::A, layer));
    EXPECT_EQ(s.bottom, ppu::render(ram, Engine::B, {}));
    EXPECT_EQ(px(s.top, 256, 20, 20), rgba(rgb5(31, 0, 0)));
    EXPECT_EQ(px(s.top, 256, 10, 20), rgba(rgb5(4, 8, 12)));

    ram.write(power_control, 0, 2);
    const Screens swapped = p.screens(ram);
    EXPECT_EQ(swapped.top, s.bottom);
    EXPECT_EQ(swapped.bottom, s.top);
}

TEST(Present, HighResolutionRoadAtOneTimesEqualsThePlainPicture) {
    Ram ram;
    std::vector<uint16_t> unused;
    test::scene_3d_blend(ram, unused);
    ram.gx.frame = test::make_frame({rect(30.5, 20, 120, 100.5, 7, 19, 31), rect(100, 90, 200, 180, 15.5, 0, 3)});
    ram.gx.swap_count = 1;
    ram.write(power_control, 0x8000, 2);
    Present plain(1, false);
    Present hi(1, false);
    hi.set(1, RenderOptions{1, true, false, false}, false);  // filtering: no textures here, so no change
    ASSERT_FALSE(hi.plain());
    const Screens a = plain.screens(ram);
    const Screens b = hi.screens(ram);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.bottom, b.bottom);
    // The layer's word conversion rounds like the console's: 15.5 / 31 of a channel becomes 16.
    EXPECT_EQ(hi.raster(ram, ram.gx.frame).words, console_layer(ram, ram.gx.frame));
}

TEST(Present, TwiceTheResolutionDrawsTheSceneFiner) {
    Ram ram;
    scene(ram, {rect(16.5, 16, 48, 32.5, 31, 0, 0)});
    Present p(2, false);
    p.set(2, RenderOptions{}, false);
    const Screens s = p.screens(ram);
    ASSERT_EQ(s.top.size(), size_t(512 * 384 * 4));
    ASSERT_EQ(s.bottom.size(), size_t(512 * 384 * 4));
    // 2D alone: each console pixel becomes a 2 x 2 block.
    Present one(1, false);
    EXPECT_EQ(s.bottom, grown(one.screens(ram).bottom, 2));
    // The half-pixel edges fall between the sub-pixels at 2x.
    const auto red = rgba(rgb5(31, 0, 0)), back = rgba(rgb5(4, 8, 12));
    EXPECT_EQ(px(s.top, 512, 33, 40), red);
    EXPECT_EQ(px(s.top, 512, 32, 40), back);
    EXPECT_EQ(px(s.top, 512, 40, 64), red);
    EXPECT_EQ(px(s.top, 512, 40, 65), back);
    EXPECT_EQ(px(s.top, 512, 40, 32), red);
    EXPECT_EQ(px(s.top, 512, 40, 31), back);
    EXPECT_EQ(px(s.top, 512, 95, 64), red);
    EXPECT_EQ(px(s.top, 512, 96, 64), back);

    // At 3x and 4x likewise: 2D in blocks, the rectangle's edges at 3 and 4 times their places.
    const Screens plain = one.screens(ram);
    for (uint64_t f : {3, 4}) {
        SCOPED_TRACE(f);
        p.set(f, RenderOptions{}, false);
        const Screens big = p.screens(ram);
        const uint64_t w = 256 * f;
        ASSERT_EQ(big.top.size(), size_t(w * 192 * f * 4));
        EXPECT_EQ(big.bottom, grown(plain.bottom, f));
        const uint64_t right = 48 * f;  // the first column not covered
        if (f == 4) {  // the left edge at 66.0 (at 3x it would run through the centres of column 49)
            EXPECT_EQ(px(big.top, w, 66, 20 * f), red);
            EXPECT_EQ(px(big.top, w, 65, 20 * f), back);
        }
        EXPECT_EQ(px(big.top, w, right - 1, 20 * f), red);
        EXPECT_EQ(px(big.top, w, right, 20 * f), back);
    }
}

TEST(Present, AntiAliasingAveragesTwiceTheResolution) {
    Ram ram;
    scene(ram, {rect(10.5, 10, 40, 40, 31, 31, 31)});
    Present p(1, false);
    p.set(1, RenderOptions{}, true);
    const Layer l = p.raster(ram, ram.gx.frame);
    ASSERT_EQ(l.words.size(), size_t(256 * 192));
    ASSERT_TRUE(l.coverage);
    EXPECT_EQ(l.words[20 * 256 + 20], 0xFFFF);
    EXPECT_EQ((*l.coverage)[20 * 256 + 20], 16);
    EXPECT_EQ((*l.coverage)[20 * 256 + 10], 8);  // half of the pixel's samples
    EXPECT_EQ(l.words[20 * 256 + 10], 0xFFFF);
    EXPECT_EQ((*l.coverage)[20 * 256 + 9], 0);
    EXPECT_EQ(l.words[20 * 256 + 9], 0);
    // On the screen the half-covered pixel is half white over the backdrop (4, 8, 12): (17, 19, 21).
    const Screens s = p.screens(ram);
    EXPECT_EQ(px(s.top, 256, 10, 20), rgba(rgb5((4 * 8 + 31 * 8) >> 4, (8 * 8 + 31 * 8) >> 4, (12 * 8 + 31 * 8) >> 4)));
    EXPECT_EQ(px(s.top, 256, 11, 20), rgba(0x7FFF));

    // At 2x with anti-aliasing the layer is 512 x 384.
    p.set(2, RenderOptions{}, true);
    EXPECT_EQ(p.raster(ram, ram.gx.frame).words.size(), size_t(512 * 384));
}

TEST(Present, TheSameSwapIsRasterisedOnce) {
    Ram ram;
    scene(ram, {rect(16, 16, 48, 32, 31, 0, 0)}, 5);
    Present p(2, false);
    p.set(2, RenderOptions{}, false);
    const Screens first = p.screens(ram);
    // New geometry under the same swap counter: the cached layer is shown again.
    ram.gx.frame = test::make_frame({rect(100, 100, 140, 140, 0, 31, 0)});
    EXPECT_EQ(p.screens(ram).top, first.top);
    ram.gx.swap_count = 6;
    const Screens moved = p.screens(ram);
    EXPECT_EQ(px(moved.top, 512, 240, 240), rgba(rgb5(0, 31, 0)));
    EXPECT_EQ(px(moved.top, 512, 40, 40), rgba(rgb5(4, 8, 12)));
    // use_gpu and set drop the cached layer.
    ram.gx.frame = test::make_frame({});
    EXPECT_FALSE(p.use_gpu(false));
    EXPECT_EQ(px(p.screens(ram).top, 512, 240, 240), rgba(rgb5(4, 8, 12)));
}

TEST(PresentGpu, UseGpuKeepsOneRendererAndItsLayerMatchesTheCpuRoad) {
    test::keep_gpu_driver_loaded();
    Ram ram;
    scene(ram, {rect(20, 30, 90, 100, 31, 4, 0), rect(100, 50, 200, 150, 2, 20, 31)}, 5);
    Present p(2, false);
    p.set(2, RenderOptions{}, true);
    const Screens cpu = p.screens(ram);
    const auto name = p.use_gpu(true, {.software = true});
    ASSERT_TRUE(name) << "no GPU renderer (the CPU driver is installed by scripts/deps.sh)";
    EXPECT_FALSE(name->empty());
    EXPECT_EQ(p.use_gpu(true, {.software = true}), name);
    EXPECT_TRUE(p.has_gpu());
    // Rectangles on whole pixels: the supersampled GPU layer and the CPU layer agree exactly.
    const Screens gpu = p.screens(ram);
    ASSERT_EQ(gpu.top.size(), cpu.top.size());
    for (size_t i = 0; i < cpu.top.size(); i += 4)
        ASSERT_EQ(px(gpu.top, 512, i / 4 % 512, i / 4 / 512), px(cpu.top, 512, i / 4 % 512, i / 4 / 512))
            << i / 4 % 512 << "," << i / 4 / 512;
    EXPECT_EQ(px(gpu.top, 512, 300, 250), rgba(rgb5(2, 20, 31)));
    EXPECT_FALSE(p.use_gpu(false));
    EXPECT_FALSE(p.has_gpu());
}

// Capture control: enabled, bank `bank`, offset `offset`, size `size`, source A = the 3D layer alone.
constexpr uint32_t capture_3d(uint32_t bank, uint32_t offset = 0, uint32_t size = 3) {
    return 0x80000000u | 1u << 24 | size << 20 | offset << 18 | bank << 16;
}

// One pass of a capture frame: `polys` drawn, the capture written into the copy's bank as the console does.
void capture_pass(Ram& ram, uint32_t control, std::initializer_list<Poly> polys, uint64_t swap) {
    ram.gx.frame = test::make_frame(polys);
    ram.gx.swap_count = swap;
    const ppu::CaptureImage img = ppu::capture_image(ram, control, console_layer(ram, ram.gx.frame));
    for (const auto& w : img.writes) {
        ram.vram.banks[img.bank][w.offset] = uint8_t(w.value);
        ram.vram.banks[img.bank][w.offset + 1] = uint8_t(w.value >> 8);
    }
}

// Engine A shows bank B in VRAM display mode, the bank the captures below write.
void vram_display_scene(Ram& ram) {
    scene(ram, {});
    PpuScene(ram).bank(1, test::bank_control(0)).dispcnt(Engine::A, 0x20000 | 1u << 18);
}

TEST(SmoothMotion, PlainRoadShowsTheMidwayCaptureAndLeavesVramAlone) {
    Ram ram;
    vram_display_scene(ram);
    const uint32_t control = capture_3d(1);
    Present p(1, true);
    capture_pass(ram, control, {rect(0, 0, 32, 32, 31, 0, 0)}, 1);
    p.after_pass(ram, control);
    EXPECT_FALSE(p.pending_capture()) << "the first capture of a key is never smoothed";
    EXPECT_EQ(p.capture_geometry().count(control & 0x7FFFFFFF), 1u);

    capture_pass(ram, control, {rect(64, 0, 96, 32, 31, 0, 0)}, 2);
    p.after_pass(ram, control);
    ASSERT_TRUE(p.pending_capture());
    EXPECT_EQ(p.pending_bank(), 1u);
    EXPECT_TRUE(p.bank_shadows().empty()) << "no shadows on the plain road";

    const auto before = ram.vram.banks;
    const Screens s = p.screens(ram);
    EXPECT_EQ(ram.vram.banks, before);
    const auto red = rgba(rgb5(31, 0, 0));
    EXPECT_EQ(px(s.top, 256, 40, 10), red);   // the midway rectangle covers 32..64
    EXPECT_EQ(px(s.top, 256, 70, 10), px(s.top, 256, 200, 10));  // the game's own capture is not shown
    EXPECT_NE(px(s.top, 256, 70, 10), red);

    // A pass without a capture drops the pending words but keeps the geometry.
    p.after_pass(ram, std::nullopt);
    EXPECT_FALSE(p.pending_capture());
    EXPECT_EQ(p.capture_geometry().size(), 1u);
    EXPECT_EQ(px(p.screens(ram).top, 256, 70, 10), red);

    // Another structure: no smoothing for this pass.
    capture_pass(ram, control, {rect(0, 0, 8, 8, 31, 0, 0), rect(9, 9, 12, 12, 31, 0, 0)}, 3);
    p.after_pass(ram, control);
    EXPECT_FALSE(p.pending_capture());
}

TEST(SmoothMotion, OffMeansNoSmoothedCapture) {
    Ram ram;
    vram_display_scene(ram);
    const uint32_t control = capture_3d(1);
    Present p(1, false);
    capture_pass(ram, control, {rect(0, 0, 32, 32, 31, 0, 0)}, 1);
    p.after_pass(ram, control);
    capture_pass(ram, control, {rect(64, 0, 96, 32, 31, 0, 0)}, 2);
    p.after_pass(ram, control);
    EXPECT_FALSE(p.pending_capture());
    EXPECT_EQ(p.capture_geometry().size(), 1u);
}

TEST(Capture, CpuRoadKeepsOneShadowPerBankThroughASequenceOfPasses) {
    Ram ram;
    vram_display_scene(ram);
    PpuScene(ram).bank(2, test::bank_control(0));  // bank C to the CPU as well
    Present p(2, true);
    p.set(2, RenderOptions{}, false);
    const uint32_t to_b = capture_3d(1), to_c = capture_3d(2, 3, 3);  // C: 256 x 192 from 0x18000

    capture_pass(ram, to_b, {rect(10.5, 10.5, 40, 40, 0, 31, 0)}, 1);
    p.after_pass(ram, to_b);
    ASSERT_EQ(p.bank_shadows().count(1), 1u);
    const ppu::Shadow& sb = p.bank_shadows().at(1);
    EXPECT_EQ(sb.bank, 1u);
    EXPECT_EQ(sb.width, 256u);
    EXPECT_EQ(sb.slot, 1u);
    EXPECT_EQ(sb.hi.size(), size_t(512 * 384));
    ASSERT_EQ(sb.writes.size(), size_t(256 * 192));
    EXPECT_EQ(sb.writes[300].offset, 600u);
    EXPECT_FALSE(p.pass_shadow());

    capture_pass(ram, to_c, {rect(0, 0, 8, 8, 31, 31, 0)}, 2);
    p.after_pass(ram, to_c);
    ASSERT_EQ(p.bank_shadows().size(), 2u);
    const ppu::Shadow& sc = p.bank_shadows().at(2);
    ASSERT_EQ(sc.writes.size(), size_t(256 * 192));
    EXPECT_EQ(sc.writes[0].offset, 0x18000u);
    EXPECT_EQ(sc.writes[0x3FFF].offset, 0x1FFFEu);
    EXPECT_EQ(sc.writes[0x4000].offset, 0u);  // wrapped past the end of the bank
    EXPECT_EQ(sc.hi.size(), size_t(512 * 384));
    EXPECT_EQ(p.capture_geometry().size(), 2u);

    // Engine A shows bank B: the capture at 2x, with the half-pixel edge between sub-pixels.
    const auto green = rgba(rgb5(0, 31, 0));
    Screens s = p.screens(ram);
    EXPECT_EQ(px(s.top, 512, 21, 30), green);
    EXPECT_NE(px(s.top, 512, 20, 30), green);
    // The game draws over bank B: the shadow no longer holds and the console words show, grown.
    ram.vram.banks[1][0] ^= 0x1F;
    const Screens over = p.screens(ram);
    EXPECT_EQ(px(over.top, 512, 21, 30), px(over.top, 512, 20, 30));
    ram.vram.banks[1][0] ^= 0x1F;
    EXPECT_EQ(p.screens(ram).top, s.top);

    // A smoothable second capture into B: a pass shadow in slot 4 and a pending capture.
    capture_pass(ram, to_b, {rect(20.5, 10.5, 50, 40, 0, 31, 0)}, 3);
    p.after_pass(ram, to_b);
    ASSERT_TRUE(p.pass_shadow());
    EXPECT_EQ(p.pass_shadow()->slot, 4u);
    EXPECT_EQ(p.pass_shadow()->hi.size(), size_t(512 * 384));
    ASSERT_TRUE(p.pending_capture());
    const auto before = ram.vram.banks;
    s = p.screens(ram);
    EXPECT_EQ(ram.vram.banks, before);
    // Midway: the left edge at 15.5, i.e. sub-pixel 31 of the 2x picture.
    EXPECT_EQ(px(s.top, 512, 31, 30), green);
    EXPECT_NE(px(s.top, 512, 30, 30), green);

    p.set(2, RenderOptions{}, false);
    EXPECT_TRUE(p.bank_shadows().empty());
    EXPECT_TRUE(p.capture_geometry().empty());
    EXPECT_FALSE(p.pass_shadow());
    EXPECT_TRUE(p.smooth_motion());
}

TEST(Present, AFailedJobShowsThePreviousPictures) {
    Ram ram;
    vram_display_scene(ram);
    const uint32_t control = capture_3d(1);
    Present p(1, true);
    capture_pass(ram, control, {rect(0, 0, 32, 32, 31, 0, 0)}, 1);
    p.after_pass(ram, control);
    const Screens good = p.screens(ram);
    EXPECT_FALSE(p.failed());
    capture_pass(ram, control, {rect(64, 0, 96, 32, 31, 0, 0)}, 2);
    p.after_pass(ram, control);
    ASSERT_TRUE(p.pending_capture());
    // A display copy without its capture bank breaks an invariant of the job.
    Ram broken;
    scene(broken, {});
    broken.vram.banks[1].clear();
    const Screens shown = p.screens(broken);
    EXPECT_TRUE(p.failed());
    EXPECT_EQ(shown.top, good.top);
    EXPECT_EQ(shown.bottom, good.bottom);
    p.screens(ram);
    EXPECT_FALSE(p.failed());
}

// A presenter at factor `res` on the GPU renderer with validation on; the test fails on any validation message.
class PresentGpuRoad : public ::testing::Test {
protected:
    void SetUp() override { test::keep_gpu_driver_loaded(); }
    void TearDown() override {
        if (!p) return;
        for (const auto& m : p->gpu_validation_messages()) ADD_FAILURE() << "validation: " << m;
    }
    bool open(uint64_t res, bool smooth) {
        p = std::make_unique<Present>(res, smooth);
        p->set(res, RenderOptions{}, false);
        if (p->use_gpu(true, {.validation = true, .software = true})) return true;
        ADD_FAILURE() << "no GPU renderer (the CPU driver is installed by scripts/deps.sh)";
        return false;
    }
    std::unique_ptr<Present> p;
};

TEST_F(PresentGpuRoad, BothScreensComposedOnTheGpuDrawTheLayerOncePerSwap) {
    Ram ram;
    scene(ram, {rect(16, 16, 48, 32, 31, 0, 0), rect(100, 50, 200, 150, 2, 20, 31)}, 5);
    PpuScene(ram).bg_palette(Engine::B, 0, rgb5(3, 9, 27)).master_brightness(Engine::B, 2u << 14 | 4);
    Present cpu(3, false);
    cpu.set(3, RenderOptions{}, false);
    ASSERT_TRUE(open(3, false));
    EXPECT_FALSE(p->gpu_layer_swap());
    const Screens want = cpu.screens(ram);
    const Screens got = p->screens(ram);
    EXPECT_FALSE(p->failed());
    EXPECT_TRUE(got.top == want.top);
    EXPECT_TRUE(got.bottom == want.bottom);
    EXPECT_EQ(p->gpu_layer_swap(), 5u);
    EXPECT_TRUE(p->has_gpu());

    // New geometry under the same swap counter: the layer on the GPU is shown again.
    ram.gx.frame = test::make_frame({rect(100, 100, 140, 140, 0, 31, 0)});
    EXPECT_TRUE(p->screens(ram).top == got.top);
    ram.gx.swap_count = 6;
    const Screens moved = p->screens(ram);
    EXPECT_EQ(p->gpu_layer_swap(), 6u);
    EXPECT_EQ(px(moved.top, 768, 360, 360), rgba(rgb5(0, 31, 0)));
    // Screen order from the power control register, as on the CPU roads.
    ram.write(power_control, 0, 2);
    const Screens swapped = p->screens(ram);
    EXPECT_TRUE(swapped.top == moved.bottom);
    // use_gpu and set forget which frame the layer holds.
    EXPECT_TRUE(p->use_gpu(true, {.software = true}));
    EXPECT_FALSE(p->gpu_layer_swap());
    p->screens(ram);
    EXPECT_EQ(p->gpu_layer_swap(), 6u);
    p->set(3, RenderOptions{}, false);
    EXPECT_FALSE(p->gpu_layer_swap());
}

TEST_F(PresentGpuRoad, AStagingBufferTheDriverCannotGiveOrMapHandsTheScreensToTheCpu) {
    for (const auto& [what, fault] : {std::pair{"allocation", gpu::StagingFault::Allocation},
                                     std::pair{"map", gpu::StagingFault::Map}}) {
        SCOPED_TRACE(what);
        Ram ram;
        scene(ram, {rect(16, 16, 48, 32, 31, 0, 0)}, 1);
        Present cpu(2, false);
        cpu.set(2, RenderOptions{}, false);
        ASSERT_TRUE(open(2, false));
        // The renderer's first queue write needs a staging buffer, and the driver refuses it.
        gpu::fail_next_staging(fault);
        const Screens first = p->screens(ram);
        EXPECT_FALSE(p->failed());
        EXPECT_FALSE(p->has_gpu());
        EXPECT_TRUE(first.top == cpu.screens(ram).top);
        EXPECT_TRUE(first.bottom == cpu.screens(ram).bottom);
        // The pictures go on changing with the game, drawn on the CPU.
        ram.gx.frame = test::make_frame({rect(100, 100, 140, 140, 0, 31, 0)});
        ram.gx.swap_count = 2;
        const Screens second = p->screens(ram);
        EXPECT_FALSE(p->failed());
        EXPECT_TRUE(second.top == cpu.screens(ram).top);
        EXPECT_FALSE(second.top == first.top);
        EXPECT_EQ(px(second.top, 512, 240, 240), rgba(rgb5(0, 31, 0)));
    }
}

TEST_F(PresentGpuRoad, CapturesStayInThePoolAndMatchTheCpuRoad) {
    Ram ram;
    vram_display_scene(ram);
    ASSERT_TRUE(open(2, true));
    Present cpu(2, true);
    cpu.set(2, RenderOptions{}, false);
    const uint32_t to_b = capture_3d(1);

    capture_pass(ram, to_b, {rect(10.5, 10.5, 40, 40, 0, 31, 0)}, 1);
    p->after_pass(ram, to_b);
    cpu.after_pass(ram, to_b);
    EXPECT_FALSE(p->failed());
    ASSERT_EQ(p->bank_shadows().count(1), 1u);
    const ppu::Shadow& sb = p->bank_shadows().at(1);
    EXPECT_TRUE(sb.hi.empty()) << "the picture stays on the GPU";
    EXPECT_EQ(sb.slot, 1u);
    EXPECT_EQ(sb.width, 256u);
    EXPECT_EQ(sb.writes, cpu.bank_shadows().at(1).writes);
    EXPECT_EQ(p->slot_cw()[1], 256u);
    EXPECT_EQ(p->slot_cw()[4], 256u);
    EXPECT_FALSE(p->pass_shadow());
    Screens s = p->screens(ram);
    EXPECT_TRUE(s.top == cpu.screens(ram).top);
    const auto green = rgba(rgb5(0, 31, 0));
    EXPECT_EQ(px(s.top, 512, 21, 30), green);
    EXPECT_NE(px(s.top, 512, 20, 30), green);

    // A smoothable second capture: the midway capture in slot 4 for this pass's redraws.
    capture_pass(ram, to_b, {rect(20.5, 10.5, 50, 40, 0, 31, 0)}, 2);
    p->after_pass(ram, to_b);
    cpu.after_pass(ram, to_b);
    ASSERT_TRUE(p->pass_shadow());
    EXPECT_EQ(p->pass_shadow()->slot, 4u);
    EXPECT_TRUE(p->pass_shadow()->hi.empty());
    ASSERT_TRUE(p->pending_capture());
    EXPECT_EQ(*p->pending_capture(), *cpu.pending_capture());
    const auto before = ram.vram.banks;
    s = p->screens(ram);
    EXPECT_EQ(ram.vram.banks, before);
    EXPECT_TRUE(s.top == cpu.screens(ram).top);
    EXPECT_EQ(px(s.top, 512, 31, 30), green);
    EXPECT_NE(px(s.top, 512, 30, 30), green);

    // A capture of source B the GPU road cannot redo: the bank keeps no shadow and shows its console words.
    const uint32_t from_b = to_b | 1u << 29;
    capture_pass(ram, to_b, {rect(0, 0, 8, 8, 31, 31, 0)}, 3);
    p->after_pass(ram, from_b);
    EXPECT_EQ(p->bank_shadows().count(1), 0u);
    EXPECT_FALSE(p->pass_shadow());
    EXPECT_EQ(p->capture_geometry().count(from_b & 0x7FFFFFFF), 1u);
    Present plain_hi(2, false);
    plain_hi.set(2, RenderOptions{}, false);
    EXPECT_TRUE(p->screens(ram).top == plain_hi.screens(ram).top);
}

TEST_F(PresentGpuRoad, ACaptureOfTheComposedPictureMatchesTheCpuRoad) {
    Ram ram;
    scene(ram, {rect(10.5, 20, 60.5, 70, 31, 16, 0)}, 1);
    PpuScene(ram).bank(2, test::bank_control(0));  // bank C to the CPU, as a capture destination
    ASSERT_TRUE(open(2, false));
    Present cpu(2, false);
    cpu.set(2, RenderOptions{}, false);
    // Engine A's composed picture (the 3D layer over the backdrop), 256 x 192, into bank C.
    const uint32_t control = 0x80000000u | 3u << 20 | 2u << 16;
    const ppu::CaptureImage img = ppu::capture_image(ram, control, console_layer(ram, ram.gx.frame));
    for (const auto& w : img.writes) {
        ram.vram.banks[2][w.offset] = uint8_t(w.value);
        ram.vram.banks[2][w.offset + 1] = uint8_t(w.value >> 8);
    }
    p->after_pass(ram, control);
    cpu.after_pass(ram, control);
    ASSERT_EQ(p->bank_shadows().count(2), 1u);
    EXPECT_EQ(p->slot_cw()[2], 256u);
    // Then engine A shows bank C: the capture at 2x, edges between the sub-pixels.
    PpuScene(ram).dispcnt(Engine::A, 0x20000 | 2u << 18);
    ram.gx.frame = test::make_frame({});
    ram.gx.swap_count = 2;
    const Screens got = p->screens(ram);
    const Screens want = cpu.screens(ram);
    EXPECT_TRUE(got.top == want.top);
    const auto orange = rgba(rgb5(31, 16, 0));
    EXPECT_EQ(px(got.top, 512, 21, 50), orange);
    EXPECT_NE(px(got.top, 512, 20, 50), orange);
    EXPECT_EQ(px(got.top, 512, 120, 50), orange);
    EXPECT_NE(px(got.top, 512, 121, 50), orange);
}

TEST_F(PresentGpuRoad, EnhancedPlanesAndReplacedSpritesReachThePictures) {
    Ram ram;
    PpuScene scene(ram);
    scene.standard_banks();
    // Engine B shows BG0, a plane of 10 colours (not photo-like: enhanced by its mod only). Engine A shows
    // one 8 x 8 object at (40, 40) over a backdrop.
    test::colour_plane(scene, Engine::B, 0, 10);
    scene.dispcnt(Engine::B, 0x10000 | 0x100);
    for (int i = 0; i < 128; i++) scene.object(Engine::A, i, test::Obj{.hidden = true});
    scene.obj_palette(Engine::A, 1, rgb5(0, 0, 31));
    scene.tile4(PpuScene::obj_vram(Engine::A) + 32, [](int, int) { return 1; });
    scene.object(Engine::A, 5, test::Obj{.x = 40, .y = 40, .tile = 1});
    scene.dispcnt(Engine::A, 0x10000 | 0x1000 | 0x10);
    ram.write(power_control, 0x8000, 2);

    test::TempDir dir;
    const std::filesystem::path mods = std::filesystem::path(dir.path()) / "mods";
    const auto plane = ppu::plane(ram, Engine::B, 0);
    ASSERT_TRUE(plane);
    test::write_rgba_png(mods / "planes" / (hex16(plane_key(plane->width, plane->colours)) + ".png"), 1, 1,
                         {255, 0, 0, 255});
    const auto objects = ppu::obj_images(ram, Engine::A);
    ASSERT_EQ(objects.size(), 1u);
    const auto& obj = objects[0];
    // The replacement's left half is see-through: the backdrop shows there.
    test::write_rgba_png(mods / "sprites" / (hex16(sprite_key(obj.width, obj.height, obj.colours)) + ".png"), 2, 1,
                         {0, 0, 0, 0, 0, 255, 0, 255});

    ASSERT_TRUE(open(2, false));
    RenderOptions o;
    o.enhanced = true;
    p->set(2, o, false);
    p->set_textures(mods, std::nullopt);
    const auto red = std::array<uint8_t, 4>{255, 0, 0, 255};
    const auto green = std::array<uint8_t, 4>{0, 255, 0, 255};
    const auto backdrop = rgba(ram.read(0x05000000, 2) & 0x7FFF);

    const Screens first = p->screens(ram);
    EXPECT_FALSE(p->failed());
    // The plane is new at this redraw: shown from the console's tiles. The sprite is replaced at once.
    EXPECT_NE(px(first.bottom, 512, 10, 10), red);
    EXPECT_EQ(px(first.top, 512, 81, 81), backdrop);
    EXPECT_EQ(px(first.top, 512, 94, 94), green);
    EXPECT_EQ(px(first.top, 512, 40, 40), backdrop);  // outside the object

    const Screens second = p->screens(ram);
    for (auto [x, y] : {std::pair{0u, 0u}, {511u, 383u}, {200u, 100u}}) EXPECT_EQ(px(second.bottom, 512, x, y), red);
    EXPECT_EQ(px(second.top, 512, 94, 94), green);
    EXPECT_TRUE(p->plane_state().plane_in_slot[4].has_value());
    EXPECT_EQ(p->slot_cw()[first_plane_slot + 4], 256u);

    // With enhanced textures off nothing is replaced.
    p->set(2, RenderOptions{}, false);
    const Screens plain = p->screens(ram);
    EXPECT_NE(px(plain.bottom, 512, 10, 10), red);
    EXPECT_NE(px(plain.top, 512, 94, 94), green);
}

}  // namespace
}  // namespace vl::present
