// Per-pixel records of both engines for the GPU compositor, for the three synthetic scenes, with every BG
// pointing at an enhanced plane and every object replaced, on one thread and on all of them.

#include <benchmark/benchmark.h>

#include <thread>

#include "common/pools.hpp"
#include "gfx/ppu_records.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scenes.hpp"

namespace {

using vl::Ram;
using vl::ppu::Engine;

void run(benchmark::State& state, const Ram& ram) {
    const int threads = state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency());
    vl::pools::Pool pool("bench", threads);
    const std::array<std::optional<uint32_t>, 4> planes_a{5, 6, 7, 8}, planes_b{9, 10, 11, 12};
    const std::vector<uint8_t> sprites(128, 1);
    for (auto _ : state) {
        pool.run([&] {
            benchmark::DoNotOptimize(vl::ppu::records(ram, Engine::A, {}, false, planes_a, sprites));
            benchmark::DoNotOptimize(vl::ppu::records(ram, Engine::B, {}, false, planes_b, sprites));
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(vl::ppu::screen_pixels));
    state.counters["threads"] = threads;
}

void BM_menu_scene(benchmark::State& state) {
    Ram ram;
    vl::test::menu_scene(ram);
    run(state, ram);
}

void BM_scene_3d_blend(benchmark::State& state) {
    Ram ram;
    std::vector<uint16_t> layer;
    vl::test::scene_3d_blend(ram, layer);
    run(state, ram);
}

void BM_affine_objects_128(benchmark::State& state) {
    Ram ram;
    vl::test::affine_objects_128(ram);
    run(state, ram);
}

BENCHMARK(BM_menu_scene)->Name("ppu_records/menu_scene")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_scene_3d_blend)->Name("ppu_records/scene_3d_blend")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_affine_objects_128)->Name("ppu_records/affine_objects_128")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
