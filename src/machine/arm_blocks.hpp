#pragma once
// The core's cache of decoded code: straight-line runs of instructions in the code window (ITCM at
// 0x01FF8000 and main RAM), each decoded once into its handler, its instruction word and its condition,
// and looked up by address and instruction set. A block never crosses a page of the window and never
// holds a trapped address after its first instruction, so the step loop runs it without fetching,
// decoding or trap-testing; it stays valid while its page's version (CodePages) has not moved.
//
// Memory is fixed: slot_count block slots and op_capacity decoded instructions, allocated on first use
// (16 bytes per instruction, 24 per slot: 1.4 MiB in all). When the instructions are used up the whole
// cache starts again empty.

#include <cstdint>
#include <vector>

namespace vl::arm {

namespace detail {

// What a handler answers: go on with the next instruction, r15 was written, an SWI, or a fault.
enum Status : uint32_t { next = 0, jump = 1, swi = 2, fault = 3 };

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

    // One decoded instruction: the handler of its table slot, its word, its condition (0xE for always,
    // Thumb included) and whether the loop must look at its page and the interrupt line after it.
    struct Op {
        detail::Handler<Bus> fn;
        uint32_t insn;
        uint8_t cond;
        bool check;
    };

    struct Block {
        uint64_t version = 0;  // of its page when decoded
        uint32_t key = 0;      // start address | Thumb; 0 for an empty slot
        uint32_t first = 0;    // index of its first op
        uint32_t page = 0;
        uint32_t length = 0;
    };

    // The block that starts at pc in this state, decoded now when the slot holds no current one; none
    // outside the code window. Defined with the step loop (arm_run.hpp).
    const Block* find(Bus& bus, uint32_t pc, bool thumb);
    const Op* ops(const Block& b) const { return ops_.data() + b.first; }

    // Drops every block (they decode again when next reached).
    void clear() {
        for (Block& b : slots_) b.key = 0;
        used_ = 0;
    }

private:
    const Block* decode(Bus& bus, uint32_t key, uint32_t page);
    static uint32_t slot_of(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - 14); }
    static_assert(slot_count == 1u << 14);

    std::vector<Block> slots_;
    std::vector<Op> ops_;
    uint32_t used_ = 0;
};

}  // namespace vl::arm
