// Both screens of the three synthetic scenes at four times the resolution, on one thread and on all of them.
// The 3D scene's layer is the native one grown to the scale, with a fifth of its drawn pixels half covered.

#include <benchmark/benchmark.h>

#include <thread>

#include "common/pools.hpp"
#include "gfx/ppu_hi.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scenes.hpp"

namespace {

using vl::Ram;
using vl::ppu::Engine;

// Used for the render settings, the 3D layer's size and the pixel count, so all three change
// together.
constexpr uint32_t scale = 4;

// `a` and `b` are the settings of engines A and B; both are rendered in one pool.run call, in that
// order.
void run(benchmark::State& state, const Ram& ram, const vl::ppu::Hi& a, const vl::ppu::Hi& b) {
    const int threads = state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency());
    vl::pools::Pool pool("bench", threads);
    for (auto _ : state) {
        pool.run([&] {
            benchmark::DoNotOptimize(vl::ppu::render_hi(ram, Engine::A, a));
            benchmark::DoNotOptimize(vl::ppu::render_hi(ram, Engine::B, b));
        });
    }
    // The scale counts twice, once for each axis: 4 * 4 = 16 output pixels for each native one.
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(vl::ppu::screen_pixels) * scale * scale);
    state.counters["threads"] = threads;
}

void BM_menu_scene(benchmark::State& state) {
    Ram ram;
    vl::test::menu_scene(ram);
    run(state, ram, {.scale = scale}, {.scale = scale});
}

void BM_scene_3d_blend(benchmark::State& state) {
    Ram ram;
    std::vector<uint16_t> native;
    vl::test::scene_3d_blend(ram, native);
    // 1024 x 768 at scale 4.
    const size_t w = 256 * scale, h = 192 * scale;
    std::vector<uint16_t> layer(w * h);
    std::vector<uint8_t> coverage(w * h);
    for (size_t y = 0; y < h; y++) {
        for (size_t x = 0; x < w; x++) {
            const size_t i = y * w + x;
            // Nearest-neighbour growth: each native pixel fills a 4 x 4 block. The last one, x =
            // 1023 and y = 767, reads 191 * 256 + 255 = 49151, the end of the native layer.
            layer[i] = native[(y / scale) * 256 + x / scale];
            // Bit 15 marks a drawn pixel. Coverage is 16 when full, 8 when half and 0 where
            // nothing is drawn. As 1024 % 5 is 4, the half-covered pixels move one column right
            // per row: x = 0, 5, 10 in row 0, then 1, 6, 11 in row 1.
            coverage[i] = (layer[i] & 0x8000) ? (i % 5 == 0 ? 8 : 16) : 0;
        }
    }
    // Engine B gets the scale alone, as only engine A shows the 3D layer.
    run(state, ram, {.scale = scale, .layer = layer, .coverage = coverage}, {.scale = scale});
}

void BM_affine_objects_128(benchmark::State& state) {
    Ram ram;
    vl::test::affine_objects_128(ram);
    run(state, ram, {.scale = scale}, {.scale = scale});
}

BENCHMARK(BM_menu_scene)->Name("ppu_hi/menu_scene_4x")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_scene_3d_blend)->Name("ppu_hi/scene_3d_blend_4x")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_affine_objects_128)->Name("ppu_hi/affine_objects_128_4x")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
