#pragma once
// Assembled stubs for driving natively served routines from game code: ARM and Thumb trampolines that jump
// to the routine named in a fixed word (so the routine sees the caller's registers and stack arguments),
// and ARM and Thumb callbacks that record their first three arguments, how often they ran and in which
// state.

#include <cstdint>
#include <vector>

#include "machine/ram.hpp"
#include "support/asm.hpp"
#include "support/image_builder.hpp"

namespace vl {
class Machine;
}

namespace vl::test {

namespace stubs {

constexpr uint32_t target_word = 0x02080000;  // the routine the trampolines jump to
constexpr uint32_t arm_trampoline = 0x02080010;
constexpr uint32_t thumb_trampoline = 0x02080040;  // enter with bit 0 set
constexpr uint32_t arm_recorder = 0x02080080;
constexpr uint32_t thumb_recorder = 0x02080100;  // enter with bit 0 set
constexpr uint32_t record = 0x020A0000;          // r0, r1, r2, call count, state (1 ARM, 2 Thumb)
constexpr uint32_t image_end = 0x020A1000;

}  // namespace stubs

// Places the trampolines and recorders; the image then reaches at least stubs::image_end.
void add_call_stubs(ImageBuilder& image);

struct CallRecord {
    uint32_t r0 = 0, r1 = 0, r2 = 0, count = 0, state = 0;
    bool operator==(const CallRecord&) const = default;
};
CallRecord call_record(const Ram& ram);

// Calls `routine` through the trampoline of `isa` with the words as arguments (past the fourth on the
// stack); returns r0.
uint32_t call_through_stub(Machine& m, Isa isa, uint32_t routine, const std::vector<uint32_t>& words);

}  // namespace vl::test
