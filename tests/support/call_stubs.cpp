/*
 * Assembles small ARM and Thumb routines into a test image so that a test can enter a routine with
 * chosen registers and then inspect what a callback received. Each call first stores the routine's
 * address in a word in RAM, then runs the trampoline, which reads that word. The recorders write
 * to one shared block, which is read back afterwards.
 */
#include "support/call_stubs.hpp"

#include "machine/interp.hpp"
#include "machine/machine.hpp"

namespace vl::test {

using namespace stubs;

void add_call_stubs(ImageBuilder& image) {
    image.word(target_word, 0);
    // A tail call: the routine returns straight to our caller and finds the stack arguments in place.
    image.code(arm_trampoline, "ldr r12, =0x02080000\nldr r12, [r12]\nbx r12\n.ltorg\n");
    // r0-r3 carry arguments and this Thumb load form reaches only r0-r7, so r4 holds the address
    // here.
    image.code(thumb_trampoline, "ldr r4, 1f\nldr r4, [r4]\nbx r4\n.align 2\n1: .word 0x02080000\n", Isa::Thumb);
    image.code(arm_recorder,
               "ldr r12, =0x020A0000\n"
               "str r0, [r12]\nstr r1, [r12, #4]\nstr r2, [r12, #8]\n"
               "ldr r3, [r12, #12]\nadd r3, r3, #1\nstr r3, [r12, #12]\n"
               "mov r3, #1\nstr r3, [r12, #16]\nbx lr\n.ltorg\n");
    // r0 must be stored before it is reused as scratch for the count and state.
    image.code(thumb_recorder,
               "ldr r3, 1f\n"
               "str r0, [r3]\nstr r1, [r3, #4]\nstr r2, [r3, #8]\n"
               "ldr r0, [r3, #12]\nadds r0, #1\nstr r0, [r3, #12]\n"
               "movs r0, #2\nstr r0, [r3, #16]\nbx lr\n.align 2\n1: .word 0x020A0000\n",
               Isa::Thumb);
    // Stretches the image to cover the record block.
    image.word(image_end - 4, 0);
}

CallRecord call_record(const Ram& ram) {
    return {ram.read(record, 4), ram.read(record + 4, 4), ram.read(record + 8, 4), ram.read(record + 12, 4),
            ram.read(record + 16, 4)};
}

uint32_t call_through_stub(Machine& m, Isa isa, uint32_t routine, const std::vector<uint32_t>& words) {
    m.ram.write(target_word, routine, 4);
    std::vector<ext::Arg> args;
    for (uint32_t w : words) args.push_back(ext::Arg::of(w));
    // Bit 0 of the entry address selects Thumb state.
    const uint32_t entry = isa == Isa::Arm ? arm_trampoline : thumb_trampoline | 1;
    NoSubsystems none;
    return interp::interpret(m, none, entry, args);
}

}  // namespace vl::test
