// The whole frame as a player's machine runs it: Game::frame over the busy synthetic game (its frame is
// described in support/busy_game.hpp), then what the shell does with the pass at resolution 1: the display
// copy, and Present::after_pass and Present::screens on the CPU road, each a job on the presentation pool.
//
// frame/busy_game is the whole, with counters for the share of its three stages (the game thread's frame, the
// display copy, the presenter), the instructions interpreted per frame, the polygons and the sound samples.
// The other frame/ cases run one part each on the same game and report their cost as `share` of the whole
// frame measured first in the same run (with one presentation worker, as on a two-core machine): the game's
// code (the frame with no geometry list sent and no sound playing), the geometry engine, the sound driver,
// the display copy, the rasteriser, the two 2D engines, and the presenter (rasteriser, 2D engines and the
// screens' pictures).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "common/pools.hpp"
#include "gfx/ppu_compose.hpp"
#include "game/game.hpp"
#include "machine/profile.hpp"
#include "present/present.hpp"
#include "sound/audio_queue.hpp"
#include "support/busy_game.hpp"

namespace {

using vl::test::BusyGame;
using Clock = std::chrono::steady_clock;

constexpr int warm_up_frames = 40;  // past the first frame's set-up and the first sound effect
constexpr uint32_t output_rate = 48000;
// One presentation worker: the shell's pool on a two-core machine.
const int two_core_pool = vl::game::present_pool_size(2);

// The busy game after its first frames, with the shell's audio queue at a common device rate. The game is
// reached through these few lines only.
struct Running {
    BusyGame busy;
    std::unique_ptr<vl::Game> game;
    std::shared_ptr<vl::AudioQueue> audio = std::make_shared<vl::AudioQueue>();

    explicit Running(BusyGame::Parts parts = {}) : busy(parts), game(busy.start()) {
        machine().snd7.set_output(audio, output_rate);
        for (int i = 0; i < warm_up_frames; ++i) frame();
    }
    void frame() { game->frame(); }
    vl::Machine& machine() { return game->machine; }
    vl::Subsystems& hook() { return *game->subsystems; }
};

// Instructions the interpreter runs in one frame, counted by the profiler on a game of its own.
uint64_t interpreted_per_frame() {
    static const uint64_t count = [] {
        Running r;
        const auto& counts = r.machine().profile_counts.emplace(vl::profile::counter_count, 0);
        r.frame();
        return std::accumulate(counts.begin(), counts.end(), uint64_t(0));
    }();
    return count;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The whole frame's seconds with one presentation worker, once frame/busy_game has run.
std::optional<double> whole_frame;

void report(benchmark::State& state, Clock::duration spent) {
    state.SetItemsProcessed(int64_t(state.iterations()));
    if (whole_frame && state.iterations() > 0)
        state.counters["share"] = seconds(spent) / double(state.iterations()) / *whole_frame;
}

void fail_on_faults(benchmark::State& state, const vl::Machine& m) {
    if (!m.log.empty()) state.SkipWithError(m.log.front().c_str());
}

void BM_busy_game(benchmark::State& state) {
    const int threads =
        state.range(0) ? int(state.range(0)) : vl::game::present_pool_size(std::thread::hardware_concurrency());
    vl::pools::Pool pool("present", threads);
    vl::present::Present present(1, false);
    present.set(1, vl::present::RenderOptions{}, false);
    Running r;
    vl::Machine& m = r.machine();
    Clock::duration game{}, copy{}, shown{};
    const auto start = Clock::now();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        r.frame();
        const auto t1 = Clock::now();
        vl::Ram pass = m.ram.display_copy();
        std::optional<uint32_t> capture;
        if (m.capture) capture = m.capture_control;
        const auto t2 = Clock::now();
        pool.run([&] { present.after_pass(pass, capture); });
        pool.run([&] { benchmark::DoNotOptimize(present.screens(pass)); });
        const auto t3 = Clock::now();
        game += t1 - t0;
        copy += t2 - t1;
        shown += t3 - t2;
    }
    const Clock::duration total = Clock::now() - start;
    fail_on_faults(state, m);
    state.SetItemsProcessed(int64_t(state.iterations()));
    if (total.count() > 0) {
        state.counters["game_frame"] = seconds(game) / seconds(total);
        state.counters["display_copy"] = seconds(copy) / seconds(total);
        state.counters["present"] = seconds(shown) / seconds(total);
    }
    state.counters["instructions"] = double(interpreted_per_frame());
    state.counters["polygons"] = double(m.ram.gx.frame.polys.size());
    state.counters["samples"] = output_rate * double(vl::machine::frame_ticks) / vl::machine::ticks_per_second;
    state.counters["threads"] = threads;
    if (threads == two_core_pool && state.iterations() > 0) whole_frame = seconds(total) / double(state.iterations());
}
BENCHMARK(BM_busy_game)->Name("frame/busy_game")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The game thread's frame with nothing sent to the geometry engine and no sound playing: the interpreted
// code, the natives and the frame driver around them (and the mix of silence).
void BM_game_code(benchmark::State& state) {
    Running r({.geometry = false, .sound = false});
    const auto t0 = Clock::now();
    for (auto _ : state) r.frame();
    report(state, Clock::now() - t0);
    fail_on_faults(state, r.machine());
    const double instructions = double(interpreted_per_frame());
    state.counters["instructions"] = instructions;
    state.counters["instructions_per_second"] =
        benchmark::Counter(instructions * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_game_code)->Name("frame/game_code")->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame's geometry list through the command FIFO, as the game's DMA hands it over.
void BM_geometry(benchmark::State& state) {
    Running r;
    const std::vector<uint32_t> list = BusyGame::geometry_list(r.machine().ram);
    vl::Gx gx;
    const auto t0 = Clock::now();
    for (auto _ : state)
        for (uint32_t w : list) gx.fifo(w);
    report(state, Clock::now() - t0);
    state.counters["polygons"] = double(gx.frame.polys.size());
}
BENCHMARK(BM_geometry)->Name("frame/geometry")->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of the sound driver: the sequencer and the mixer over a frame's ticks.
void BM_sound(benchmark::State& state) {
    Running r;
    vl::Machine& m = r.machine();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        m.ticks += vl::machine::frame_ticks;
        m.snd7.advance(m, r.hook());
    }
    report(state, Clock::now() - t0);
    fail_on_faults(state, m);
}
BENCHMARK(BM_sound)->Name("frame/sound")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_display_copy(benchmark::State& state) {
    Running r;
    const auto t0 = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(r.machine().ram.display_copy());
    report(state, Clock::now() - t0);
}
BENCHMARK(BM_display_copy)->Name("frame/display_copy")->Unit(benchmark::kMillisecond)->UseRealTime();

// The 3D layer of the frame's polygons at 256 x 192.
void BM_raster3d(benchmark::State& state) {
    vl::pools::Pool pool("present", two_core_pool);
    Running r;
    const vl::Ram pass = r.machine().ram.display_copy();
    const auto t0 = Clock::now();
    for (auto _ : state) pool.run([&] { benchmark::DoNotOptimize(vl::present::console_layer(pass, pass.gx.frame)); });
    report(state, Clock::now() - t0);
    state.counters["polygons"] = double(pass.gx.frame.polys.size());
}
BENCHMARK(BM_raster3d)->Name("frame/raster3d")->Unit(benchmark::kMillisecond)->UseRealTime();

// Both screens' BGs, sprites and blending over the frame's 3D layer.
void BM_engines_2d(benchmark::State& state) {
    vl::pools::Pool pool("present", two_core_pool);
    Running r;
    const vl::Ram pass = r.machine().ram.display_copy();
    const std::vector<uint16_t> layer = vl::present::console_layer(pass, pass.gx.frame);
    const auto t0 = Clock::now();
    for (auto _ : state) {
        pool.run([&] {
            vl::pools::parallel_pair(
                [&] { benchmark::DoNotOptimize(vl::ppu::render(pass, vl::ppu::Engine::A, layer)); },
                [&] { benchmark::DoNotOptimize(vl::ppu::render(pass, vl::ppu::Engine::B, {})); });
        });
    }
    report(state, Clock::now() - t0);
}
BENCHMARK(BM_engines_2d)->Name("frame/engines_2d")->Unit(benchmark::kMillisecond)->UseRealTime();

// The presenter's whole share of a pass: after_pass and screens at 1x on the CPU road.
void BM_present(benchmark::State& state) {
    vl::pools::Pool pool("present", two_core_pool);
    vl::present::Present present(1, false);
    present.set(1, vl::present::RenderOptions{}, false);
    Running r;
    vl::Ram pass = r.machine().ram.display_copy();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        pool.run([&] { present.after_pass(pass, std::nullopt); });
        pool.run([&] { benchmark::DoNotOptimize(present.screens(pass)); });
    }
    report(state, Clock::now() - t0);
}
BENCHMARK(BM_present)->Name("frame/present_1x")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
