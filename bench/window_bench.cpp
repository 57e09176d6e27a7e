// The main thread's share of a redraw at 4x: the two screens turned into the window picture.

#include <benchmark/benchmark.h>

#include <vector>

#include "app/window_geometry.hpp"

namespace {

void BM_window_compose_4x(benchmark::State& state) {
    const uint64_t res = 4;
    std::vector<uint8_t> top(256 * res * 192 * res * 4, 0x40), bottom(top.size(), 0x80), out;
    for (auto _ : state) {
        vl::game::compose(top, bottom, res, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(384 * res * 256 * res));
}
BENCHMARK(BM_window_compose_4x)->Name("window/compose_4x")->Unit(benchmark::kMillisecond);

}  // namespace
