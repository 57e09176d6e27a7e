#include <benchmark/benchmark.h>

#include <cstdint>

#include <fmt/format.h>

#include "machine/mic.hpp"
#include "machine/ram.hpp"
#include "machine/virtual_rom.hpp"
#include "support/cartridge_files.hpp"
#include "support/game_folder.hpp"

namespace {

// A 32-bit DMA of 4096 words inside main RAM, every unit through the memory map.
void BM_io_dma_copy(benchmark::State& state) {
    vl::Ram ram;
    for (auto _ : state) {
        ram.write(0x040000B0, 0x02000000, 4);
        ram.write(0x040000B4, 0x02100000, 4);
        ram.write(0x040000B8, 0x84001000, 4);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 0x1000);
}
BENCHMARK(BM_io_dma_copy)->Name("io/dma_copy_4096_words");

// 32-bit reads of the division result: the block is computed at every read.
void BM_io_math_read(benchmark::State& state) {
    vl::Ram ram;
    ram.write(0x04000280, 2, 2);
    ram.write(0x04000290, 0x12345678, 4);
    ram.write(0x04000294, 0x9ABC, 4);
    ram.write(0x04000298, 7, 4);
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += ram.read(0x040002A0, 4);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_io_math_read)->Name("io/math_read");

// A 0x200-byte card command from a file on disk, drained through the data port.
void BM_card_read_file(benchmark::State& state) {
    vl::test::GameFolder folder;
    vl::test::CartridgeFiles().region("data.bin", 0x8000, vl::test::cart_pattern(0x8000, 0x10000)).write(folder);
    vl::Ram ram;
    ram.virtual_rom = vl::VirtualRom::open(folder.content());
    ram.card.card_size = 0x1000000;
    uint32_t sum = 0;
    for (auto _ : state) {
        ram.write(0x040001A8, 0x000000B7, 4);
        ram.write(0x040001AC, 0x00, 4);
        ram.write(0x040001A4, 0xA1000000, 4);
        for (int i = 0; i < 0x80; ++i) sum += ram.card.next_word();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 0x200);
}
BENCHMARK(BM_card_read_file)->Name("card/read_0x200_from_file");

// Reads among many small ranges held in memory (the patched files), for the range lookup.
void BM_vrom_read_many_ranges(benchmark::State& state) {
    vl::test::GameFolder folder;
    vl::test::CartridgeFiles cart;
    cart.fat(0x200);
    for (uint32_t id = 0; id < 2000; ++id) cart.file(id, fmt::format("f{}", id), 0x10000 + 0x200 * id, {});
    cart.write(folder);
    for (uint32_t id = 0; id < 2000; ++id)
        folder.patch_file(fmt::format("fs/f{}", id), vl::test::cart_pattern(id, 0x100));
    const vl::VirtualRom v = vl::VirtualRom::open(folder.content());
    std::vector<uint8_t> out(0x80);
    uint32_t at = v.patch_start;
    for (auto _ : state) {
        v.read_into(at, out);
        at = v.patch_start + ((at - v.patch_start + 0x3340) % (2000 * 0x200));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_vrom_read_many_ranges)->Name("vrom/read_2000_ranges");

// The microphone at 16 kHz from a 48 kHz host: three host samples averaged per sample.
void BM_mic_next(benchmark::State& state) {
    vl::Mic mic;
    mic.host_queue = std::make_shared<vl::MicQueue>();
    mic.host_rate = 48000;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mic.host_queue->samples.assign(24000, 0.25f);
        mic.recorded.clear();
        state.ResumeTiming();
        for (int i = 0; i < 8000; ++i) benchmark::DoNotOptimize(mic.next(16000));
        n += 8000;
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_mic_next)->Name("mic/next_48k_to_16k");

}  // namespace
