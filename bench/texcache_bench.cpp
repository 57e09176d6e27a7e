// FSR 1 of a 256 x 256 texture enlarged four times, on one thread and on all of them.

#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "common/pools.hpp"
#include "present/fsr.hpp"

namespace {

using vl::texcache::Image;
using vl::texcache::Rgba;

// A photo-like texture: smooth gradients, a few hard edges and a transparent corner.
Image texture_256() {
    Image img(256, 256);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const float fx = float(x) / 255.0f, fy = float(y) / 255.0f;
            const bool stripe = ((x / 16) + (y / 16)) % 2 == 0;
            img.at(x, y) = Rgba{0.5f + 0.5f * std::sin(fx * 9.0f), fy, stripe ? 0.8f : 0.2f,
                                (x < 40 && y < 40) ? 0.0f : 1.0f};
        }
    return img;
}

void BM_fsr_x4_256(benchmark::State& state) {
    const int threads = state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency());
    vl::pools::Pool pool("bench", threads);
    const Image img = texture_256();
    const uint32_t param = 1u << 16 | 1u << 17;  // repeat both ways
    for (auto _ : state) {
        pool.run([&] { benchmark::DoNotOptimize(vl::texcache::fsr(img, param, 1.0f, 0.5f)); });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024 * 1024);
    state.counters["threads"] = threads;
}

BENCHMARK(BM_fsr_x4_256)->Name("texcache/fsr_x4_256x256")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
