#include <benchmark/benchmark.h>

#include <vector>

#include "common/digest.hpp"

namespace {

// Baseline for the content keys: FNV-1a over a 64 KiB texture-sized block.
void BM_digest_fnv1a64(benchmark::State& state) {
    std::vector<uint8_t> data(64 * 1024, 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(vl::fnv1a64(data));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_digest_fnv1a64)->Name("digest/fnv1a64_64KiB");

}  // namespace
