#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "machine/machine.hpp"
#include "machine/ram.hpp"

namespace {

// Byte reads through the full decoding of main RAM (the path natives take), as the baseline.
void BM_ram_u8_main(benchmark::State& state) {
    vl::Ram ram;
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t a = 0x02100000; a < 0x02101000; ++a) sum += ram.u8(a);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 0x1000);
}
BENCHMARK(BM_ram_u8_main)->Name("ram/u8_main");

// 16-bit reads of the 2D engines' IO registers, the renderer's per-line pattern.
void BM_ram_read_io(benchmark::State& state) {
    vl::Ram ram;
    for (uint32_t a = 0x04000000; a < 0x04000070; ++a) ram.set_u8(a, uint8_t(a));
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t a = 0x04000000; a < 0x04000070; a += 2) sum += ram.read(a, 2);
        for (uint32_t a = 0x04001000; a < 0x04001070; a += 2) sum += ram.read(a, 2);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 0x70);
}
BENCHMARK(BM_ram_read_io)->Name("ram/read_io");

// The VRAM CPU view with four banks mapped, through Ram.
void BM_ram_vram_read(benchmark::State& state) {
    vl::Ram ram;
    ram.set_u32(0x04000240, 0x81898199);  // A, B, C and D into the engine A BG region
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t a = 0x06000000; a < 0x06001000; ++a) sum += ram.u8(a);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 0x1000);
}
BENCHMARK(BM_ram_vram_read)->Name("ram/vram_read");

// Bulk stores into main RAM (overlay and header copies).
void BM_ram_put_main(benchmark::State& state) {
    vl::Ram ram;
    const std::vector<uint8_t> block(0x10000, 0x5A);
    for (auto _ : state) {
        ram.put(0x02100000, block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_ram_put_main)->Name("ram/put_main_64KiB");

// The trap test the interpreter makes at every fetch.
void BM_ram_trapped(benchmark::State& state) {
    vl::Ram ram;
    for (uint32_t a = 0x02000000; a < 0x02100000; a += 0x1000) ram.set_trap(a);
    uint32_t hits = 0;
    for (auto _ : state) {
        for (uint32_t pc = 0x02000000; pc < 0x02004000; pc += 4) hits += ram.trapped(pc);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 0x1000);
}
BENCHMARK(BM_ram_trapped)->Name("ram/trapped_main");

void BM_ram_display_copy(benchmark::State& state) {
    vl::Ram ram;
    for (uint32_t a = 0x04000000; a < 0x04000400; ++a) ram.set_u8(a, uint8_t(a));
    for (auto _ : state) benchmark::DoNotOptimize(ram.display_copy());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ram_display_copy)->Name("ram/display_copy");

}  // namespace
