#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sound/driver.hpp"
#include "support/sound_data.hpp"

namespace {

// One second of output at 48 kHz with all sixteen channels sounding: eight looping waves, six square
// waves and two noise channels, with the sequencer frames in between.
void BM_snd_mix_16ch_48k(benchmark::State& state) {
    constexpr size_t kFrames = 48000;
    vl::snd::Driver d(std::make_shared<vl::test::FakeSource>(), 48000);
    auto wave = vl::test::flat_wave(4000, 1200, 22050);
    for (size_t c = 0; c < 16; ++c) {
        auto& ch = d.channels[c];
        ch.active = true;
        ch.kind = c < 8 ? vl::snd::ChanKind::Wave : c < 14 ? vl::snd::ChanKind::Square : vl::snd::ChanKind::Noise;
        if (c < 8) ch.wave = wave;
        ch.timer = 8006;
        ch.duty = uint8_t(c & 7);
        ch.key = uint8_t(48 + c);
        ch.envelope_phase = vl::snd::EnvPhase::Sustain;
        ch.envelope_level = 0;
        ch.modulation_depth = c % 3 == 0 ? 40 : 0;
        ch.instrument_pan = int32_t(c * 8) - 64;
    }
    std::vector<float> buffer(2 * kFrames);
    for (auto _ : state) {
        d.render(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}
BENCHMARK(BM_snd_mix_16ch_48k)->Name("snd/mix_16ch_48k")->Unit(benchmark::kMillisecond);

}  // namespace
