// The geometry engine inside the machine: game code writes commands through the memory map and the
// machine's 3D layer shows the result.

#include <gtest/gtest.h>

#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "machine/subsystems.hpp"
#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace vl {
namespace {

// Fills an 8 x 8 direct-colour texture with green through the LCDC view of bank A, hands the bank to
// texture slot 0, sets identity matrices through packed FIFO words, then draws one textured quad over the
// middle half of the screen through the command ports and the FIFO, and swaps.
constexpr const char* program = R"(
    ldr r0, =0x04000000
    mov r1, #0x80
    strb r1, [r0, #0x240]
    ldr r2, =0x06800000
    ldr r3, =0x83E083E0
    mov r4, #32
fill:
    str r3, [r2], #4
    subs r4, r4, #1
    bne fill
    mov r1, #0x83
    strb r1, [r0, #0x240]

    add r1, r0, #0x400
    ldr r2, =0x1510
    mov r3, #0
    str r2, [r1]
    str r3, [r1]
    mov r3, #1
    str r2, [r1]
    str r3, [r1]

    ldr r2, =0x001F00C0
    str r2, [r0, #0x4A4]
    ldr r2, =0x1C030000
    str r2, [r0, #0x4A8]
    ldr r2, =0x7FFF
    str r2, [r0, #0x480]
    mov r2, #1
    str r2, [r0, #0x500]

    ldr r2, =0x2322
    adr r3, vertices
    mov r4, #4
vertex:
    str r2, [r1]
    ldmia r3!, {r5, r6, r7}
    str r5, [r1]
    str r6, [r1]
    str r7, [r1]
    subs r4, r4, #1
    bne vertex

    str r4, [r0, #0x504]
    str r4, [r0, #0x540]
    bx lr

vertices:
    .word 0x00000000, 0xF800F800, 0
    .word 0x00000080, 0xF8000800, 0
    .word 0x00800080, 0x08000800, 0
    .word 0x00800000, 0x0800F800, 0
    .ltorg
)";

TEST(GxMachine, AssembledCodeDrawsThroughTheMemoryMap) {
    test::GameFolder folder;
    test::ImageBuilder image(0x02000000, 0x400);
    image.code(0x02000100, program);
    folder.static_image(image.base(), image.image());
    auto rom = Rom::open(folder.content());
    ASSERT_TRUE(rom) << rom.error().message;
    Machine m(std::move(*rom));
    NoSubsystems none;

    interp::interpret(m, none, 0x02000100, {});
    EXPECT_TRUE(m.log.empty()) << m.log.front();
    EXPECT_EQ(m.ram.gx.swap_count, 1u);
    ASSERT_EQ(m.ram.gx.frame.polys.size(), 1u);

    const std::vector<uint16_t> layer = m.layer3d();
    ASSERT_EQ(layer.size(), 256u * 192u);
    const uint16_t green = 0x8000 | 31 << 5;
    EXPECT_EQ(layer[96 * 256 + 128], green);
    EXPECT_EQ(layer[48 * 256 + 64], green);
    EXPECT_EQ(layer[143 * 256 + 191], green);
    EXPECT_EQ(layer[47 * 256 + 64], 0);   // above the quad: the clear colour has alpha 0
    EXPECT_EQ(layer[96 * 256 + 192], 0);  // right of it
    EXPECT_EQ(layer[10 * 256 + 10], 0);
}

}  // namespace
}  // namespace vl
