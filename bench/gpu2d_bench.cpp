// Both screens of the 3D blend scene composed at four times the resolution on the GPU compositor (with and
// without making the records), against the CPU high-resolution road on all threads, in the same run. The 3D
// layer is the native one grown to the scale, a fifth of its drawn pixels half covered, on both sides.

#include <benchmark/benchmark.h>

#include <thread>

#include "common/pools.hpp"
#include "gfx/ppu_hi.hpp"
#include "gfx/ppu_records.hpp"
#include "machine/ram.hpp"
#include "present/gpu3d.hpp"
#include "support/ppu_scenes.hpp"

namespace {

using vl::Ram;
using vl::ppu::Engine;

constexpr uint32_t scale = 4;

struct Scene {
    std::unique_ptr<Ram> ram = std::make_unique<Ram>();
    std::vector<uint16_t> layer;
    std::vector<uint8_t> coverage;
    std::vector<uint32_t> texels;  // the layer as the GPU holds it

    Scene() {
        std::vector<uint16_t> native;
        vl::test::scene_3d_blend(*ram, native);
        const size_t w = 256 * scale, h = 192 * scale;
        layer.resize(w * h);
        coverage.resize(w * h);
        texels.resize(w * h);
        for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++) {
                const size_t i = y * w + x;
                layer[i] = native[(y / scale) * 256 + x / scale];
                coverage[i] = (layer[i] & 0x8000) ? (i % 5 == 0 ? 8 : 16) : 0;
                texels[i] = layer[i] | uint32_t(coverage[i]) << 16;
            }
    }
};

int threads_of(const benchmark::State& state) {
    return state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency());
}

// A renderer with the scene's layer in its display layer texture; null (and the benchmark skipped) without one.
std::unique_ptr<vl::gpu3d::Gpu3d> open_gpu(benchmark::State& state, const Scene& scene) {
    auto gpu = vl::gpu3d::Gpu3d::open({.software = true});
    if (!gpu || !gpu->draw_layer(*scene.ram, vl::Frame{}, scale, 1, {}, 0)) {
        state.SkipWithError("no GPU device");
        return nullptr;
    }
    if (!gpu->device().queue().write_texture(
            gpu->targets()->layers[0], 0, 0, 256 * scale, 192 * scale,
            {reinterpret_cast<const uint8_t*>(scene.texels.data()), scene.texels.size() * 4}, 256 * scale * 4)) {
        state.SkipWithError("the layer could not be written");
        return nullptr;
    }
    state.SetLabel(gpu->name());
    return gpu;
}

void records_pair(const Ram& ram, vl::ppu::Records& a, vl::ppu::Records& b) {
    const std::array<std::optional<uint32_t>, 4> planes{};
    vl::pools::parallel_pair([&] { a = vl::ppu::records(ram, Engine::A, {}, false, planes, {}); },
                             [&] { b = vl::ppu::records(ram, Engine::B, {}, false, planes, {}); });
}

void count(benchmark::State& state, int threads) {
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * int64_t(vl::ppu::screen_pixels) * scale * scale);
    state.counters["threads"] = threads;
}

// The compositor alone: upload of both engines' records, two dispatches, read-back of both screens.
void BM_gpu2d_screens(benchmark::State& state) {
    const Scene scene;
    auto gpu = open_gpu(state, scene);
    if (!gpu) return;
    vl::ppu::Records a, b;
    records_pair(*scene.ram, a, b);
    // The driver compiles the pipeline at its first dispatch: that is set-up, not frame time.
    if (!gpu->screens_hi(scale, a, b, true, 0, {})) {
        state.SkipWithError("GPU failed");
        return;
    }
    for (auto _ : state) {
        auto pics = gpu->screens_hi(scale, a, b, true, 0, {});
        if (!pics) {
            state.SkipWithError("GPU failed");
            return;
        }
        benchmark::DoNotOptimize(pics->first.data());
    }
    count(state, 1);
}
BENCHMARK(BM_gpu2d_screens)->Name("gpu2d/screens_3d_blend_4x")->Unit(benchmark::kMillisecond)->UseRealTime();

// The presenter's GPU road without the 3D drawing: both engines' records on the pool, then the compositor.
void BM_gpu2d_road(benchmark::State& state) {
    const Scene scene;
    auto gpu = open_gpu(state, scene);
    if (!gpu) return;
    const int threads = threads_of(state);
    vl::pools::Pool pool("bench", threads);
    vl::ppu::Records a, b;
    bool ok = true;
    pool.run([&] {
        records_pair(*scene.ram, a, b);
        ok = gpu->screens_hi(scale, a, b, true, 0, {}).has_value();
    });
    if (!ok) {
        state.SkipWithError("GPU failed");
        return;
    }
    for (auto _ : state) {
        pool.run([&] {
            records_pair(*scene.ram, a, b);
            auto pics = gpu->screens_hi(scale, a, b, true, 0, {});
            ok = ok && pics.has_value();
            if (pics) benchmark::DoNotOptimize(pics->first.data());
        });
    }
    if (!ok) state.SkipWithError("GPU failed");
    count(state, threads);
}
BENCHMARK(BM_gpu2d_road)->Name("gpu2d/road_3d_blend_4x")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU high-resolution road on the same scene, layer and coverage: the baseline of the same run.
void BM_gpu2d_cpu_baseline(benchmark::State& state) {
    const Scene scene;
    const int threads = threads_of(state);
    vl::pools::Pool pool("bench", threads);
    const vl::ppu::Hi hi_a{.scale = scale, .layer = scene.layer, .coverage = scene.coverage};
    const vl::ppu::Hi hi_b{.scale = scale};
    for (auto _ : state) {
        pool.run([&] {
            vl::pools::parallel_pair([&] { benchmark::DoNotOptimize(vl::ppu::render_hi(*scene.ram, Engine::A, hi_a)); },
                                     [&] { benchmark::DoNotOptimize(vl::ppu::render_hi(*scene.ram, Engine::B, hi_b)); });
        });
    }
    count(state, threads);
}
BENCHMARK(BM_gpu2d_cpu_baseline)->Name("gpu2d/cpu_baseline_3d_blend_4x")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
