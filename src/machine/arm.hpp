#pragma once
// The ARM946E-S core: one register file, the four flags, ARM and Thumb state, no exceptions.
//
// The core runs over a memory bus given as a template parameter so that the hot path makes no virtual
// call. A bus is a cheap-to-copy view of the memory (the step loop keeps a copy) and provides:
//   uint32_t r32(uint32_t a)              word read (the card data port, main RAM and DTCM fast)
//   bool     w32(uint32_t a, uint32_t v)  word write; false when the store is refused
//   uint32_t r8(uint32_t a)               byte read
//   uint32_t r16(uint32_t a)              halfword read at a (the core aligns it)
//   void     w8(uint32_t a, uint32_t v)   byte write (the core refuses stores below 0x01000000)
//   void     w16(uint32_t a, uint32_t v)  halfword write at a (aligned by the core)
//   uint32_t fetch16(uint32_t a)          Thumb fetch
//   bool     trapped(uint32_t a)          the trap test of a fetch address
//   bool     irq_pending()                an interrupt request waits (request word or FIFO condition)
//   CodePages& code_pages()               (for the block cache only) the pages that hold decoded code

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/arm_blocks.hpp"

namespace vl::arm {

// r14 of every run; reaching it ends the run.
inline constexpr uint32_t return_sentinel = 0xFFFFFFF0u;

// The address of the instruction r15 names: the processor ignores bit 0 of it in Thumb state and bits 0-1
// in ARM state. Every write of r15 and the start of every stretch go through this, so that the step loop
// and the cache of decoded code fetch and look up r15 as it is.
constexpr uint32_t code_address(uint32_t a, bool thumb) { return a & (thumb ? ~1u : ~3u); }

struct Core {
    std::array<uint32_t, 16> r{};
    uint32_t control = 0;  // CPSR bits 0-7 without bit 5
    bool n = false, z = false, c = false, v = false;
    bool q = false;  // sticky saturation: set by the saturating and DSP instructions, cleared only by MSR
    bool t = false;

    // r15 written by BX, a load or a return: bit 0 selects the state.
    void interwork(uint32_t v) {
        t = v & 1;
        r[15] = code_address(v, t);
    }

    // The CPSR as MRS and the context save see it.
    uint32_t cpsr() const {
        return uint32_t(n) << 31 | uint32_t(z) << 30 | uint32_t(c) << 29 | uint32_t(v) << 28 | uint32_t(q) << 27 |
               uint32_t(t) << 5 | (control & 0xDF);
    }
};

struct Fault {
    enum class Kind : uint8_t { MemoryAccess, Unhandled, BudgetExhausted };
    Kind kind = Kind::Unhandled;
    bool thumb = false;
    uint32_t address = 0;      // MemoryAccess: where the refused store went
    uint32_t instruction = 0;  // Unhandled
    uint32_t pc = 0;

    std::string text() const;
};

enum class Reason : uint8_t { Returned, Trap, Irq, SliceEnd, Swi, Fault };

struct Stop {
    Reason reason = Reason::Returned;
    uint32_t value = 0;  // Trap: the address; Swi: the call number
    Fault fault{};
};

using TraceRecord = std::array<uint32_t, 17>;
inline constexpr size_t trace_record_limit = 3'000'000;

// The execution trace as the core sees it: the window and the records while recording.
struct Trace {
    uint32_t start = 0, stop = 0;
    std::optional<std::vector<TraceRecord>> records;
    bool done = false;
};

// Optional instruments lent to the core for one stretch.
struct Instruments {
    std::span<uint32_t> profile;  // per-halfword execution counters, empty when profiling is off
    Trace* trace = nullptr;
    bool any() const { return !profile.empty() || trace != nullptr; }
};

// Runs the core from its registers until it stops. `count` is the running instruction count and moves on
// by the instructions executed; `limit` is the count at which the stretch ends.
template <class Bus>
Stop run(Core& core, Bus& bus, uint64_t& count, uint64_t limit, const Instruments& instruments = {});

// The same over a cache of decoded code kept between stretches, with exactly the same effects, counts and
// stops. The bus reports its code pages (`CodePages& code_pages()`), which every write of code moves on.
// With instruments lent the cache steps aside and the instructions run one by one.
template <class Bus>
Stop run(Core& core, Bus& bus, BlockCache<Bus>& cache, uint64_t& count, uint64_t limit,
         const Instruments& instruments = {});

}  // namespace vl::arm

#include "machine/arm_exec.hpp"
