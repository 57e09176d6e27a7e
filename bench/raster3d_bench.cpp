#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "common/pools.hpp"
#include "gfx/raster3d.hpp"
#include "support/gx_frames.hpp"

namespace {

using namespace vl;
using namespace vl::raster3d;

// A full console load: 2048 textured quads of 5 to 11 console pixels a side spread over the screen (about
// 2.7 layers deep), a sixth of them translucent, with a 32 x 32 sixteen-colour repeating texture, blending
// and edge marking on.
struct Scene {
    std::unique_ptr<DrawInputs> in = std::make_unique<DrawInputs>();
    Frame frame;

    Scene() {
        in->regs.control = 0x08 | 0x20;
        in->regs.clear = 0x1F | 31u << 16 | 63u << 24;
        std::mt19937 rng(1234);
        for (uint32_t i = 0; i < 0x200; ++i) in->tex.image[i] = uint8_t(rng());
        for (uint32_t i = 0; i < 32; ++i) in->tex.palette[i] = uint8_t(rng() | 0x80);
        frame = test::scattered_rects(rng);
    }
};

void run(benchmark::State& state, uint64_t scale) {
    const Scene scene;
    Target target = Target::band(256 * scale, 0, 192 * scale, RenderOptions{});
    for (auto _ : state) {
        target.draw(*scene.in, scene.frame);
        benchmark::DoNotOptimize(target.colour.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(target.width * target.height));
}

void BM_raster3d_textured_256(benchmark::State& state) {
    // One thread: the picture is at most 256 wide, so it is drawn without bands.
    run(state, 1);
}
BENCHMARK(BM_raster3d_textured_256)->Name("raster3d/textured_2048_256x192")->Unit(benchmark::kMillisecond);

void BM_raster3d_textured_1024(benchmark::State& state) { run(state, 4); }
BENCHMARK(BM_raster3d_textured_1024)->Name("raster3d/textured_2048_1024x768")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
