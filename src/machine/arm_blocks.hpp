#pragma once
// The core's cache of decoded code: straight-line runs of instructions in the code window (ITCM at
// 0x01FF8000 and main RAM), each decoded once and looked up by address and instruction set. Every decoded
// instruction holds the runner of its handler, chosen at decoding for its condition, for whether it may
// store and for whether it reads r15: the runner executes the instruction and goes straight on to the next
// one, so a block runs without fetching, decoding or a loop around it, until an instruction ends it. A
// block never crosses a page of the window and never holds a trapped address after its first instruction;
// it stays valid while its page's version (CodePages) has not moved.
//
// An instruction that jumps, and a block's end, remember the block they led to last time; while that block
// is still the one at the target (its key and version checked) and nothing needs the step loop's attention,
// the run loop goes straight on into it, without the lookup and the boundary tests.
//
// Memory is fixed: slot_count block slots and op_capacity decoded instructions (a block also takes one
// for its end), allocated on first use: 24 bytes per instruction and 32 per slot, 2 MiB in all. When the
// instructions are used up the whole cache starts again empty.

#include <cstdint>
#include <vector>

namespace vl::arm {

namespace detail {

// What a handler answers: go on with the next instruction, r15 was written, an SWI, or a fault. A decoded
// block's run also answers `leave`: it stopped after an instruction whose check found its page written
// or the interrupt line open.
enum Status : uint32_t { next = 0, jump = 1, swi = 2, fault = 3, leave = 4 };

template <class Bus>
struct Cpu;

template <class Bus>
using Handler = Status (*)(Cpu<Bus>&, uint32_t);

}  // namespace detail

template <class Bus>
class BlockCache {
public:
    static constexpr uint32_t slot_count = 1u << 14;
    static constexpr uint32_t op_capacity = 1u << 16;
    static constexpr uint32_t max_block = 64;  // instructions

    struct Op;
    struct Block;
    // Where a run of decoded instructions stopped: at the block's end (next), after `at` (leave), or at `at`
    // itself (a jump, an SWI or a fault).
    struct Exit {
        detail::Status status;
        const Op* at;
    };
    using Run = Exit (*)(detail::Cpu<Bus>&, const Op*);
    struct Op {
        Run run;
        const Block* link;  // the block a jump from here (or the end) led to last time
        uint32_t insn;
        uint32_t pc;  // its address; at the block's end, the address after the block
    };

    struct Block {
        uint64_t version = 0;  // of its page when decoded
        const uint64_t* page_version = nullptr;  // its page's version now (CodePages)
        const Op* ops = nullptr;
        uint32_t key = 0;  // start address | Thumb; 0 for an empty slot
        uint16_t length = 0;     // instructions, the end not counted
        bool start_trapped = 0;  // when decoded (a trap set since has moved the page's version)
    };

    // The block that starts at pc in this state, decoded now when the slot holds no current one; none
    // outside the code window. Defined with the step loop (arm_run.hpp).
    const Block* find(Bus& bus, uint32_t pc, bool thumb);
    // Remembers that the jump at `from` (or the block end) led to `to`.
    void link(const Op* from, const Block* to) { ops_[size_t(from - ops_.data())].link = to; }

    // Drops every block (they decode again when next reached).
    void clear() {
        for (Block& b : slots_) b.key = 0;
        used_ = 0;
    }

private:
    const Block* decode(Bus& bus, uint32_t key, uint32_t page);
    static void drop_dead_flags(Op* ops, uint32_t n, bool thumb);
    static uint32_t slot_of(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - 14); }
    static_assert(slot_count == 1u << 14);

    std::vector<Block> slots_;
    std::vector<Op> ops_;
    uint32_t used_ = 0;
};

}  // namespace vl::arm
