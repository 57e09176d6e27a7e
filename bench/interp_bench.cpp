#include <benchmark/benchmark.h>

#include <optional>

#include "common/files.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "machine/profile.hpp"
#include "natives/overlay.hpp"
#include "support/asm.hpp"
#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace {

#if defined(VL_WORKLOAD_ARM) && defined(VL_WORKLOAD_THUMB)

constexpr uint32_t rounds = 20;

// How a benchmark runs the interpreter: from its cache of decoded code, with the profiler's counters in place
// (every instruction counted, one by one), or without the cache (one by one), the baseline of the cache.
enum class Mode { Cached, Profiled, Uncached };

// An image for the interpreter alone: the reschedule flag the thread switch reads is never set and the
// alarm queue is empty.
vl::test::ImageBuilder quiet_image() {
    vl::test::ImageBuilder image(0x02000000);
    image.word(0x0202046C, 0x02300000);
    image.word(0x02022018, 0x02300010);
    return image;
}

// The machine of a game folder, run the way `mode` says; none when the folder does not open.
std::optional<vl::Machine> machine_of(const vl::test::GameFolder& folder, Mode mode) {
    auto rom = vl::Rom::open(folder.content());
    if (!rom) return std::nullopt;
    std::optional<vl::Machine> m(std::in_place, std::move(*rom));
    if (mode == Mode::Profiled) m->profile_counts.emplace(vl::profile::counter_count, 0);
    if (mode == Mode::Uncached) m->code_cache.reset();
    return m;
}

uint64_t instructions_of(const vl::Machine& m) { return m.ticks * 85 + m.fine; }

// One call of the game's code per iteration: `prepare` does what comes before it and answers the entry and
// its argument; the items are the instructions run.
template <class Prepare>
void interpret_each(benchmark::State& state, vl::Machine& m, Prepare prepare) {
    vl::NoSubsystems none;
    uint64_t instructions = 0;
    for (auto _ : state) {
        const uint64_t before = instructions_of(m);
        const auto [entry, arg] = prepare(none);
        vl::ext::Arg a = vl::ext::Arg::of(arg);
        benchmark::DoNotOptimize(vl::interp::interpret(m, none, entry, std::span(&a, 1)));
        instructions += instructions_of(m) - before;
    }
    if (!m.log.empty()) state.SkipWithError(m.log.front().c_str());
    state.SetItemsProcessed(int64_t(instructions));
}

// The compiled workload in the static image at 0x02000000, entered in the state of `entry`.
void run_workload(benchmark::State& state, const char* path, uint32_t entry, Mode mode = Mode::Cached) {
    const auto code = vl::files::read(path);
    vl::test::GameFolder folder;
    vl::test::ImageBuilder image = quiet_image();
    if (code) image.bytes(0x02000000, *code);
    folder.static_image(image.base(), image.image());
    auto m = code ? machine_of(folder, mode) : std::nullopt;
    if (!m) {
        state.SkipWithError("workload image missing");
        return;
    }
    interpret_each(state, *m, [&](vl::NoSubsystems&) { return std::pair{entry, rounds}; });
}

void BM_interp_arm(benchmark::State& state, Mode mode) { run_workload(state, VL_WORKLOAD_ARM, 0x02000000, mode); }
void BM_interp_thumb(benchmark::State& state, Mode mode) { run_workload(state, VL_WORKLOAD_THUMB, 0x02000001, mode); }
BENCHMARK_CAPTURE(BM_interp_arm, cached, Mode::Cached)->Name("interp/arm_workload")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_interp_thumb, cached, Mode::Cached)->Name("interp/thumb_workload")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_interp_arm, profiled, Mode::Profiled)
    ->Name("interp/arm_workload_profiled")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_interp_thumb, profiled, Mode::Profiled)
    ->Name("interp/thumb_workload_profiled")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_interp_arm, uncached, Mode::Uncached)
    ->Name("interp/arm_workload_uncached")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_interp_thumb, uncached, Mode::Uncached)
    ->Name("interp/thumb_workload_uncached")
    ->Unit(benchmark::kMillisecond);

// A loop that rewrites an instruction of its own block on every pass: each pass leaves the block after the
// store and decodes it again, the cache's worst case.
void BM_interp_self_modifying(benchmark::State& state, Mode mode) {
    vl::test::GameFolder folder;
    vl::test::ImageBuilder image = quiet_image();
    image.code(0x02001000,
               "mov r0, #0\n"
               "adr r2, 1f\n"
               "ldr r3, =100000\n"
               "1: add r0, r0, #1\n"  // its immediate flips between 1 and 0
               "ldr r1, [r2]\n"
               "eor r1, r1, #1\n"
               "str r1, [r2]\n"
               "subs r3, r3, #1\n"
               "bne 1b\n"
               "bx lr\n"
               ".ltorg\n");
    folder.static_image(image.base(), image.image());
    auto m = machine_of(folder, mode);
    if (!m) {
        state.SkipWithError("program image");
        return;
    }
    interpret_each(state, *m, [](vl::NoSubsystems&) { return std::pair{0x02001000u, 0u}; });
}
BENCHMARK_CAPTURE(BM_interp_self_modifying, cached, Mode::Cached)
    ->Name("interp/self_modifying_loop")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_interp_self_modifying, uncached, Mode::Uncached)
    ->Name("interp/self_modifying_loop_uncached")
    ->Unit(benchmark::kMillisecond);

// A frame that loads an overlay and runs the game's code in it, as a scene change does. Two overlays take
// turns at the same address (the ARM and the Thumb workload, padded to 64 KiB), so every frame's code was
// overwritten since it last ran and decodes again.
void BM_interp_overlay_frame(benchmark::State& state, Mode mode) {
    namespace lit = vl::natives::overlay_lit;
    const auto arm = vl::files::read(VL_WORKLOAD_ARM), thumb = vl::files::read(VL_WORKLOAD_THUMB);
    if (!arm || !thumb) {
        state.SkipWithError("workload image missing");
        return;
    }
    constexpr uint32_t lists = 0x02310000, slots = 0x02310100, load_current = 0x02310200,
                       unload_current = 0x02310300;
    vl::test::GameFolder folder;
    vl::test::ImageBuilder image = quiet_image();
    image.word(lit::slot_lists, lists).word(lit::load_current, load_current).word(lit::load_slots, slots);
    image.word(lit::unload_current, unload_current).word(lit::unload_slots, slots);
    image.word(lists, lists + 0x10).word(lists + 4, lists + 0x20);
    image.word(lists + 0x10, 1).word(lists + 0x14, 2).word(lists + 0x18, 0xFFFFFFFF).word(lists + 0x20, 0xFFFFFFFF);
    image.word(slots, 0xFFFFFFFF).word(slots + 4, 0xFFFFFFFF);
    folder.static_image(image.base(), image.image());
    for (const auto& [id, code] : {std::pair{1u, &*arm}, std::pair{2u, &*thumb}}) {
        std::vector<uint8_t> overlay = *code;
        overlay.resize(0x10000, 0);
        folder.overlay(id, 0x02000000, overlay, 0, 0x02000000, 0x02000000);
    }
    auto m = machine_of(folder, mode);
    if (!m) {
        state.SkipWithError("program image");
        return;
    }
    uint32_t id = 2;
    interpret_each(state, *m, [&](vl::NoSubsystems& none) {
        id = 3 - id;
        m->ram.set_u32(unload_current + 4, m->ram.u32(slots));  // the game's current overlay
        vl::ext::Arg load = vl::ext::Arg::of(id);
        vl::natives::overlay_load(*m, none, std::span(&load, 1));
        return std::pair{id == 1 ? 0x02000000u : 0x02000001u, 1u};
    });
}
BENCHMARK_CAPTURE(BM_interp_overlay_frame, cached, Mode::Cached)
    ->Name("interp/overlay_frame")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_interp_overlay_frame, uncached, Mode::Uncached)
    ->Name("interp/overlay_frame_uncached")
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace
