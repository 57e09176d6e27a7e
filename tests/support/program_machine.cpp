/*
 * Prepares a program image with its default words and return stubs, then opens a machine on it and
 * hands that to a Game. The recorder works inside the guest: its stubs and common routine go into
 * the image before the start, results are set in the machine's memory, and the list is read back
 * from there after the run.
 */
#include "support/program_machine.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "machine/interp.hpp"
#include "support/game_fixture.hpp"

namespace vl::test {

ProgramMachine::ProgramMachine() : ProgramMachine(ImageBuilder(0x02000000, 0x100)) {}

// The defaults are written after the base is taken over, so they replace whatever the caller had
// at these addresses.
ProgramMachine::ProgramMachine(ImageBuilder base) : image_(std::move(base)) {
    image_.module_params(0x02000040, {}, 0, 0);  // no autoloads, no BSS
    image_.word(0x0202046C, guest::reschedule_flag);
    image_.word(0x02022018, guest::alarm_queue);
    image_.word(0x0203DAF4, guest::frame_flag);
    image_.word(0x0203DAF8, guest::frame_counter);
    image_.word(0x02045500, 0x0400106C);  // the sub engine's master brightness register
    image_.word(0x02045504, guest::fade_record);
    for (uint32_t routine : {interp::post_irq_routine, interp::alarm_routine, 0x02034A08u, 0x02000B60u, 0x02031BA0u,
                             0x0203D8B0u, 0x0203D8F4u})
        image_.word(routine, 0xE12FFF1E);  // bx lr
}

std::unique_ptr<Game> ProgramMachine::start(std::unique_ptr<Subsystems> hook) {
    return std::make_unique<Game>(open_machine(folder_, image_), std::move(hook));
}

// The caller's lr is untouched, so the final bx returns straight to it. r1 to r3 and r12 are
// overwritten, and of the arguments only r0 is recorded.
void CallRecorder::place(ImageBuilder& image, std::span<const uint32_t> addresses) {
    // r1 = the stub's address + 8 on entry to the common routine.
    image.code(common,
               "sub r1, r1, #8\n"
               "ldr r12, =0x02310000\n"
               "ldr r2, [r12]\n"
               "add r2, r2, #1\n"
               "str r2, [r12]\n"
               "add r3, r12, r2, lsl #3\n"
               "str r1, [r3, #-4]\n"
               "str r0, [r3]\n"
               "ldr r12, =0xFFFF\n"
               "and r1, r1, r12\n"
               "ldr r12, =0x02320000\n"
               "ldr r0, [r12, r1]\n"
               "bx lr\n"
               ".ltorg\n");
    // In ARM state pc reads as the instruction's address + 8, so the load at a + 4 fetches the
    // word at a + 8. A stub thus takes 12 bytes.
    for (uint32_t a : addresses) {
        image.code(a, "mov r1, pc\nldr pc, [pc, #-4]\n");
        image.word(a + 8, common);
    }
}

// Addresses with equal low halves share a result slot: 0x02034A08 uses 0x02324A08.
void CallRecorder::set_result(Ram& ram, uint32_t address, uint32_t value) {
    ram.set_u32(results + (address & 0xFFFF), value);
}

std::vector<std::pair<uint32_t, uint32_t>> CallRecorder::calls(const Ram& ram) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint32_t n = ram.u32(list);
    // The limit bounds the loop if the guest has overwritten the count.
    for (uint32_t i = 0; i < n && i < 1000; ++i) out.emplace_back(ram.u32(list + 4 + 8 * i), ram.u32(list + 8 + 8 * i));
    return out;
}

}  // namespace vl::test
