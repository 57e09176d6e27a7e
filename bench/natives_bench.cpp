// The block natives (copy, clear, LZ8 decompression) against the same routines written in ARM code and
// run by the interpreter on the same machine, in bytes of output per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "natives/memory.hpp"
#include "support/lz_encode.hpp"
#include "support/program_machine.hpp"

namespace {

using vl::ext::Arg;

// A multiple of 32, so the clear runs 0x10000 / 32 = 2048 eight-word stores and its single-word
// tail has nothing left; the copy makes 32768 halfword passes.
constexpr uint32_t block = 0x10000;  // bytes per call
// The buffers lie 1 MiB apart, so no 64 KiB block reaches the next one. Even a stream of literals
// alone fits: 65536 bytes, 8192 flag bytes and a 4-byte header.
constexpr uint32_t src = 0x02100000, dst = 0x02200000, packed = 0x02300000;
// Each slot is 0x100 bytes, room for 64 ARM instructions including any literals. A routine that
// outgrows its slot would run into the next one.
constexpr uint32_t copy16_code = 0x02010000, clear_fast_code = 0x02010100, lz8_code = 0x02010200;

// The copy: one halfword per five instructions, as the game's routine.
constexpr const char* copy16_source =
    "mov r12, #0\n"
    "1: cmp r12, r2\n"
    "ldrlth r3, [r0, r12]\n"
    "strlth r3, [r1, r12]\n"
    "addlt r12, r12, #2\n"
    "blt 1b\n"
    "bx lr\n";

// The fast clear: eight words per store while 32 bytes remain, then single words.
constexpr const char* clear_fast_source =
    "stmfd sp!, {r4-r9}\n"
    "add r9, r1, r2\n"
    "mov r12, r2, lsr #5\n"
    "add r12, r1, r12, lsl #5\n"
    "mov r2, r0\n mov r3, r0\n mov r4, r0\n mov r5, r0\n mov r6, r0\n mov r7, r0\n mov r8, r0\n"
    "1: cmp r1, r12\n"
    "stmltia r1!, {r0, r2-r8}\n"
    "blt 1b\n"
    "2: cmp r1, r9\n"
    "stmltia r1!, {r0}\n"
    "blt 2b\n"
    "ldmfd sp!, {r4-r9}\n"
    "bx lr\n";

// LZ8 in its plain format (literals and 3-18 byte references up to 4 KiB back).
constexpr const char* lz8_source =
    "stmfd sp!, {r4-r6, lr}\n"
    "ldr r2, [r0], #4\n"
    "movs r2, r2, lsr #8\n"
    "beq 9f\n"
    "1: ldrb r3, [r0], #1\n"
    "mov r4, #8\n"
    "2: tst r3, #0x80\n"
    "bne 3f\n"
    "ldrb r5, [r0], #1\n"
    "strb r5, [r1], #1\n"
    "subs r2, r2, #1\n"
    "ble 9f\n"
    "b 5f\n"
    "3: ldrb r5, [r0], #1\n"
    "ldrb r6, [r0], #1\n"
    "mov r12, r5, lsr #4\n"
    "add r12, r12, #3\n"
    "and r5, r5, #0xF\n"
    "orr r6, r6, r5, lsl #8\n"
    "add r6, r6, #1\n"
    "sub r2, r2, r12\n"
    "4: ldrb r5, [r1, -r6]\n"
    "strb r5, [r1], #1\n"
    "subs r12, r12, #1\n"
    "bgt 4b\n"
    "cmp r2, #0\n"
    "ble 9f\n"
    "5: mov r3, r3, lsl #1\n"
    "subs r4, r4, #1\n"
    "bgt 2b\n"
    "b 1b\n"
    "9: ldmfd sp!, {r4-r6, lr}\n"
    "bx lr\n";

// Text-like data: words from a small vocabulary with some noise, so that references and literals mix.
std::vector<uint8_t> sample_data() {
    // Eight entries, to match the & 7 that picks one; a shorter list would be read past its end.
    const char* words[] = {"sprite ", "cell ", "frame ", "overlay ", "matrix ", "the ", "of ", "palette "};
    std::vector<uint8_t> out;
    // A fixed seed gives each benchmark the same bytes, so the native and interpreted runs do
    // identical work.
    uint32_t seed = 12345;
    while (out.size() < block) {
        // The product wraps modulo 2^32, which is well defined for unsigned values. Bits 16 to 18
        // then choose the word, bits 8 to 10 decide on a noise byte (one value in eight) and the
        // top byte is that noise.
        seed = seed * 1103515245 + 12345;
        const char* w = words[(seed >> 16) & 7];
        // The size is tested for each character, so the last word is cut off and the result holds
        // exactly `block` bytes, as same_output needs.
        for (const char* p = w; *p && out.size() < block; ++p) out.push_back(uint8_t(*p));
        if (((seed >> 8) & 7) == 0 && out.size() < block) out.push_back(uint8_t(seed >> 24));
    }
    return out;
}

// Members are initialised in order: `data` is filled before the constructor body copies it to RAM,
// and `game` is destroyed before the ProgramMachine it came from.
struct Bench {
    vl::test::ProgramMachine pm;
    std::unique_ptr<vl::Game> game;
    std::vector<uint8_t> data = sample_data();

    Bench() {
        // The routines are handed over before start(), which makes the machine that runs them; the
        // buffers can be filled only afterwards, through that machine's RAM.
        pm.code(copy16_code, copy16_source).code(clear_fast_code, clear_fast_source).code(lz8_code, lz8_source);
        game = pm.start();
        vl::Ram& ram = game->machine.ram;
        ram.put(src, data);
        // The ARM decoder takes the output length from the upper 24 bits of the stream's first
        // word, 0x10000 here, and drops the low byte.
        const auto lz = vl::test::encode_lz10(data);
        ram.put(packed, lz);
    }
    vl::Machine& m() { return game->machine; }

    // Arguments go in the order the ARM routine expects them in r0, r1 and r2. Both call paths
    // build the vector anew on every call, so that cost falls on both sides.
    void native(vl::ext::NativeFn fn, std::vector<uint32_t> words) {
        std::vector<Arg> args;
        for (uint32_t w : words) args.push_back(Arg::of(w));
        fn(m(), *game->subsystems, args);
    }
    void interpreted(uint32_t code, std::vector<uint32_t> words) {
        std::vector<Arg> args;
        for (uint32_t w : words) args.push_back(Arg::of(w));
        vl::interp::interpret(m(), *game->subsystems, code, args);
    }
    // The native and the interpreted routine must leave the same bytes.
    bool same_output(const std::vector<uint8_t>& expected) {
        // Runs outside the timed loop, so reading byte by byte costs the result nothing.
        for (uint32_t i = 0; i < block; ++i)
            if (m().ram.u8(dst + i) != expected[i]) return false;
        // Anything in the machine's log fails the benchmark too, even when the bytes are right.
        return m().log.empty();
    }
};

// The output is checked once, after the last iteration. Every iteration starts from the same input
// and overwrites the same destination, so `run` must not alter its source.
template <class Run>
void measure(benchmark::State& state, Run run, const std::vector<uint8_t>& expected, Bench& b) {
    for (auto _ : state) run();
    if (!b.same_output(expected)) state.SkipWithError("wrong output");
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
}

// Source, destination, then length in bytes, not halfwords.
void BM_copy_native(benchmark::State& state) {
    Bench b;
    measure(state, [&] { b.native(vl::natives::mi_cpu_copy16, {src, dst, block}); }, b.data, b);
}
void BM_copy_interpreted(benchmark::State& state) {
    Bench b;
    measure(state, [&] { b.interpreted(copy16_code, {src, dst, block}); }, b.data, b);
}
// The fill value comes first here, where the copy has its source; destination and byte count
// follow.
void BM_clear_native(benchmark::State& state) {
    Bench b;
    measure(state, [&] { b.native(vl::natives::mi_cpu_clear_fast, {0, dst, block}); },
            std::vector<uint8_t>(block, 0), b);
}
void BM_clear_interpreted(benchmark::State& state) {
    Bench b;
    measure(state, [&] { b.interpreted(clear_fast_code, {0, dst, block}); }, std::vector<uint8_t>(block, 0), b);
}
// No length is passed: the stream's header carries it.
void BM_lz8_native(benchmark::State& state) {
    Bench b;
    measure(state, [&] { b.native(vl::natives::mi_uncompress_lz8, {packed, dst}); }, b.data, b);
}
void BM_lz8_interpreted(benchmark::State& state) {
    Bench b;
    measure(state, [&] { b.interpreted(lz8_code, {packed, dst}); }, b.data, b);
}

BENCHMARK(BM_copy_native)->Name("natives/copy16_64KiB");
BENCHMARK(BM_copy_interpreted)->Name("natives/copy16_64KiB_interpreted");
BENCHMARK(BM_clear_native)->Name("natives/clear_fast_64KiB");
BENCHMARK(BM_clear_interpreted)->Name("natives/clear_fast_64KiB_interpreted");
BENCHMARK(BM_lz8_native)->Name("natives/lz8_64KiB");
BENCHMARK(BM_lz8_interpreted)->Name("natives/lz8_64KiB_interpreted");

}  // namespace
