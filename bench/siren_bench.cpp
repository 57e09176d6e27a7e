/*
 * Times the siren decoder on fifty frames held in memory. Both cases go through decode_second,
 * which loads the tables and the stream, repacks the bytes into 16-bit words and only then enters
 * the timed loop, so loading and unpacking stay out of the measurement.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "common/bytes.hpp"
#include "sound/siren.hpp"
#include "support/siren_builders.hpp"

namespace {

// One second of speech (50 frames) from the reference streams, decoded per iteration by a decoder
// that carries its state on, as a voice channel does.
void decode_second(benchmark::State& state, const char* stream, int frame_length, uint32_t bits) {
    const auto tables = vl::test::g7221_reference_tables();
    const auto data = vl::test::g7221_reference(stream);
    const size_t words_per_frame = bits / 16;
    // At 640 bits a frame is 40 words, or 80 bytes, so fifty frames need 4000 bytes. A shorter
    // stream skips the case here, before the unchecked load16 below could run past its end.
    if (!tables || data.size() < 50 * 2 * words_per_frame) {
        state.SkipWithError("reference vectors missing");
        return;
    }
    std::vector<std::vector<uint16_t>> frames(50, std::vector<uint16_t>(words_per_frame));
    for (size_t f = 0; f < frames.size(); ++f)
        for (size_t w = 0; w < words_per_frame; ++w)
            frames[f][w] = vl::bytes::load16(data.data() + 2 * (f * words_per_frame + w));

    vl::siren::Decoder decoder(tables, frame_length);
    for (auto _ : state)
        for (const auto& words : frames) benchmark::DoNotOptimize(decoder.decode_frame(words, bits));
    state.SetItemsProcessed(int64_t(state.iterations()) * 50 * frame_length);
}

void BM_siren_decode_320(benchmark::State& state) { decode_second(state, "speech_16k_32kbps.frames", 320, 640); }
void BM_siren_decode_640(benchmark::State& state) { decode_second(state, "speech_32k_48kbps.frames", 640, 960); }
BENCHMARK(BM_siren_decode_320)->Name("siren/decode_320")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_siren_decode_640)->Name("siren/decode_640")->Unit(benchmark::kMicrosecond);

}  // namespace
