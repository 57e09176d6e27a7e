// Enhanced background planes: which planes qualify, when they are uploaded, their pictures, names, dumps,
// the picture cache and the plane log.

#include "present/planes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "gfx/ppu_planes.hpp"
#include "machine/ram.hpp"
#include "present/fsr.hpp"
#include "support/env_guard.hpp"
#include "support/plane_scenes.hpp"
#include "support/png_files.hpp"
#include "support/process.hpp"
#include "support/slot_pools.hpp"

namespace vl::present {
namespace {

using ppu::Engine;
using test::PpuScene;

constexpr uint32_t dispcnt_on = 0x10000;  // display mode: the engine's own picture

// Each call of run() stands for one redraw. State, recorded uploads and slot widths live in the
// fixture, so they carry over from one call to the next. That matters because a plane is enhanced
// at the second updating redraw in a row that finds the same key, so the tests below call run()
// once to make a plane known and again to look at the result.
class Planes : public ::testing::Test {
protected:
    Ram ram;
    PpuScene scene{ram};
    PlaneState state;
    test::RecordingPools pools;
    // Indexed by slot. Engine e's BG b uses slot 5 + 4 * e + b, so engine A's BG1 is slot 6 and
    // engine B's BG0 is slot 9. PlaneState's own arrays leave out the 5: the same two planes are
    // entries 1 and 4 there.
    SlotWidths slot_cw{};
    std::optional<std::filesystem::path> mods;
    std::optional<texcache::Dumps> dumps;
    assetindex::PlaneNames names;
    std::vector<std::string> lines;
    uint64_t res = 2;
    // No denoise pass: the tests look at which planes are enhanced, not at the filters.
    texcache::Params params{1.0f, 0.5f, 1.0f, 0.0f};

    void SetUp() override { scene.standard_banks(); }

    // Built anew for each call, so a test may change res, params, mods or dumps between two
    // redraws and the next one sees it. The result points into the fixture, through the dump
    // pointer and the log callback, and must not outlive it.
    PlaneSettings settings() {
        return PlaneSettings{res, params, mods, dumps ? &*dumps : nullptr, names,
                             [this](const std::string& l) { lines.push_back(l); }};
    }
    // A failure is reported as a test failure and turned into empty slots, so callers can index
    // the result at once. Tests that expect a failure, or use other pools, call enhanced_planes
    // themselves.
    PlaneSlots run(bool updating = true) {
        auto r = enhanced_planes(state, ram, pools, updating, settings(), slot_cw);
        EXPECT_TRUE(r) << r.error().message;
        return r ? *r : PlaneSlots{};
    }
    // Engine A shows only BG1, a plane of `colours` colours.
    void only_bg1(uint32_t colours, uint32_t shift = 0, uint32_t size = 0) {
        test::colour_plane(scene, Engine::A, 1, colours, shift, size);
        // Bits 8 to 11 switch on BG0 to BG3, so 0x200 is BG1. A later dispcnt call with other bits
        // is how tests add BGs to this scene or take BG1 away.
        scene.dispcnt(Engine::A, dispcnt_on | 0x200);
    }
    // The key of the picture as video memory holds it now, so call it after the scene is drawn.
    // The BG must be one that ppu::plane can read, because the result is used without a check.
    uint64_t key_of(Engine e, int bg) {
        const auto p = ppu::plane(ram, e, bg);
        return plane_key(p->width, p->colours);
    }
};

TEST(PlaneKey, HashesTheWidthThenEachWordLowByteFirst) {
    const std::vector<uint16_t> words{0x8001, 0x1234, 0x0000};
    // The width goes in as four bytes, 256 becoming 00 01 00 00, then each colour as two: 0x8001
    // becomes 01 80. Mod and dump files are named by this key, so another byte order would stop
    // existing files from being found.
    const std::vector<uint8_t> bytes{0x00, 0x01, 0x00, 0x00, 0x01, 0x80, 0x34, 0x12, 0x00, 0x00};
    EXPECT_EQ(plane_key(256, words), fnv1a64(bytes));
    // The same words at another width are another picture, so the width has to be part of the key.
    EXPECT_NE(plane_key(512, words), plane_key(256, words));
}

TEST(OpaqueColours, CountsDistinctOpaqueColoursAndStopsAtTheLimit) {
    struct Case {
        const char* what;
        std::vector<uint16_t> words;
        uint32_t limit, expected;
    };
    std::vector<uint16_t> many;
    // The largest value is 99 * 300 = 29700, below 0x8000, so the products never touch the opaque
    // bit and the 100 words are all distinct.
    for (uint32_t i = 0; i < 100; i++) many.push_back(uint16_t(0x8000 | i * 300));
    // Bit 15 marks a word as opaque. In the third case 0x8005 counts, while 0x0005 and 0x0006 lack
    // the bit and do not, which leaves 1.
    for (const Case& c : {
             Case{"transparent words count for nothing", {0x0001, 0x0002, 0x7FFF}, 0x8000, 0},
             Case{"repeats count once, colour 0 counts", {0x8000, 0x8000, 0x8001, 0x8001, 0xFFFF}, 0x8000, 3},
             Case{"a transparent twin is not a second colour", {0x8005, 0x0005, 0x0006}, 0x8000, 1},
             Case{"full count", many, 0x8000, 100},
             Case{"stopped at the limit", many, 48, 48},
         })
        EXPECT_EQ(opaque_colours(c.words, c.limit), c.expected) << c.what;
}

TEST_F(Planes, OnlyPhotoLikePlanesAreUpscaled) {
    struct Case {
        uint32_t colours;
        bool enhanced;
    };
    // 47 and 48 lie on either side of the threshold: a plane needs at least 48 opaque colours to
    // be upscaled without a mod.
    for (const Case c : {Case{47, false}, Case{48, true}, Case{200, true}, Case{1, false}}) {
        // Without a fresh state, keys and slot contents from the case before would carry over, and
        // the check for a first sighting would not start from nothing.
        state = PlaneState{};
        pools.slots.clear();
        slot_cw = {};
        only_bg1(c.colours);
        // Checks the scene itself first, so that a wrong colour count from the helper is not
        // mistaken for a wrong threshold.
        ASSERT_EQ(opaque_colours(ppu::plane(ram, Engine::A, 1)->colours), c.colours);
        EXPECT_FALSE(run()[0][1]) << c.colours << ": seen for the first time";
        const PlaneSlots second = run();
        EXPECT_EQ(second[0][1], c.enhanced ? std::optional<uint32_t>(6) : std::nullopt) << c.colours;
        if (!c.enhanced) {
            EXPECT_TRUE(pools.slots.empty()) << c.colours;
            continue;
        }
        ASSERT_EQ(pools.slots.size(), 1u) << c.colours;
        const auto& put = pools.slots[0];
        EXPECT_EQ(put.s, 2u);
        EXPECT_EQ(put.slot, 6u);
        const auto plane = ppu::plane(ram, Engine::A, 1);
        EXPECT_EQ(put.words, texcache::upscale_plane(256, 256, plane->colours, 2, params.bg_sharpness, params.bg_denoise));
        // The width is kept in console pixels: 256, not the 512 of the uploaded picture at factor
        // 2.
        EXPECT_EQ(slot_cw[6], 256u);
        EXPECT_EQ(slot_cw[5], 0u);
        EXPECT_EQ(pools.made, 2u);
    }
}

TEST_F(Planes, OnlyAPlaneThatHoldsStillIsEnhanced) {
    // Each step: the picture shift of BG1, whether the call is an updating one, and whether BG1 comes out
    // enhanced. Shifts 0 and 1 give two pictures of 64 colours.
    struct Step {
        uint32_t shift;
        bool updating, enhanced;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // An updating call compares the key with the one left by the previous updating call, then
    // stores its own. With alternating keys 0, 1, 0, 1 the two never agree, so nothing is
    // enhanced. A call that is not updating compares but does not store: in the last case the two
    // calls with shift 1 leave key 0 in place, and the final call still matches it.
    for (const Case& c : {
             Case{"same key twice", {{0, true, false}, {0, true, true}, {0, true, true}}},
             Case{"alternating keys", {{0, true, false}, {1, true, false}, {0, true, false}, {1, true, false}}},
             Case{"a change starts over", {{0, true, false}, {0, true, true}, {1, true, false}, {1, true, true}}},
             Case{"the capture road never sees first", {{0, false, false}, {0, true, false}, {0, false, true}}},
             Case{"the capture road changes nothing",
                  {{0, true, false}, {1, false, false}, {1, false, false}, {0, true, true}}},
         }) {
        state = PlaneState{};
        for (size_t i = 0; i < c.steps.size(); i++) {
            only_bg1(64, c.steps[i].shift);
            EXPECT_EQ(run(c.steps[i].updating)[0][1].has_value(), c.steps[i].enhanced) << c.what << " step " << i;
        }
    }
}

TEST_F(Planes, PlanesThatAreNotThereForgetTheirKey) {
    only_bg1(64);
    run();
    // One redraw without the BG is enough to clear its stored key. The same picture coming back
    // then counts as new and needs two more redraws.
    scene.dispcnt(Engine::A, dispcnt_on);  // BG1 off for one redraw
    run();
    EXPECT_FALSE(state.plane_seen[1]);
    only_bg1(64);
    EXPECT_FALSE(run()[0][1]);
    EXPECT_TRUE(run()[0][1]);
}

TEST_F(Planes, EveryEngineAndBgHasItsOwnSlot) {
    test::colour_plane(scene, Engine::A, 2, 48);
    test::colour_plane(scene, Engine::A, 3, 48, 5);
    test::colour_plane(scene, Engine::B, 0, 48, 9);
    // 0xC00 shows BG2 and BG3 of engine A, and 0x100 shows BG0 of engine B. By 5 + 4 * e + b they
    // get slots 7, 8 and 9.
    scene.dispcnt(Engine::A, dispcnt_on | 0xC00).dispcnt(Engine::B, dispcnt_on | 0x100);
    run();
    const PlaneSlots slots = run();
    EXPECT_EQ(slots[0], (std::array<std::optional<uint32_t>, 4>{std::nullopt, std::nullopt, 7, 8}));
    EXPECT_EQ(slots[1], (std::array<std::optional<uint32_t>, 4>{9, std::nullopt, std::nullopt, std::nullopt}));
    // Uploads come in order of engine, then BG.
    ASSERT_EQ(pools.slots.size(), 3u);
    EXPECT_EQ(pools.slots[0].slot, 7u);
    EXPECT_EQ(pools.slots[1].slot, 8u);
    EXPECT_EQ(pools.slots[2].slot, 9u);
    EXPECT_EQ(slot_cw, (SlotWidths{0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 0, 0, 0}));
}

TEST_F(Planes, APlaneInItsSlotIsNotUploadedAgainUntilTheSlotsAreForgotten) {
    only_bg1(48);
    run();
    run();
    // The slot already holds this key, so the third redraw still reports the plane as enhanced but
    // uploads nothing.
    run();
    ASSERT_EQ(pools.slots.size(), 1u);
    // A renderer attached again: the picture comes from the cache.
    state.forget_slots();
    // One redraw is enough here: forget_slots clears what the slots hold but keeps the keys seen,
    // so the plane still counts as holding still.
    EXPECT_TRUE(run()[0][1]);
    ASSERT_EQ(pools.slots.size(), 2u);
    EXPECT_EQ(pools.slots[1].words, pools.slots[0].words);
    EXPECT_EQ(state.plane_cache.size(), 1u);
    // New parameters: the picture is made again with them.
    params.bg_sharpness = 0.0f;
    // The cache is keyed by picture and factor, not by the filter parameters, so old pictures
    // would be served again if it were not emptied. The slots are forgotten too, since the
    // unchanged key would otherwise prevent the upload.
    state.new_params();
    EXPECT_TRUE(state.plane_cache.empty());
    EXPECT_TRUE(run()[0][1]);
    ASSERT_EQ(pools.slots.size(), 3u);
    EXPECT_NE(pools.slots[2].words, pools.slots[0].words);
}

TEST_F(Planes, TheCacheIsEmptiedWholeOnceItHoldsMoreThan32Pictures) {
    struct Case {
        size_t cached;
        size_t after;
    };
    // The size is checked before the new picture goes in. With 32 cached the limit is not yet
    // passed and the cache grows to 33; with 33 it is emptied first and holds just the new one.
    for (const Case c : {Case{31, 32}, Case{32, 33}, Case{33, 1}}) {
        state = PlaneState{};
        only_bg1(48);
        run();
        // The first run only made the key known and cached nothing, so the count before the second
        // run is exactly c.cached.
        for (uint64_t k = 0; k < c.cached; k++)
            state.plane_cache[{k + 1, 2}] = std::make_shared<const std::vector<uint32_t>>(1, uint32_t(k));
        ASSERT_TRUE(run()[0][1]);
        EXPECT_EQ(state.plane_cache.size(), c.after) << c.cached;
        EXPECT_TRUE(state.plane_cache.contains({key_of(Engine::A, 1), 2})) << c.cached;
    }
}

TEST_F(Planes, ACachedPictureIsUsedForItsKeyAndFactorOnly) {
    only_bg1(48);
    run();
    const uint64_t key = key_of(Engine::A, 1);
    // Four words are far too few for a real 512 x 512 picture, so finding them in the upload
    // proves that the cache was used and nothing was upscaled.
    const auto marker = std::make_shared<const std::vector<uint32_t>>(4, 0x1234u);
    // A decoy under the same key at factor 3. It must not be picked while res is 2.
    state.plane_cache[{key, 3}] = std::make_shared<const std::vector<uint32_t>>(4, 0x4321u);
    state.plane_cache[{key, 2}] = marker;
    ASSERT_TRUE(run()[0][1]);
    ASSERT_EQ(pools.slots.size(), 1u);
    EXPECT_EQ(pools.slots[0].words, *marker);
}

TEST_F(Planes, AModIsResampledToThePlanesSizeAtTheFactorWhateverItsColours) {
    test::TempDir dir;
    mods = std::filesystem::path(dir.path()) / "mods";
    struct Case {
        uint32_t colours, size, factor;
        uint32_t w, h;
    };
    const std::vector<uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                    10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 255};
    // The cases with 2 colours and 1 colour are far below the 48 that upscaling asks for, so they
    // show that a mod passes by that test. Sizes 0, 1 and 2 give 256 x 256, 512 x 256 and 256 x
    // 512.
    for (const Case c : {Case{2, 0, 2, 256, 256}, Case{100, 1, 3, 512, 256}, Case{1, 2, 4, 256, 512}}) {
        state = PlaneState{};
        pools.slots.clear();
        res = c.factor;
        only_bg1(c.colours, 0, c.size);
        // The file name comes from the key, so the plane has to be drawn first: colours and size
        // both change it.
        test::write_rgba_png(*mods / "planes" / (hex16(key_of(Engine::A, 1)) + ".png"), 3, 2, rgba);
        run();
        ASSERT_EQ(run()[0][1], std::optional<uint32_t>(6)) << c.colours;
        ASSERT_EQ(pools.slots.size(), 1u);
        EXPECT_EQ(pools.slots[0].s, c.factor);
        // For the second case this is 512 * 3 * 256 * 3 = 1179648 words, whatever the size of the
        // 3 x 2 mod.
        EXPECT_EQ(pools.slots[0].words.size(), size_t(c.w) * c.factor * c.h * c.factor);
        EXPECT_EQ(pools.slots[0].words, texcache::resample_rgb555(3, 2, rgba, c.w * c.factor, c.h * c.factor));
        EXPECT_EQ(slot_cw[6], c.w);
    }
}

TEST_F(Planes, PlanesAreNamedByTheAssetIndexForModsAndDumps) {
    test::TempDir dir;
    mods = std::filesystem::path(dir.path()) / "mods";
    dumps.emplace(std::filesystem::path(dir.path()) / "dumps");
    only_bg1(3);
    test::colour_plane(scene, Engine::A, 2, 3, 1);
    scene.dispcnt(Engine::A, dispcnt_on | 0x600);
    const auto refs = ppu::plane_refs(ram, Engine::A, 1);
    // The index is looked up in two steps: the first half of the plane's reference picks a list,
    // and the second half is matched against that list's entries. A slash in the name becomes a
    // subfolder under planes, for mods and dumps alike.
    names[refs->first] = {{refs->second, "bg/title"}};
    const std::vector<uint8_t> white{255, 255, 255, 255};
    test::write_rgba_png(*mods / "planes" / "bg" / "title.png", 1, 1, white);
    run();
    const PlaneSlots slots = run();
    EXPECT_TRUE(std::filesystem::is_regular_file(dumps->root() / "planes" / "bg" / "title.png"));
    // BG2 has no entry in the index, so its dump falls back to the key in hex.
    EXPECT_TRUE(std::filesystem::is_regular_file(dumps->root() / "planes" / (hex16(key_of(Engine::A, 2)) + ".png")));
    EXPECT_TRUE(slots[0][1]);
    EXPECT_FALSE(slots[0][2]);  // few colours and no mod of its own
    ASSERT_EQ(pools.slots.size(), 1u);
    // The single white pixel fills 256 * 2 by 256 * 2 words, each 0xFFFF: three channels of 31
    // plus the opaque bit.
    EXPECT_EQ(pools.slots[0].words, std::vector<uint32_t>(512 * 512, 0xFFFF));
}

TEST_F(Planes, DumpsOnceAndAsksForAModOncePerKey) {
    test::TempDir dir;
    mods = std::filesystem::path(dir.path()) / "mods";
    dumps.emplace(std::filesystem::path(dir.path()) / "dumps");
    only_bg1(5);
    const uint64_t key = key_of(Engine::A, 1);
    const auto dumped = dumps->root() / "planes" / (hex16(key) + ".png");
    run();
    EXPECT_FALSE(std::filesystem::exists(dumped)) << "dumped before it held still";
    run();
    ASSERT_TRUE(std::filesystem::is_regular_file(dumped));
    // Removing the file makes a second dump visible, as it would have to create the file again.
    std::filesystem::remove(dumped);
    // A mod that appears after the first answer is not seen for this key.
    test::write_rgba_png(*mods / "planes" / (hex16(key) + ".png"), 1, 1, {0, 0, 0, 255});
    EXPECT_FALSE(run()[0][1]);
    EXPECT_FALSE(std::filesystem::exists(dumped));
    // A "no" is remembered as well as a "yes", so the folder is not searched at each redraw for
    // planes without a mod.
    EXPECT_EQ(state.plane_has_mod.at(key), false);
    EXPECT_TRUE(pools.slots.empty());
}

TEST_F(Planes, APlaneLargerThanTheDevicesSlotIsNotEnhancedButLoggedAsItIs) {
    test::EnvGuard env("VL_PLANE_LOG", "1");
    struct Case {
        uint32_t slot_pixels, size;
        bool enhanced;
        const char* text;
    };
    for (const Case& c : {
             // The slot limit counts console pixels, before scaling: 0x10000 is 256 * 256, and
             // 0x40000 is 512 * 512. The second case fits although its picture at factor 2 has
             // 0x40000 pixels.
             Case{0x10000, 3, false, "text 512x512, 256 colours, 48 colours (photo-like: enhanced)"},
             Case{0x10000, 0, true, "text 256x256, 256 colours, 48 colours (photo-like: enhanced)"},
             Case{0x40000, 3, true, "text 512x512, 256 colours, 48 colours (photo-like: enhanced)"},
         }) {
        test::RecordingPools small(c.slot_pixels);
        state = PlaneState{};
        lines.clear();
        only_bg1(48, 0, c.size);
        ASSERT_TRUE(enhanced_planes(state, ram, small, true, settings(), slot_cw));
        const auto r = enhanced_planes(state, ram, small, true, settings(), slot_cw);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)[0][1].has_value(), c.enhanced) << c.text;
        EXPECT_EQ(small.slots.size(), c.enhanced ? 1u : 0u) << c.text;
        ASSERT_FALSE(lines.empty());
        // The text tells the kind of plane by its colours and does not take the slot size into
        // account, so it reads "enhanced" in the first case too. It is the first line because
        // kinds are logged at the first redraw, before any upload.
        EXPECT_EQ(lines[0], fmt::format("engine A BG 1: {}\n", c.text));
    }
}

TEST_F(Planes, LogLinesSayWhatEachBgIsAndWhatEachUploadReplaces) {
    test::EnvGuard env("VL_PLANE_LOG", "1");
    // Engine A: BG0 the 3D layer, BG1 a photo-like plane. Engine B: BG0 a plane of 2 colours, BG2 affine.
    only_bg1(48);
    // Bit 3 turns BG0 into the 3D layer, which gets no kind line.
    scene.dispcnt(Engine::A, dispcnt_on | 0x300 | 0x8);
    test::colour_plane(scene, Engine::B, 0, 2);
    // 0x500 shows BG0 and BG2, and mode 2 makes BG2 affine.
    scene.dispcnt(Engine::B, dispcnt_on | 0x500 | 2);
    const std::string kinds_a = "engine A BG 1: text 256x256, 256 colours, 48 colours (photo-like: enhanced)\n";
    const std::string kinds_b0 = "engine B BG 0: text 256x256, 256 colours, 2 colours (not photo-like: mods only)\n";
    const std::string kinds_b2 = "engine B BG 2: affine tiles, scaled (not enhanced)\n";

    run();
    EXPECT_EQ(lines, (std::vector<std::string>{kinds_a, kinds_b0, kinds_b2}));
    lines.clear();
    run();
    const uint64_t first = key_of(Engine::A, 1);
    // Only BG1 of engine A is uploaded: engine B's plane has 2 colours and no mod.
    EXPECT_EQ(lines, (std::vector<std::string>{fmt::format("plane engine 0 BG 1: 256x256 key {:016x} (was None)\n", first)}));
    lines.clear();
    run();
    EXPECT_TRUE(lines.empty());

    // Another picture of the same kind: no kind line; its upload names the picture it replaces.
    only_bg1(48, 7);
    const uint64_t second = key_of(Engine::A, 1);
    run();
    // The kind text holds size and colour counts but not the key, so a new picture with 48 colours
    // gives the same text. The upload waits for the second redraw.
    EXPECT_TRUE(lines.empty());
    run();
    EXPECT_EQ(lines, (std::vector<std::string>{fmt::format("plane engine 0 BG 1: 256x256 key {:016x} (was Some(\"{:016x}\"))\n",
                                                           second, first)}));
    lines.clear();

    // A capture-road call logs uploads but no kinds.
    state.forget_slots();
    run(false);
    EXPECT_EQ(lines, (std::vector<std::string>{fmt::format("plane engine 0 BG 1: 256x256 key {:016x} (was None)\n", second)}));
    lines.clear();
    // Changed kinds are printed once each; "off" never, and a BG that goes off keeps its last text.
    only_bg1(49, 7);
    // Engine B's BG2 goes off here and comes back below. Its stored text survives, so its return
    // prints nothing.
    scene.dispcnt(Engine::A, dispcnt_on | 0x300 | 0x8).dispcnt(Engine::B, dispcnt_on | 0x100 | 2);
    run();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "engine A BG 1: text 256x256, 256 colours, 49 colours (photo-like: enhanced)\n"}));
    lines.clear();
    scene.dispcnt(Engine::B, dispcnt_on | 0x500 | 2);
    run();
    // The new 49-colour picture has now been seen twice and replaces the one that the capture-road
    // call uploaded.
    EXPECT_EQ(lines, (std::vector<std::string>{fmt::format("plane engine 0 BG 1: 256x256 key {:016x} (was Some(\"{:016x}\"))\n",
                                                           key_of(Engine::A, 1), second)}));
}

TEST_F(Planes, NothingIsLoggedWithoutTheVariable) {
    // Removes the variable for the test, so a value set in the developer's shell cannot change the
    // result.
    test::EnvGuard env("VL_PLANE_LOG", std::nullopt);
    only_bg1(48);
    run();
    run();
    EXPECT_EQ(pools.slots.size(), 1u);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(state.plane_log[1], "");
}

TEST_F(Planes, AFailureOfThePoolsIsReturnedAndLeavesTheSlotEmpty) {
    only_bg1(48);
    run();
    // The first run uploaded nothing, so the failure strikes the second one, which is the first to
    // need the pools.
    pools.fail = true;
    EXPECT_FALSE(enhanced_planes(state, ram, pools, true, settings(), slot_cw));
    // The slot must not be marked as filled after a failed upload, or later redraws would skip it
    // and show whatever it held.
    EXPECT_FALSE(state.plane_in_slot[1]);
    pools.fail = false;
    // The seen key outlives the failure, so a single redraw is enough to try again.
    EXPECT_TRUE(run()[0][1]);
    EXPECT_EQ(state.plane_in_slot[1], key_of(Engine::A, 1));
}

}  // namespace
}  // namespace vl::present
