// Both screens at 4x through the presenter's CPU road: a new 3D frame rasterised at 1024 x 768 every time,
// and both engines' BGs, objects and blending composed at the factor.

#include <benchmark/benchmark.h>

#include <random>
#include <thread>

#include "common/pools.hpp"
#include "machine/ram.hpp"
#include "present/present.hpp"
#include "support/gx_frames.hpp"
#include "support/ppu_scenes.hpp"

namespace {

using vl::Frame;
using vl::Poly;
using vl::Ram;

// 1500 overlapping triangles across the screen, a fifth of them translucent, in depth.
Frame triangles(std::mt19937& rng) {
    Frame f = vl::test::make_frame({});
    std::uniform_real_distribution<double> pos(-1.1, 1.1), size(0.05, 0.35), depth(-0.9, 0.9), colour(0, 31);
    for (int i = 0; i < 1500; ++i) {
        const double x = pos(rng), y = pos(rng), s = size(rng), z = depth(rng);
        const uint32_t alpha = i % 5 ? 31 : 16;
        Poly p = vl::test::make_poly({vl::test::clip_vertex(x, y, z), vl::test::clip_vertex(x + s, y - s * 0.3, z),
                                      vl::test::clip_vertex(x + s * 0.2, y + s, z)},
                                     vl::test::poly_attr(alpha, 0, uint32_t(i % 60)));
        for (uint32_t v = 0; v < p.count; ++v) p.corner[v].r = colour(rng), p.corner[v].g = colour(rng), p.corner[v].b = colour(rng);
        f.polys.push_back(p);
    }
    return f;
}

void run(benchmark::State& state, bool anti_aliasing) {
    const int threads = state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency());
    vl::pools::Pool pool("present", threads);
    Ram ram;
    std::vector<uint16_t> unused;
    vl::test::scene_3d_blend(ram, unused);
    ram.write(0x04000304, 0x8000, 2);
    ram.write(0x04000060, 0x20, 2);  // edge marking on
    std::mt19937 rng(4);
    ram.gx.frame = triangles(rng);
    vl::present::Present present(4, false);
    present.set(4, vl::present::RenderOptions{}, anti_aliasing);
    for (auto _ : state) {
        ++ram.gx.swap_count;  // a new 3D frame every time
        pool.run([&] { benchmark::DoNotOptimize(present.screens(ram)); });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * 1024 * 768);
    state.counters["threads"] = threads;
}

void BM_cpu_4x(benchmark::State& state) { run(state, false); }
void BM_cpu_4x_aa(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_cpu_4x)->Name("present/cpu_4x_both_screens")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cpu_4x_aa)->Name("present/cpu_4x_aa_both_screens")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
