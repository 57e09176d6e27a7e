#include "support/paced_game.hpp"

#include <string>

#include "machine/interp.hpp"
#include "support/flow_image.hpp"

namespace vl::test {

namespace {

// The main-loop routines the frame driver calls, and the game routines that natives among them call
// (0x02049064: the sprite pass between the draw lists); all but the wait routine answer 0 at once.
constexpr uint32_t loop_routines[] = {0x02043030, 0x02043064, 0x0204065C, 0x02040B58, 0x0204DC5C, 0x02045A68,
                                      0x02070B50, 0x02072A78, 0x02045A2C, 0x02045A3C, 0x0204032C, 0x02042D24,
                                      0x020468DC, 0x02049064, 0x020490E0, 0x0204DEEC};
constexpr uint32_t wait_routine = 0x02044EE8;  // the main loop's last call
constexpr uint32_t save_routine = 0x02070B50;  // runs while the game may run

}  // namespace

void place_paced_main_loop(ProgramMachine& program) {
    for (uint32_t a : loop_routines) program.code(a, "mov r0, #0\nbx lr\n");
    // Into the idle loop, which the machine skips to the next VBlank, resuming at the idle thread's resume
    // point with lr intact.
    program.code(wait_routine,
                 "push {lr}\n"
                 "ldr r12, =0x02022940\n"
                 "mov lr, pc\n"
                 "bx r12\n"
                 "pop {pc}\n"
                 ".ltorg\n");
    program.code(interp::idle_resume, "bx lr\n");
}

PacedGame::PacedGame(bool painted) {
    place_paced_main_loop(program_);
    // Engine A in graphics mode without layers (its control register), and the frame count as the colour of
    // its backdrop (palette entry 0): a 15-bit colour, so the count is read back from the picture.
    const std::string paint = painted ? "ldr r2, =0x04000000\n"
                                        "mov r3, #0x10000\n"
                                        "str r3, [r2]\n"
                                        "ldr r2, =0x05000000\n"
                                        "strh r0, [r2]\n"
                                      : "";
    // counter += 1; then a backup write request of one byte: the counter's low byte to save offset 0x40.
    program_.code(save_routine,
                  "push {r4, lr}\n"
                  "ldr r4, =0x02300100\n"
                  "ldr r0, [r4]\n"
                  "add r0, r0, #1\n"
                  "str r0, [r4]\n" +
                      paint +
                  "ldr r1, =0x02300110\n"  // the request block: result, ..., source, destination, length
                  "str r4, [r1, #12]\n"
                  "mov r2, #0x40\n"
                  "str r2, [r1, #16]\n"
                  "mov r2, #1\n"
                  "str r2, [r1, #20]\n"
                  "ldr r0, =0x02300140\n"  // the card work area: the block's address, the flags
                  "str r1, [r0]\n"
                  "mov r1, #8\n"  // write
                  "ldr r12, =0x02013DE8\n"  // the cartridge service (CARDi_Request)
                  "mov lr, pc\n"
                  "bx r12\n"
                  "pop {r4, pc}\n"
                  ".ltorg\n");
    // The flows' constants, so that start-up can read them; the main state stays out of the flows.
    program_.image().word(0x0209FFFC, 0);
    place_flow_constants(program_.image());
    (void)program_.start();  // writes the folder
}

}  // namespace vl::test
