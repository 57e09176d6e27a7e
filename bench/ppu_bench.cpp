// Both screens of three synthetic scenes at 256 x 192, on one thread and on all of them.

#include <benchmark/benchmark.h>

#include <thread>

#include "common/pools.hpp"
#include "gfx/ppu_compose.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scenes.hpp"

namespace {

using vl::Ram;
using vl::ppu::Engine;

// Renders both screens per iteration on a pool of `threads` workers (0: one per core).
void run(benchmark::State& state, const Ram& ram, std::span<const uint16_t> layer) {
    // The benchmark's argument: 1 stays on one thread, 0 becomes the number of hardware threads.
    const int threads = state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency());
    // Built before the timed loop, so starting the workers is not measured.
    vl::pools::Pool pool("bench", threads);
    for (auto _ : state) {
        pool.run([&] {
            benchmark::DoNotOptimize(vl::ppu::render(ram, Engine::A, layer));
            benchmark::DoNotOptimize(vl::ppu::render(ram, Engine::B, {}));
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(vl::ppu::screen_pixels));
    // Reports the resolved number, since the benchmark's name shows only the argument 0.
    state.counters["threads"] = threads;
}

void BM_menu_scene(benchmark::State& state) {
    Ram ram;
    vl::test::menu_scene(ram);
    run(state, ram, {});
}

// The scene fills `layer` as well as RAM. Only engine A is given it, and it has to outlive run(),
// which sees it through a span.
void BM_scene_3d_blend(benchmark::State& state) {
    Ram ram;
    std::vector<uint16_t> layer;
    vl::test::scene_3d_blend(ram, layer);
    run(state, ram, layer);
}

void BM_affine_objects_128(benchmark::State& state) {
    Ram ram;
    vl::test::affine_objects_128(ram);
    run(state, ram, {});
}

// Wall time is needed here: the default clock counts the main thread's CPU time and would miss the
// work done by the pool.
BENCHMARK(BM_menu_scene)->Name("ppu/menu_scene")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_scene_3d_blend)->Name("ppu/scene_3d_blend")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_affine_objects_128)->Name("ppu/affine_objects_128")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
