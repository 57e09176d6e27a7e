// The plane and sprite passes on a redraw where nothing changed: every plane and replaced sprite is already
// in its slot, so the cost is reading the planes and object images and keying them.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/digest.hpp"
#include "gfx/ppu_planes.hpp"
#include "machine/ram.hpp"
#include "present/planes.hpp"
#include "present/sprites.hpp"
#include "support/plane_scenes.hpp"
#include "support/png_files.hpp"
#include "support/process.hpp"
#include "support/slot_pools.hpp"

namespace {

using vl::Ram;
using vl::ppu::Engine;

// Four photo-like 256 x 256 text BGs on each engine.
void BM_planes_steady(benchmark::State& state) {
    Ram ram;
    vl::test::PpuScene scene(ram);
    scene.standard_banks();
    for (Engine e : {Engine::A, Engine::B}) {
        // Both engines get the same four planes, while the arguments vary with the BG number so
        // that the four differ from one another.
        for (int bg = 0; bg < 4; bg++) vl::test::colour_plane(scene, e, bg, 64 + uint32_t(bg), uint32_t(bg));
        // Bits 8 to 11 of the display control switch on BG 0 to 3.
        scene.dispcnt(e, 0x10000 | 0xF00);
    }
    vl::present::PlaneState planes;
    vl::test::RecordingPools pools;
    vl::present::SlotWidths slot_cw{};
    const std::optional<std::filesystem::path> none;
    const vl::assetindex::PlaneNames names;
    const vl::present::PlaneSettings settings{4, {}, none, nullptr, names};
    // The warm-up uses the same state, pools and slot widths as the timed loop, so what it leaves
    // there is what the loop finds. It must end with 2 engines x 4 BGs = 8 slots, or the loop
    // would time something else.
    for (int i = 0; i < 2; i++) (void)vl::present::enhanced_planes(planes, ram, pools, true, settings, slot_cw);
    if (pools.slots.size() != 8) state.SkipWithError("planes not enhanced");
    for (auto _ : state) benchmark::DoNotOptimize(vl::present::enhanced_planes(planes, ram, pools, true, settings, slot_cw));
    state.SetItemsProcessed(int64_t(state.iterations()) * 8 * 256 * 256);
}

// 128 objects of 32 x 32 on each engine, all replaced.
void BM_sprites_steady(benchmark::State& state) {
    Ram ram;
    vl::test::PpuScene scene(ram);
    scene.standard_banks();
    vl::test::TempDir dir;
    const std::optional<std::filesystem::path> mods = std::filesystem::path(dir.path()) / "mods";
    for (Engine e : {Engine::A, Engine::B}) {
        // The largest colour is 15 * 999 = 14985, which fits the 15-bit format.
        for (int i = 0; i < 16; i++) scene.obj_palette(e, i, uint16_t(i * 999));
        // A 32 x 32 object takes 4 x 4 = 16 tiles, each 32 bytes at four bits a pixel. The % 16
        // keeps each index within those four bits.
        for (uint32_t t = 0; t < 16; t++)
            scene.tile4(vl::test::PpuScene::obj_vram(e) + t * 32, [t](int x, int y) { return (x * y + int(t)) % 16; });
        for (int i = 0; i < 128; i++) scene.object(e, i, vl::test::Obj{.x = i, .y = i, .size = 2, .tile = 0});
        scene.dispcnt(e, 0x10000 | 0x1000 | 0x10);
    }
    // The key must come from the image as the renderer reads it, so the scene has to be complete
    // by now; at(0) throws if no object was found.
    const auto img = vl::ppu::obj_images(ram, Engine::A).at(0);
    const uint64_t key = vl::present::sprite_key(img.width, img.height, img.colours);
    // The file is named after the key and must exist before the first replace_sprites call. It is
    // a flat 64 x 64 RGBA image, twice the object's size each way.
    vl::test::write_rgba_png(*mods / "sprites" / (vl::hex16(key) + ".png"), 64, 64, std::vector<uint8_t>(64 * 64 * 4, 200));
    vl::present::SpriteState sprites;
    vl::test::RecordingPools pools;
    vl::present::SpriteFlags flags{};
    const vl::present::SpriteSettings settings{4, mods, nullptr};
    (void)vl::present::replace_sprites(sprites, ram, pools, settings, flags);
    // 2 engines x 128 objects; one unmatched object fails the benchmark.
    if (pools.sprites.size() != 256) state.SkipWithError("sprites not replaced");
    for (auto _ : state) {
        // Each pass starts with cleared flags, as the warm-up did, so none carry over.
        flags = {};
        benchmark::DoNotOptimize(vl::present::replace_sprites(sprites, ram, pools, settings, flags));
    }
    // Counts the objects' own 32 x 32 pixels, not those of the replacement.
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 32 * 32);
}

}  // namespace

BENCHMARK(BM_planes_steady)->Name("planes/steady_8_planes_4x")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sprites_steady)->Name("sprites/steady_256_objects_4x")->Unit(benchmark::kMillisecond)->UseRealTime();
