#include <benchmark/benchmark.h>

#include <optional>

#include "common/files.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "machine/profile.hpp"
#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace {

#if defined(VL_WORKLOAD_ARM) && defined(VL_WORKLOAD_THUMB)

constexpr uint32_t rounds = 20;

// A machine whose static image holds the compiled workload at 0x02000000.
struct WorkloadMachine {
    vl::test::GameFolder folder;
    std::optional<vl::Machine> machine;

    explicit WorkloadMachine(const char* path) {
        const auto code = vl::files::read(path);
        if (!code) return;
        vl::test::ImageBuilder image(0x02000000);
        image.bytes(0x02000000, *code);
        image.word(0x0202046C, 0x02300000);  // the reschedule flag the thread switch reads: never set
        image.word(0x02022018, 0x02300010);  // the alarm queue: empty
        folder.static_image(image.base(), image.image());
        auto rom = vl::Rom::open(folder.content());
        if (rom) machine.emplace(std::move(*rom));
    }
};

void run_workload(benchmark::State& state, const char* path, uint32_t entry, bool profiled = false) {
    WorkloadMachine w(path);
    if (!w.machine) {
        state.SkipWithError("workload image missing");
        return;
    }
    vl::Machine& m = *w.machine;
    // With the profiler's counters in place every instruction is counted.
    if (profiled) m.profile_counts.emplace(vl::profile::counter_count, 0);
    vl::NoSubsystems none;
    uint64_t instructions = 0;
    for (auto _ : state) {
        const uint64_t before = m.ticks * 85 + m.fine;
        vl::ext::Arg arg = vl::ext::Arg::of(rounds);
        benchmark::DoNotOptimize(vl::interp::interpret(m, none, entry, std::span(&arg, 1)));
        instructions += m.ticks * 85 + m.fine - before;
    }
    if (!m.log.empty()) state.SkipWithError(m.log.front().c_str());
    state.SetItemsProcessed(int64_t(instructions));
}

void BM_interp_arm(benchmark::State& state) { run_workload(state, VL_WORKLOAD_ARM, 0x02000000); }
void BM_interp_thumb(benchmark::State& state) { run_workload(state, VL_WORKLOAD_THUMB, 0x02000001); }
void BM_interp_arm_profiled(benchmark::State& state) { run_workload(state, VL_WORKLOAD_ARM, 0x02000000, true); }
void BM_interp_thumb_profiled(benchmark::State& state) { run_workload(state, VL_WORKLOAD_THUMB, 0x02000001, true); }
BENCHMARK(BM_interp_arm)->Name("interp/arm_workload")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_interp_thumb)->Name("interp/thumb_workload")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_interp_arm_profiled)->Name("interp/arm_workload_profiled")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_interp_thumb_profiled)->Name("interp/thumb_workload_profiled")->Unit(benchmark::kMillisecond);

#endif

}  // namespace
