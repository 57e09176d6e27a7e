/*
 * Builds a small ARM and Thumb game in memory that the paced main loop can run. The constructor
 * lays out computed tables, geometry commands, script byte code and sound files first, because
 * their sizes and addresses go through symbols() into the assembler text, and only then assembles
 * the two code units. The main loop's entries jump to the ARM code, which calls the Thumb routines
 * at fixed offsets. The two units share their state through one block of work RAM, and
 * geometry_list() reads the last frame's command list back from there. start() boots the image and
 * loads the scene.
 */
#include "support/busy_game.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

#include "common/error.hpp"
#include "support/gx_frames.hpp"
#include "support/paced_game.hpp"
#include "support/ppu_scene.hpp"
#include "support/ppu_scenes.hpp"
#include "support/sound_data.hpp"

namespace vl::test {

namespace {

// Where the game lives. Code and data stay above the highest trapped address, so that no native takes over
// an instruction of the game's own.
constexpr uint32_t arm_code = 0x02100000;
// The ARM code has the 0x2000 bytes up to here. The first four halfwords are branches to think,
// sort, script and sprite, so their entries stay at offsets 0, 2, 4 and 6 however long the
// routines grow.
constexpr uint32_t thumb_code = 0x02102000;
// One full turn in 256 steps. The code takes the cosine from the same table at (index + 64) & 255.
// Its 512 bytes end exactly where cube_positions starts.
constexpr uint32_t sine_table = 0x02104000;        // 256 s16, 4.12
// Twelve bytes a cube, 768 in all; draw_3d finds cube i at 12 * i and loads its three words at
// once.
constexpr uint32_t cube_positions = 0x02104200;    // 64 x (x, y, z), 20.12
// Room for 128 words before cube_list. draw_3d copies four words a round and stops when the count
// reaches exactly zero, so the length has to be a nonzero multiple of four.
constexpr uint32_t scene_header = 0x02104600;      // geometry commands
// Copied once per cube by the same four-word loop, so its length must be a multiple of four too.
// There is room for 256 words before the script.
constexpr uint32_t cube_list = 0x02104800;         // geometry commands
// The interpreter keeps its program counter as an offset from this address. The byte code must end
// before the switches, 1,020 bytes further on.
constexpr uint32_t script = 0x02104C00;            // scene script byte code
// The last word before the sound data. The ARM code reads it each frame just before starting the
// DMA or sending the commands, after the list has been built either way.
constexpr uint32_t switches = 0x02104FFC;          // bit 0: geometry DMA, bit 1: sound commands
// Holds the wave archive, bank, music and effect in that order. The archive must come first
// because the bank is linked to this address.
constexpr uint32_t sound_data = 0x02105000;
// Work RAM, zero at boot.
constexpr uint32_t work = 0x02340000;
// An actor has x and y at +0 and +4 and its velocity at +8 and +12, in 256ths of a pixel, then
// phase (+16), speed (+17), tile (+18), palette (+20), priority (+21) and a count of crowded cells
// (+22). The code shifts by 5 to index them, so the size must stay 32. The array ends exactly at
// oam_shadow.
constexpr uint32_t actors = 0x02341000;      // 128 x 32 bytes
// Each engine takes 0x400 bytes, 128 entries of 8. init hides all 256 entries, and draw_2d then
// fills the first 64 of each half, so the rest stay hidden.
constexpr uint32_t oam_shadow = 0x02342000;  // engine A, then engine B at + 0x400
// One byte for each 8 x 8 pixel cell, cleared by 24 stores of 32 bytes. Actors stay below x = 224
// and y = 160, so the highest cell is 19 * 32 + 27 = 635, inside the 768 bytes.
constexpr uint32_t grid = 0x02342800;        // 32 x 24 bytes
// Records of 24 bytes, each beginning with the address of the next. The list is rebuilt each
// frame, and audio writes zero over the last link to end it.
constexpr uint32_t sound_list = 0x02343000;
// Halfwords for x, y, their velocities and the remaining life, in sixteenths of a pixel. Zeroed
// memory is a valid start: a life of 0 counts down to -1, so each particle is set up at the
// emitter in the first update. The array ends exactly at BusyGame::gx_list.
constexpr uint32_t particles = 0x02343400;   // 256 x 12 bytes

// The main loop's routines that hand over to the game's code, and the ARM entry each reaches (the entries are
// the first words of the ARM code, vblank last).
constexpr std::array<uint32_t, 4> loop_entries = {0x02070B50, 0x02072A78, 0x02042D24, 0x020468DC};
// The fifth branch word of the ARM code. init stores this address in the interrupt table, so the
// order of the branches at the top of arm_source must not change without it.
constexpr uint32_t vblank_entry = arm_code + 16;

// Also the start value of the countdown that gives each particle its own velocity and life, from
// 40 to 103 frames, so that they do not restart together.
constexpr uint32_t particle_count = 256;
constexpr uint32_t script_budget = 4000;  // operations a frame; the script yields well before
// A round takes 25 operations, so 40 rounds are 1,000. With the counter's reset, the yield and the
// jump that resumes the script, a frame takes 1,004, about a quarter of script_budget.
constexpr uint32_t script_rounds = 40;    // loop rounds of the script a frame

// Symbols both code units use.
std::string symbols(uint32_t music, uint32_t effect, uint32_t bank, uint32_t header_words, uint32_t cube_words) {
    // The arguments fill the placeholders by position, so a new symbol needs its argument at the
    // same place in the list. The V_ offsets must agree with BusyGame's public addresses: V_FRAME,
    // V_GXWORDS and V_VBLANKS are frame_count, gx_words and vblank_count. The T_ addresses are the
    // Thumb branches two bytes apart with bit 0 set, which makes blx switch to Thumb state; an
    // even address would run them as ARM.
    return fmt::format(R"(
.equ WORK, {:#x}
.equ V_INIT, 0x00
.equ V_FRAME, 0x04
.equ V_SOUND, 0x08
.equ V_GXWORDS, 0x0C
.equ V_VBLANKS, 0x10
.equ V_VMPC, 0x14
.equ V_VMSP, 0x18
.equ V_SEED, 0x1C
.equ V_VARS, 0x20
.equ V_STACK, 0x60
.equ V_ORDER, 0x200
.equ V_DIGITS, 0x280
.equ V_IRQ_TABLE, 0x300
.equ ACTORS, {:#x}
.equ ACTOR_COUNT, {}
.equ OAM_SHADOW, {:#x}
.equ GRID, {:#x}
.equ SND_LIST, {:#x}
.equ PARTICLES, {:#x}
.equ PARTICLE_COUNT, {}
.equ GXBUF, {:#x}
.equ SINE, {:#x}
.equ CUBE_POSITIONS, {:#x}
.equ CUBE_COUNT, {}
.equ SCENE_HEADER, {:#x}
.equ SCENE_HEADER_WORDS, {}
.equ CUBE_LIST, {:#x}
.equ CUBE_WORDS, {}
.equ SCRIPT, {:#x}
.equ SCRIPT_BUDGET, {}
.equ SWITCHES, {:#x}
.equ MUSIC, {:#x}
.equ EFFECT, {:#x}
.equ BANK, {:#x}
.equ VBLANK_ENTRY, {:#x}
.equ T_THINK, {:#x}
.equ T_SORT, {:#x}
.equ T_SCRIPT, {:#x}
.equ T_OAM, {:#x}
.equ PXI_SEND, 0x02022BBC
)",
                       work, actors, BusyGame::actor_count, oam_shadow, grid, sound_list, particles, particle_count,
                       BusyGame::gx_list, sine_table, cube_positions, BusyGame::cube_count, scene_header,
                       header_words, cube_list, cube_words, script, script_budget, switches, music, effect, bank,
                       vblank_entry, thumb_code + 1, thumb_code + 3, thumb_code + 5, thumb_code + 7);
}

// The ARM code: the four main-loop entries and the VBlank handler first, as branches.
constexpr const char* arm_source = R"(
    b update
    b audio
    b draw_3d
    b draw_2d
    b vblank

@ The game's update: actors, draw order, the scene script, particles.
update:
    push {r4-r11, lr}
    ldr r11, =WORK
    ldr r0, [r11, #V_INIT]
    cmp r0, #0
    bleq init
    ldr r0, [r11, #V_FRAME]
    add r0, r0, #1
    str r0, [r11, #V_FRAME]
    @ The collision grid starts empty every frame.
    ldr r0, =GRID
    mov r1, #0
    mov r2, #0
    mov r3, #0
    mov r4, #0
    mov r5, #0
    mov r6, #0
    mov r7, #0
    mov r8, #0
    mov r9, #24
1:  stmia r0!, {r1-r8}
    subs r9, r9, #1
    bne 1b
    @ Every actor thinks, marking the grid.
    ldr r4, =ACTORS
    mov r5, #ACTOR_COUNT
    ldr r6, =T_THINK
    ldr r7, =GRID
2:  mov r0, r4
    mov r1, r7
    blx r6
    add r4, r4, #32
    subs r5, r5, #1
    bne 2b
    @ Draw order by height.
    add r0, r11, #V_ORDER
    ldr r1, =ACTORS
    mov r2, #ACTOR_COUNT
    ldr r3, =T_SORT
    blx r3
    @ The scene script's share of the frame.
    ldr r0, =SCRIPT_BUDGET
    ldr r3, =T_SCRIPT
    blx r3
    @ Particles fall and start again at the emitter, in sixteenths of a pixel.
    ldr r0, =PARTICLES
    mov r1, #PARTICLE_COUNT
    ldr r8, [r11, #V_FRAME]
3:  ldrsh r2, [r0]
    ldrsh r3, [r0, #2]
    ldrsh r4, [r0, #4]
    ldrsh r5, [r0, #6]
    ldrh r6, [r0, #8]
    add r2, r2, r4
    add r3, r3, r5
    add r5, r5, #3
    subs r6, r6, #1
    bgt 4f
    mov r2, #0x800
    mov r3, #0x600
    eor r4, r8, r1, lsl #3
    and r4, r4, #63
    sub r4, r4, #32
    eor r5, r8, r1, lsl #2
    and r5, r5, #31
    rsb r5, r5, #0
    and r6, r1, #63
    add r6, r6, #40
4:  strh r2, [r0]
    strh r3, [r0, #2]
    strh r4, [r0, #4]
    strh r5, [r0, #6]
    strh r6, [r0, #8]
    add r0, r0, #12
    subs r1, r1, #1
    bne 3b
    pop {r4-r11, pc}
    .ltorg

@ The first frame: actors from a linear congruential generator, the draw order, hidden sprites, the VBlank
@ handler and the script's state.
init:
    push {r4-r8, lr}
    ldr r4, =ACTORS
    mov r5, #0
    ldr r6, =12345
    ldr r7, =1103515245
    ldr r8, =12345
1:  mla r6, r7, r6, r8
    mov r0, r6, lsr #8
    and r0, r0, #0xFF
    mov r1, #224
    mul r0, r1, r0
    str r0, [r4]
    mov r0, r6, lsr #16
    and r0, r0, #0xFF
    mov r1, #160
    mul r0, r1, r0
    str r0, [r4, #4]
    mov r0, r6, lsr #3
    and r0, r0, #0x1F0
    sub r0, r0, #0xF8
    str r0, [r4, #8]
    mov r0, r6, lsr #19
    and r0, r0, #0x1F0
    sub r0, r0, #0xF8
    str r0, [r4, #12]
    strb r6, [r4, #16]
    mov r0, r6, lsr #24
    and r0, r0, #7
    add r0, r0, #1
    strb r0, [r4, #17]
    and r0, r5, #15
    mov r0, r0, lsl #4
    strh r0, [r4, #18]
    mov r0, r6, lsr #12
    and r0, r0, #15
    strb r0, [r4, #20]
    and r0, r5, #3
    strb r0, [r4, #21]
    add r4, r4, #32
    add r5, r5, #1
    cmp r5, #ACTOR_COUNT
    blt 1b
    ldr r0, =WORK + V_ORDER
    mov r1, #0
2:  strb r1, [r0, r1]
    add r1, r1, #1
    cmp r1, #ACTOR_COUNT
    blt 2b
    ldr r0, =OAM_SHADOW
    mov r1, #256
    mov r2, #0x200
3:  strh r2, [r0], #8
    subs r1, r1, #1
    bne 3b
    ldr r0, =WORK + V_IRQ_TABLE
    ldr r1, =VBLANK_ENTRY
    str r1, [r0]
    ldr r2, =0x01FF8120
    str r0, [r2]
    ldr r2, =0x04000000
    ldrh r1, [r2, #4]
    orr r1, r1, #8
    strh r1, [r2, #4]
    mov r1, #1
    str r1, [r2, #0x210]
    str r1, [r2, #0x208]
    ldr r0, =WORK
    add r1, r0, #V_STACK
    str r1, [r0, #V_VMSP]
    ldr r1, =0x2545F491
    str r1, [r0, #V_SEED]
    mov r1, #1
    str r1, [r0, #V_INIT]
    pop {r4-r8, pc}
    .ltorg

@ A sound command record at r5 (command r1, arguments r2, r3, r12, lr), linked to the next; r5 moves on.
.macro record
    add r0, r5, #24
    stmia r5!, {r0, r1, r2, r3, r12, lr}
.endm

@ The frame's sound commands, through the FIFO to the sound driver.
audio:
    push {r4-r6, lr}
    ldr r6, =WORK
    ldr r4, =SND_LIST
    mov r5, r4
    ldr r0, [r6, #V_SOUND]
    cmp r0, #0
    bne 1f
    mov r0, #1
    str r0, [r6, #V_SOUND]
    mov r1, #0
    mov r2, #0
    ldr r3, =MUSIC
    mov r12, #0
    ldr lr, =BANK
    record
1:  ldr r0, [r6, #V_FRAME]
    and r0, r0, #255
    ldr r1, =SINE
    add r0, r1, r0, lsl #1
    ldrsh r0, [r0]
    mov r0, r0, asr #7
    add r12, r0, #90
    mov r1, #6
    mov r2, #0
    mov r3, #5
    mov lr, #0
    record
    ldr r0, [r6, #V_FRAME]
    tst r0, #31
    bne 2f
    mov r1, #0
    mov r2, #1
    ldr r3, =EFFECT
    mov r12, #0
    ldr lr, =BANK
    record
2:  mov r0, #0
    str r0, [r5, #-24]
    ldr r0, =SWITCHES
    ldr r0, [r0]
    tst r0, #2
    beq 9f
    mov r0, #7
    mov r1, r4
    ldr r12, =PXI_SEND
    blx r12
9:  pop {r4-r6, pc}
    .ltorg

@ The 3D scene: the list in main RAM, then to the geometry engine by DMA.
draw_3d:
    push {r4-r11, lr}
    ldr r4, =GXBUF
    ldr r0, =SCENE_HEADER
    mov r1, #SCENE_HEADER_WORDS
1:  ldmia r0!, {r2, r3, r12, lr}
    stmia r4!, {r2, r3, r12, lr}
    subs r1, r1, #4
    bne 1b
    ldr r11, =WORK
    ldr r6, [r11, #V_FRAME]
    ldr r9, =SINE
    mov r5, #0
cube:
    @ Angles a = 2 frame + 8 i about y and b = 3 frame + 5 i about x, in 256ths of a turn.
    mov r0, r6, lsl #1
    add r0, r0, r5, lsl #3
    and r0, r0, #255
    add r1, r6, r6, lsl #1
    add r2, r5, r5, lsl #2
    add r1, r1, r2
    and r1, r1, #255
    add r2, r9, r0, lsl #1
    ldrsh r7, [r2]
    add r2, r0, #64
    and r2, r2, #255
    add r2, r9, r2, lsl #1
    ldrsh r8, [r2]
    add r2, r9, r1, lsl #1
    ldrsh r10, [r2]
    add r2, r1, #64
    and r2, r2, #255
    add r2, r9, r2, lsl #1
    ldrsh r11, [r2]
    @ MTX_PUSH, MTX_TRANS, MTX_MULT_3x3.
    ldr r0, =0x001A1C11
    str r0, [r4], #4
    ldr r0, =CUBE_POSITIONS
    add r1, r5, r5, lsl #1
    add r0, r0, r1, lsl #2
    ldmia r0, {r1, r2, r3}
    add r2, r2, r7, asr #3
    stmia r4!, {r1, r2, r3}
    @ Rows (ca, 0, -sa), (sa sb, cb, ca sb), (sa cb, -sb, ca cb).
    mov r1, #0
    rsb r0, r7, #0
    str r8, [r4], #4
    str r1, [r4], #4
    str r0, [r4], #4
    mul r0, r7, r10
    mov r0, r0, asr #12
    str r0, [r4], #4
    str r11, [r4], #4
    mul r0, r8, r10
    mov r0, r0, asr #12
    str r0, [r4], #4
    mul r0, r7, r11
    mov r0, r0, asr #12
    str r0, [r4], #4
    rsb r0, r10, #0
    str r0, [r4], #4
    mul r0, r8, r11
    mov r0, r0, asr #12
    str r0, [r4], #4
    @ The cube's own commands.
    ldr r0, =CUBE_LIST
    mov r1, #CUBE_WORDS
2:  ldmia r0!, {r2, r3, r12, lr}
    stmia r4!, {r2, r3, r12, lr}
    subs r1, r1, #4
    bne 2b
    mov r0, #0x12
    mov r1, #1
    stmia r4!, {r0, r1}
    add r5, r5, #1
    cmp r5, #CUBE_COUNT
    blt cube
    mov r0, #0x50
    mov r1, #0
    stmia r4!, {r0, r1}
    ldr r11, =WORK
    ldr r0, =GXBUF
    sub r1, r4, r0
    mov r1, r1, lsr #2
    str r1, [r11, #V_GXWORDS]
    ldr r2, =SWITCHES
    ldr r2, [r2]
    tst r2, #1
    beq 9f
    @ DMA 0: 32-bit words from the list to the geometry FIFO, the destination fixed.
    ldr r3, =0x040000B0
    ldr r2, =0x04000400
    str r0, [r3]
    str r2, [r3, #4]
    orr r1, r1, #0xBC000000
    orr r1, r1, #0x00400000
    str r1, [r3, #8]
9:  pop {r4-r11, pc}
    .ltorg

@ Both screens' sprites, BG scroll and the frame counter row.
draw_2d:
    push {r4-r8, lr}
    ldr r8, =WORK
    @ The first 64 actors in draw order on engine A, the others on engine B.
    mov r4, #0
    ldr r6, =T_OAM
    ldr r7, =ACTORS
1:  add r0, r8, #V_ORDER
    ldrb r0, [r0, r4]
    add r0, r7, r0, lsl #5
    ldr r1, =OAM_SHADOW
    cmp r4, #64
    addge r1, r1, #0x400
    and r2, r4, #63
    add r1, r1, r2, lsl #3
    mov r2, r4
    blx r6
    add r4, r4, #1
    cmp r4, #ACTOR_COUNT
    blt 1b
    @ Parallax: BG n scrolls (n + 1) / 2 pixels a frame across and half that down; engine A's BG0 is 3D.
    ldr r0, [r8, #V_FRAME]
    ldr r1, =0x04000014
    mov r2, #1
2:  add r3, r2, #1
    mul r12, r0, r3
    mov r12, r12, lsr #1
    strh r12, [r1]
    mov r12, r12, lsr #1
    strh r12, [r1, #2]
    add r1, r1, #4
    add r2, r2, #1
    cmp r2, #4
    blt 2b
    ldr r1, =0x04001010
    mov r2, #0
3:  add r3, r2, #1
    mul r12, r0, r3
    mov r12, r12, lsr #1
    strh r12, [r1]
    mov r12, r12, lsr #1
    strh r12, [r1, #2]
    add r1, r1, #4
    add r2, r2, #1
    cmp r2, #4
    blt 3b
    @ The frame count's decimal digits through the divider (32 / 32 bits), lowest first.
    ldr r5, =0x04000280
    mov r1, #0
    strh r1, [r5]
    add r3, r8, #V_DIGITS
    mov r4, #0
    mov r2, #10
4:  str r0, [r5, #0x10]
    str r2, [r5, #0x18]
    ldr r0, [r5, #0x20]
    ldr r1, [r5, #0x28]
    strb r1, [r3, r4]
    add r4, r4, #1
    cmp r4, #8
    blt 4b
    @ The top row of engine B's BG0: the digits, then tiles that move with the frame.
    ldr r0, =0x06200000
    ldr r1, [r8, #V_FRAME]
    mov r4, #0
5:  cmp r4, #8
    ldrblt r2, [r3, r4]
    addge r2, r1, r4
    andge r2, r2, #127
    and r12, r4, #15
    orr r2, r2, r12, lsl #12
    strh r2, [r0], #2
    add r4, r4, #1
    cmp r4, #32
    blt 5b
    pop {r4-r8, pc}
    .ltorg

@ VBlank: both OAM shadows to OAM by DMA 3, the interrupt acknowledged and counted.
vblank:
    ldr r0, =0x040000D4
    ldr r3, =0x84000100
    ldr r1, =OAM_SHADOW
    ldr r2, =0x07000000
    str r1, [r0]
    str r2, [r0, #4]
    str r3, [r0, #8]
    add r1, r1, #0x400
    add r2, r2, #0x400
    str r1, [r0]
    str r2, [r0, #4]
    str r3, [r0, #8]
    ldr r0, =0x04000214
    mov r1, #1
    str r1, [r0]
    ldr r0, =WORK
    ldr r1, [r0, #V_VBLANKS]
    add r1, r1, #1
    str r1, [r0, #V_VBLANKS]
    bx lr
    .ltorg
)";

// The Thumb code: the four routines the ARM code calls first, as branches.
constexpr const char* thumb_source = R"(
    b think
    b sort
    b script
    b sprite

@ One actor (r0) for one frame, marking the collision grid (r1).
    .thumb_func
think:
    push {r4-r7, lr}
    movs r7, r0
    movs r6, r1
    @ The phase moves on by the actor's speed; the velocity wobbles with it.
    ldrb r2, [r7, #16]
    ldrb r3, [r7, #17]
    adds r2, r2, r3
    strb r2, [r7, #16]
    lsls r2, r2, #24
    lsrs r2, r2, #23
    ldr r3, =SINE
    ldrsh r4, [r3, r2]
    adds r2, r2, #128
    lsls r2, r2, #23
    lsrs r2, r2, #23
    ldrsh r5, [r3, r2]
    asrs r4, r4, #7
    asrs r5, r5, #7
    ldr r0, [r7, #8]
    adds r0, r0, r4
    ldr r1, =-320
    ldr r2, =320
    bl clamp
    movs r4, r0
    ldr r0, [r7, #12]
    adds r0, r0, r5
    ldr r1, =-320
    ldr r2, =320
    bl clamp
    movs r5, r0
    @ Move, bouncing off the edges (a 32-pixel sprite stays on the screen).
    ldr r0, [r7]
    adds r0, r0, r4
    bpl 1f
    negs r4, r4
    movs r0, #0
1:  ldr r2, =224 * 256
    cmp r0, r2
    blt 2f
    negs r4, r4
    subs r0, r2, #1
2:  ldr r1, [r7, #4]
    adds r1, r1, r5
    bpl 3f
    negs r5, r5
    movs r1, #0
3:  ldr r2, =160 * 256
    cmp r1, r2
    blt 4f
    negs r5, r5
    subs r1, r2, #1
4:  str r0, [r7]
    str r1, [r7, #4]
    @ The grid cell under the actor: 8 x 8 pixels, 32 to a row. A crowded cell turns the actor back.
    lsrs r2, r0, #11
    lsrs r3, r1, #11
    lsls r3, r3, #5
    adds r2, r2, r3
    ldrb r3, [r6, r2]
    adds r3, r3, #1
    strb r3, [r6, r2]
    cmp r3, #1
    bls 5f
    ldrh r3, [r7, #22]
    adds r3, r3, #1
    strh r3, [r7, #22]
    negs r4, r4
5:  str r4, [r7, #8]
    str r5, [r7, #12]
    pop {r4-r7, pc}
    .ltorg

@ r0 kept between r1 and r2.
    .thumb_func
clamp:
    cmp r0, r1
    bge 1f
    movs r0, r1
    bx lr
1:  cmp r0, r2
    ble 2f
    movs r0, r2
2:  bx lr

@ Insertion sort of the order bytes (r0) by the actors' (r1) height; r2 actors.
    .thumb_func
sort:
    push {r4-r7, lr}
    mov r12, r2
    movs r3, #1
1:  cmp r3, r12
    bge 9f
    ldrb r4, [r0, r3]
    lsls r5, r4, #5
    adds r5, r5, r1
    ldr r5, [r5, #4]
    subs r6, r3, #1
2:  cmp r6, #0
    blt 3f
    ldrb r7, [r0, r6]
    lsls r2, r7, #5
    adds r2, r2, r1
    ldr r2, [r2, #4]
    cmp r2, r5
    ble 3f
    adds r2, r6, #1
    strb r7, [r0, r2]
    subs r6, r6, #1
    b 2b
3:  adds r2, r6, #1
    strb r4, [r0, r2]
    adds r3, r3, #1
    b 1b
9:  pop {r4-r7, pc}

@ The scene script: byte code run through a jump table for at most r0 operations or up to its yield. The
@ program counter (r4) and the stack pointer (r5) are kept between frames; r6 the variables.
    .thumb_func
script:
    push {r4-r7, lr}
    movs r7, r0
    ldr r3, =WORK
    ldr r4, [r3, #V_VMPC]
    ldr r5, [r3, #V_VMSP]
    ldr r6, =WORK + V_VARS
    ldr r0, =SCRIPT
    adds r4, r4, r0
next:
    subs r7, r7, #1
    bpl 1f
    b out
1:  ldrb r0, [r4]
    adds r4, r4, #1
    lsls r0, r0, #1
    adr r1, ops
    ldrh r0, [r1, r0]
    adds r0, r0, r1
    bx r0
out:
    ldr r0, =SCRIPT
    subs r4, r4, r0
    ldr r3, =WORK
    str r4, [r3, #V_VMPC]
    str r5, [r3, #V_VMSP]
    pop {r4-r7, pc}
    .ltorg
    .align 2
ops:
    .hword op_yield - ops + 1, op_push - ops + 1, op_load - ops + 1, op_store - ops + 1
    .hword op_add - ops + 1, op_sub - ops + 1, op_mul - ops + 1, op_jnz - ops + 1
    .hword op_jmp - ops + 1, op_rand - ops + 1, op_sin - ops + 1, op_and - ops + 1
    .hword op_shr - ops + 1, op_dup - ops + 1
op_yield:
    b out
op_push:
    ldrb r0, [r4]
    ldrb r1, [r4, #1]
    lsls r1, r1, #8
    orrs r0, r1
    lsls r0, r0, #16
    asrs r0, r0, #16
    adds r4, r4, #2
push_r0:
    str r0, [r5]
    adds r5, r5, #4
    b next
op_load:
    ldrb r0, [r4]
    adds r4, r4, #1
    lsls r0, r0, #2
    ldr r0, [r6, r0]
    b push_r0
op_store:
    ldrb r0, [r4]
    adds r4, r4, #1
    lsls r0, r0, #2
    subs r5, r5, #4
    ldr r1, [r5]
    str r1, [r6, r0]
    b next
op_add:
    subs r5, r5, #8
    ldr r0, [r5]
    ldr r1, [r5, #4]
    adds r0, r0, r1
    b push_r0
op_sub:
    subs r5, r5, #8
    ldr r0, [r5]
    ldr r1, [r5, #4]
    subs r0, r0, r1
    b push_r0
op_mul:
    subs r5, r5, #8
    ldr r0, [r5]
    ldr r1, [r5, #4]
    muls r0, r1, r0
    b push_r0
op_and:
    subs r5, r5, #8
    ldr r0, [r5]
    ldr r1, [r5, #4]
    ands r0, r1
    b push_r0
op_jnz:
    ldrb r0, [r4]
    ldrb r1, [r4, #1]
    lsls r1, r1, #8
    orrs r0, r1
    lsls r0, r0, #16
    asrs r0, r0, #16
    adds r4, r4, #2
    subs r5, r5, #4
    ldr r1, [r5]
    cmp r1, #0
    beq 1f
    adds r4, r4, r0
1:  b next
op_jmp:
    ldrb r0, [r4]
    ldrb r1, [r4, #1]
    lsls r1, r1, #8
    orrs r0, r1
    ldr r4, =SCRIPT
    adds r4, r4, r0
    b next
op_rand:
    bl random
    b push_r0
op_sin:
    subs r5, r5, #4
    ldr r0, [r5]
    lsls r0, r0, #24
    lsrs r0, r0, #23
    ldr r1, =SINE
    ldrsh r0, [r1, r0]
    b push_r0
op_shr:
    ldrb r1, [r4]
    adds r4, r4, #1
    subs r5, r5, #4
    ldr r0, [r5]
    asrs r0, r0, r1
    b push_r0
op_dup:
    subs r1, r5, #4
    ldr r0, [r1]
    b push_r0
    .ltorg

@ The next number of the script's linear congruential generator (its high half).
    .thumb_func
random:
    ldr r1, =WORK
    ldr r0, [r1, #V_SEED]
    ldr r2, =1103515245
    muls r0, r2, r0
    ldr r2, =12345
    adds r0, r0, r2
    str r0, [r1, #V_SEED]
    lsrs r0, r0, #16
    bx lr
    .ltorg

@ The OAM entry (r1) of sprite r2 for an actor (r0): 32 x 32, every fourth semi-transparent, facing its way.
    .thumb_func
sprite:
    push {r4, lr}
    ldr r3, [r0, #4]
    lsrs r3, r3, #8
    lsls r4, r2, #30
    bne 1f
    movs r4, #1
    lsls r4, r4, #10
    orrs r3, r4
1:  strh r3, [r1]
    ldr r3, [r0]
    lsrs r3, r3, #8
    movs r4, #2
    lsls r4, r4, #14
    orrs r3, r4
    ldr r4, [r0, #8]
    cmp r4, #0
    bge 2f
    movs r4, #1
    lsls r4, r4, #12
    orrs r3, r4
2:  strh r3, [r1, #2]
    ldrh r3, [r0, #18]
    ldrb r4, [r0, #20]
    lsls r4, r4, #12
    orrs r3, r4
    ldrb r4, [r0, #21]
    lsls r4, r4, #10
    orrs r3, r4
    strh r3, [r1, #4]
    pop {r4, pc}
)";

// The scene script's byte code.
enum Op : uint8_t { Yield, Push, Load, Store, Add, Sub, Mul, Jnz, Jmp, Rand, Sin, And, Shr, Dup };

// Assembles byte code for the Thumb interpreter. The values of Op are indices into its ops table,
// so both must keep the same order. The interpreter checks neither operation numbers nor the depth
// of its stack, so a script must use known operations and leave the stack balanced over a loop.
class Script {
public:
    // For operations without an operand, which work on the stack alone. One that takes an operand
    // would read the next operation's byte as its own.
    Script& op(Op o) {
        code.push_back(o);
        return *this;
    }
    // For Load and Store, where the byte is a variable number from 0 to 15 (16 words lie between
    // V_VARS and V_STACK), and for Shr, where it is the shift count.
    Script& op8(Op o, uint8_t v) {
        code.push_back(o);
        code.push_back(v);
        return *this;
    }
    // The operand goes low byte first, as the interpreter puts it together. Push and Jnz extend
    // its sign, while Jmp takes it as an unsigned offset from the start of the script.
    Script& op16(Op o, uint16_t v) {
        code.push_back(o);
        code.push_back(uint8_t(v));
        code.push_back(uint8_t(v >> 8));
        return *this;
    }
    // A conditional jump back to `target`, relative to the end of the jump.
    Script& jnz(size_t target) { return op16(Jnz, uint16_t(int32_t(target) - int32_t(code.size() + 3))); }
    // The offset of the next operation. Take it before adding a loop's body to get the target for
    // jnz().
    size_t here() const { return code.size(); }
    std::vector<uint8_t> code;
};

// Rounds of: i += 1; wave += sin(i); noise = noise + (random & 255) >> 1; mix += wave >> 3; then a yield,
// and the same again next frame.
std::vector<uint8_t> scene_script() {
    // Variables 0 to 3 are i, wave, mix and noise. Only i is reset each frame; the others carry on
    // from the frame before, since the work RAM keeps them.
    Script s;
    s.op16(Push, 0).op8(Store, 0);
    const size_t body = s.here();
    // Dup leaves a second copy of i on the stack after the store, and the Sin that follows uses it
    // up.
    s.op8(Load, 0).op16(Push, 1).op(Add).op(Dup).op8(Store, 0);
    // Sin replaces the i left on the stack by its table value, using the low 8 bits as the angle.
    s.op(Sin).op8(Load, 1).op(Add).op8(Store, 1);
    // The shift applies to the whole sum, so noise becomes the average of itself and a number from
    // 0 to 255. Starting at 0 it never passes 254: (254 + 255) >> 1 is 254 again.
    s.op(Rand).op16(Push, 255).op(And).op8(Load, 3).op(Add).op8(Shr, 1).op8(Store, 3);
    // The shift is arithmetic, so a negative wave adds a negative eighth.
    s.op8(Load, 1).op8(Shr, 3).op8(Load, 2).op(Add).op8(Store, 2);
    // The jump is taken while i - 40 is not zero, so the body runs for i = 1 to 40. The body
    // starts at offset 5 and the jump ends at 50, which makes the stored distance -45.
    s.op8(Load, 0).op16(Push, script_rounds).op(Sub).jnz(body);
    // The yield saves the offset just after itself, so the next frame starts with the jump to 0
    // and resets i. Without the jump the interpreter would run on into the bytes after the script.
    s.op(Yield).op16(Jmp, 0);
    return s.code;
}

// MTX_MODE 0, a perspective projection (60 degrees high, 4:3, depth 1 to 64), MTX_MODE 2 with identity, two
// lights, the material, lit and textured polygons.
std::vector<uint32_t> scene_setup() {
    // pi / 6 is half the 60 degree angle of view, so b is about 1.732; the factor 0.75 turns it
    // into a of about 1.299 for the 4:3 width.
    const double b = 1 / std::tan(std::numbers::pi / 6), a = b * 0.75, n = 1, f = 64;
    // These map depth 1 to 64 onto -1 to 1 after the division by w = -z. With c = -65/63 and d =
    // -128/63, z = -1 gives -1 / 1 and z = -64 gives 64 / 64.
    const double c = (f + n) / (n - f), d = 2 * f * n / (n - f);
    // Scales a direction to length 1 before packing, so the light vectors can be written in rough
    // proportions; an all-zero vector would divide by zero.
    auto unit = [](double x, double y, double z) {
        const double l = std::sqrt(x * x + y * y + z * z);
        return dir10(x / l, y / l, z / l);
    };
    GxList list;
    // The matrix goes row by row for row vectors, which puts d in the last row and -1 in the
    // fourth column. Mode 2 stays selected at the end because the push, translation and rotation
    // that draw_3d adds for each cube must act on that matrix. Bit 30 in the second direction and
    // colour addresses light 1 instead of light 0. The whole setup is sent again each frame.
    list.add(0x10, {0})
        .add(0x16, {fx12(a), 0, 0, 0, 0, fx12(b), 0, 0, 0, 0, fx12(c), fx12(-1), 0, 0, fx12(d), 0})
        .add(0x10, {2})
        .add(0x15)
        .add(0x32, {unit(0.4, -0.7, -0.6)})
        .add(0x33, {rgb5(28, 28, 26)})
        .add(0x32, {unit(-0.8, 0.2, -0.5) | 1u << 30})
        .add(0x33, {rgb5(6, 8, 16) | 1u << 30})
        .add(0x30, {uint32_t(rgb5(18, 18, 18)) | 0x8000 | uint32_t(rgb5(5, 5, 6)) << 16})
        .add(0x31, {uint32_t(rgb5(6, 6, 6)) | uint32_t(rgb5(1, 1, 1)) << 16})
        .add(0x29, {poly_attr(31, 0, 1, 3)})
        .add(0x2A, {tex_param(3, 2, 2, 0, 3u << 16)})
        .add(0x2B, {0});
    return list.words(4);
}

// A cube 1.2 on a side: six quads, each with its normal, the whole texture and the vertices counter-clockwise
// seen from outside.
std::vector<uint32_t> cube() {
    // Half the edge, the distance from the centre to each face.
    constexpr double h = 0.6;
    // The axes u and v span the face, and u x v equals the normal. That is what makes the corner
    // order below counter-clockwise from outside; swapping the two or flipping one would turn the
    // face around.
    struct Face {
        std::array<double, 3> normal, u, v;
    };
    const Face faces[] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
                          {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                          {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    GxList list;
    // One begin command serves all six faces, as separate quads: each group of four vertices
    // closes a polygon, so each face must send exactly four.
    list.add(0x40, {1});
    for (const Face& face : faces) {
        // The normal comes before the face's vertices because the lighting is computed when it
        // arrives and colours the vertices that follow.
        list.add(0x21, {dir10(face.normal[0], face.normal[1], face.normal[2])});
        const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            double p[3];
            // From the centre to the face, then along both axes. On the front face the corner (1,
            // -1) gives 0.6 * (1, -1, 1) = (0.6, -0.6, 0.6).
            for (int k = 0; k < 3; ++k) p[k] = h * (face.normal[k] + c[0] * face.u[k] + c[1] * face.v[k]);
            // Maps -1 and 1 to texels 0 and 32, with t reversed because it grows downwards: the
            // lower left corner (-1, -1) gets (0, 32). It must precede the vertex it belongs to.
            list.add(0x22, {texcoord((c[0] + 1) * 16, (1 - c[1]) * 16)});
            // The mask keeps a negative z to its 16 bits; its sign extension would otherwise fill
            // the upper half of the word.
            list.add(0x23, {xy16(p[0], p[1]), fx12(p[2]) & 0xFFFF});
        }
    }
    // The end command takes no parameters. The list is then laid out for the four-word copy loop
    // in draw_3d.
    list.add(0x41);
    return list.words(4);
}

// An 8 x 8 grid of cubes in front of the camera, the far rows higher up and further away.
std::vector<uint32_t> positions() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < BusyGame::cube_count; ++i) {
        // The column changes fastest, so cube 10 is column 2 of row 1.
        const double col = double(i % 8), row = double(i / 8);
        // x runs from -5.6 to 5.6, centred on the camera.
        out.push_back(fx12((col - 3.5) * 1.6));
        // y runs from -4.2 to 4.2; draw_3d then moves each cube up and down by at most an eighth
        // of a unit.
        out.push_back(fx12((row - 3.5) * 1.2));
        // The camera looks along negative z, so the rows lie between 11 and 13.8 units away, well
        // inside the projection's range of 1 to 64.
        out.push_back(fx12(-11 - row * 0.4));
    }
    return out;
}

// The music: six looping tracks of 384 ticks (four seconds): a PCM16 lead, a PCM8 bass, square-wave chords,
// a noise hi-hat, an IMA-ADPCM snare and a PCM16 pad. The effect: four square-wave notes, once.
struct Sounds {
    ByteVec wave_archive, bank, music, effect;
};

// Builds the waves first, then the bank that refers to them by number, then the sequences that
// refer to the bank's instruments by number. Changing the order of waves or instruments means
// changing those numbers too.
Sounds sounds() {
    Sounds s;
    ByteVec lead(1024), bass(256), snare;
    // A period is 64 samples, so the 512 samples hold eight whole periods and the loop joins
    // without a step. The peaks stay within 16,000, which fits 16 bits.
    for (size_t i = 0; i < 512; ++i) {
        const double x = 2 * std::numbers::pi * double(i) / 64;
        const int16_t v = int16_t(12000 * std::sin(x) + 4000 * std::sin(2 * x));
        lead[2 * i] = uint8_t(v);
        // The cast to unsigned comes before the shift so that the high byte of a negative sample
        // is taken from its bit pattern.
        lead[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    // A sawtooth from -64 to 63 in signed bytes, two periods long, so it also loops evenly.
    for (size_t i = 0; i < 256; ++i) bass[i] = uint8_t(int8_t(int(i % 128) - 64));
    std::vector<uint8_t> nibbles(2048);
    uint32_t seed = 99;
    // The top four bits of a linear congruential generator give 0 to 15. The fixed seed makes the
    // same noise on each run.
    for (auto& nib : nibbles) nib = uint8_t((seed = seed * 1103515245 + 12345) >> 28);
    // Lengths and loop starts are in 32-bit words: the lead's 1,024 bytes are 256 words and the
    // bass's 256 bytes are 64. The snare's 2,048 nibbles are 256 words after the one-word ADPCM
    // header, hence its start of 1.
    s.wave_archive = swar({swav(1, true, 32768, 0, 256, lead), swav(0, true, 16384, 0, 64, bass),
                           swav(2, false, 16384, 1, 256, adpcm(0, 40, nibbles))});

    SbnkBuilder bank;
    // The order gives the program numbers the tracks select: 0 lead, 1 bass, 2 square wave, 3
    // noise, 4 snare. The snare uses wave 2 of the archive.
    bank.single(1, region(1, 0, 72, 127, 100, 100, 100))
        .single(1, region(1, 1, 48, 127, 110, 110, 100))
        .single(2, region(2, 3, 69, 127, 100, 90, 100))
        .single(3, region(3, 0, 60, 127, 90, 60, 110))
        .single(1, region(1, 2, 60, 127, 127, 127, 110));
    // The bank stores the address of its wave archive, so it only works while the constructor
    // places the archive at sound_data.
    s.bank = bank.link(0, sound_data).build();

    // Track bodies loop to their own start; track 0's body comes after the track openings, so its loop skips
    // them.
    Seq m;
    // Declares the tracks in use as a bit mask, low byte first: 0x003F is tracks 0 to 5. It has to
    // come before the commands that open them.
    m.raw({0xFE, 0x3F, 0x00});
    const size_t opens = m.size();
    // Each opening is five bytes: the command, the track number and a 24-bit offset. The offsets
    // are zero for now because the track bodies have not been laid out yet.
    for (uint8_t k = 1; k < 6; ++k) m.raw({0x93, k}).offset24(0);
    // Writes a program change, the body and a jump back to the program change, and returns the
    // start offset for the track's opening. Each body must last 384 ticks, or its loop would drift
    // against the other tracks.
    auto track = [&](uint8_t program, auto body) {
        const uint32_t at = uint32_t(m.size());
        m.raw({0x81, program});
        body();
        m.raw({0x94}).offset24(at);
        return at;
    };
    std::array<uint32_t, 6> starts{};
    // Must be the first track written: track 0 runs straight on from the openings into whatever
    // follows them. Sixteen notes of 24 ticks make 384.
    starts[0] = track(0, [&] {
        for (uint8_t key : {72, 74, 76, 79, 81, 79, 76, 74, 72, 76, 79, 84, 81, 79, 76, 72}) m.note(key, 100, 24);
    });
    // Eight notes of 48 ticks make 384.
    starts[1] = track(1, [&] {
        m.raw({0xC0, 64});
        for (uint8_t key : {48, 48, 55, 55, 53, 53, 50, 55}) m.note(key, 110, 48);
    });
    starts[2] = track(2, [&] {
        // The first command turns off waiting for each note to end, so the three notes of a chord
        // start together and only the wait of 96 moves time on. Four chords make 384 ticks, and
        // the 90-tick notes end shortly before the next chord.
        m.raw({0xC7, 0, 0xC0, 40, 0xC1, 70});
        for (auto chord : {std::array<uint8_t, 3>{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}) {
            for (uint8_t key : chord) m.note(key, 90, 90);
            m.wait(96);
        }
    });
    starts[3] = track(3, [&] {
        m.raw({0xC0, 90, 0xC1, 60});
        // Here notes do wait, so a hit takes 4 + 8 = 12 ticks and 32 of them make 384. Even hits
        // are louder than odd ones.
        for (int i = 0; i < 32; ++i) m.note(60, i % 2 ? 60 : 100, 4).wait(8);
    });
    starts[4] = track(4, [&] {
        // A rest and a hit of 48 ticks each, four times, make 384 and put the snare on the off
        // beats.
        for (int i = 0; i < 4; ++i) m.wait(48).note(60, 120, 48);
    });
    starts[5] = track(0, [&] {
        m.raw({0xC1, 50});
        // Two notes of 192 ticks make 384.
        m.note(60, 80, 192).note(55, 80, 192);
    });
    // Fills in the offsets left at zero, low byte first. The opening of track k starts at opens +
    // 5 * (k - 1) and its offset two bytes later, so track 2's goes to opens + 7 to opens + 9.
    for (uint8_t k = 1; k < 6; ++k)
        for (int b = 0; b < 3; ++b) m.code[opens + 5 * (k - 1) + 2 + b] = uint8_t(starts[k] >> (8 * b));
    s.music = sseq(m.code);

    // The effect has a single track and no jump: four notes of 6 ticks, 24 in all, then the end
    // command.
    Seq e;
    e.raw({0x81, 2});
    for (uint8_t key : {84, 88, 91, 96}) e.note(key, 110, 6);
    s.effect = sseq(e.end().code);
    return s;
}

// Rounds a size up to a multiple of four: 5 becomes 8, while 8 and 0 stay as they are.
uint32_t align4(size_t n) { return uint32_t((n + 3) & ~size_t(3)); }

}  // namespace

BusyGame::BusyGame(Parts parts) {
    ImageBuilder& image = program_.image();
    place_paced_main_loop(program_);

    // A quarter turn, i = 64, stores 4096, which is 1.0. Negative values are kept as 16-bit two's
    // complement, and the code reads them back with sign-extending loads.
    for (uint32_t i = 0; i < 256; ++i)
        image.half(sine_table + 2 * i, uint16_t(fx12(std::sin(2 * std::numbers::pi * i / 256))));
    const auto place_words = [&](uint32_t at, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) image.word(at + 4 * uint32_t(i), words[i]);
    };
    place_words(cube_positions, positions());
    // The header and the mesh are kept in variables because their word counts become assembler
    // symbols further down.
    const auto header = scene_setup();
    const auto mesh = cube();
    place_words(scene_header, header);
    place_words(cube_list, mesh);
    image.bytes(script, scene_script());
    // The switches are data and not assembler symbols, so the assembled code is identical for all
    // settings of Parts.
    image.word(switches, (parts.geometry ? 1u : 0u) | (parts.sound ? 2u : 0u));

    const Sounds snd = sounds();
    // Each file starts at the next word boundary after the one before it; an archive of 1,001
    // bytes would put the bank 1,004 bytes after sound_data. The addresses follow from the sizes,
    // so changing a wave or a track moves all that comes after it.
    const uint32_t bank = sound_data + align4(snd.wave_archive.size());
    const uint32_t music = bank + align4(snd.bank.size());
    const uint32_t effect = music + align4(snd.music.size());
    image.bytes(sound_data, snd.wave_archive).bytes(bank, snd.bank).bytes(music, snd.music).bytes(effect, snd.effect);

    // Sequence data starts after the 28-byte file header.
    const std::string equ = symbols(music + 28, effect + 28, bank, uint32_t(header.size()), uint32_t(mesh.size()));
    // The units are assembled separately and cannot see each other's labels. Both get the same
    // symbols, and the calls from ARM to Thumb go through the fixed T_ addresses.
    program_.code(arm_code, equ + arm_source);
    program_.code(thumb_code, equ + thumb_source, Isa::Thumb);
    // Entry i jumps to the ARM code's branch word i, so loop_entries must be in the order update,
    // audio, draw_3d, draw_2d. Loading pc leaves lr unchanged, so each routine returns directly to
    // the main loop's caller.
    for (size_t i = 0; i < loop_entries.size(); ++i)
        program_.code(loop_entries[i], fmt::format("ldr pc, ={:#x}\n.ltorg\n", arm_code + 4 * i));
}

std::unique_ptr<Game> BusyGame::start() {
    auto game = program_.start();
    // The boot itself happens in this condition. A fault in it is reported with its first message,
    // so a failure in the fixture does not look like a failure of the test that uses it.
    if (const auto faults = game->power_on(); !faults.empty()) broken_invariant("busy game: " + faults.front());
    // Loaded after the boot and before the caller runs the first frame, since the game's own code
    // never loads tiles, maps, palettes or the texture.
    game_scene(game->machine.ram);
    return game;
}

// Reads the list from main RAM, where draw_3d leaves it, and not from the geometry engine, so it
// works with Parts::geometry off as well. The length is the header, then 15 words plus the cube's
// commands for each of the 64 cubes, then 2 for the buffer swap. Before the first frame the stored
// length is zero and the result is empty.
std::vector<uint32_t> BusyGame::geometry_list(const Ram& ram) {
    const uint32_t n = ram.u32(gx_words);
    std::vector<uint32_t> out(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = ram.u32(gx_list + 4 * i);
    return out;
}

}  // namespace vl::test
