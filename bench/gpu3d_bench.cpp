#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "gfx/raster3d.hpp"
#include "gfx/vram.hpp"
#include "machine/ram.hpp"
#include "present/gpu3d.hpp"
#include "support/gx_frames.hpp"

namespace {

using namespace vl;

// The rasteriser benchmark's scene in a memory map: 2048 textured quads of 5 to 11 console pixels a side,
// a sixth of them translucent, a 32 x 32 sixteen-colour repeating texture, blending and edge marking on.
struct Scene {
    std::unique_ptr<Ram> ram = std::make_unique<Ram>();
    Frame frame;

    Scene() {
        ram->write(0x04000060, 0x08 | 0x20, 2);
        ram->write(0x04000350, 0x1F | 31u << 16 | 63u << 24, 4);
        ram->vram.mappings[0] = Mapping::tex_image(0);
        ram->vram.mappings[4] = Mapping::tex_palette(0);
        std::mt19937 rng(1234);
        for (uint32_t i = 0; i < 0x200; ++i) ram->vram.banks[0][i] = uint8_t(rng());
        for (uint32_t i = 0; i < 32; ++i) ram->vram.banks[4][i] = uint8_t(rng() | 0x80);
        frame = test::scattered_rects(rng);
    }
};

// The whole GPU road of a frame at 4x, waited for: set-up, uploads, the main pass and the resolve.
void BM_gpu3d_textured_1024(benchmark::State& state) {
    const Scene scene;
    auto gpu = gpu3d::Gpu3d::open({.software = true});
    if (!gpu) {
        state.SkipWithError("no GPU device");
        return;
    }
    state.SetLabel(gpu->name());
    // The driver compiles its pipelines at their first draw: that is set-up, not frame time.
    if (!gpu->draw_layer(*scene.ram, scene.frame, 4, 1, {}, 0) || !gpu->device().wait_idle()) {
        state.SkipWithError("GPU failed");
        return;
    }
    for (auto _ : state) {
        if (!gpu->draw_layer(*scene.ram, scene.frame, 4, 1, {}, 0) || !gpu->device().wait_idle()) {
            state.SkipWithError("GPU failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024 * 768);
}
BENCHMARK(BM_gpu3d_textured_1024)->Name("gpu3d/textured_2048_1024x768")->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU rasteriser on the same scene and size, as the baseline of the same run.
void BM_gpu3d_cpu_baseline_1024(benchmark::State& state) {
    const Scene scene;
    raster3d::Target target = raster3d::Target::band(1024, 0, 768, raster3d::RenderOptions{});
    for (auto _ : state) {
        target.draw(*scene.ram, scene.frame);
        benchmark::DoNotOptimize(target.colour.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024 * 768);
}
BENCHMARK(BM_gpu3d_cpu_baseline_1024)->Name("gpu3d/cpu_baseline_2048_1024x768")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
