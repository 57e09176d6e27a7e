#pragma once
// A synthetic game whose frame keeps every part of the machine busy, as a busy scene of a game does: the
// whole-frame benchmark runs it, and a frame test keeps it honest.
//
// Each frame the main loop's routines run the game's code: ARM, with Thumb routines called from it, about
// 50,000 instructions a frame, a third of them ARM (frame/busy_game reports the exact count):
// - update: 128 actors think in Thumb (a wobble from a sine table, speed clamped by a call, bounces, a
//   collision grid of bytes cleared by block stores and marked per actor), an insertion sort of the draw
//   order by height, a byte-code scene script run by a Thumb interpreter through a jump table (about a
//   thousand operations), and 256 particles in ARM halfwords;
// - audio: a sound command list sent to the sound driver every frame (the music's volume; the music started
//   on the first frame, a sound effect every 32 frames): six tracks of looping music over PCM16, PCM8 and
//   IMA-ADPCM waves, square waves and noise;
// - 3D: a geometry command list built in main RAM (projection, two lights, material; then 64 cubes, each a
//   rotation computed from the sine table, a translation and the cube's 6 textured, lit quads copied by block
//   loads and stores) and sent to the command FIFO by one DMA: 384 quads a frame;
// - 2D: both engines' OAM shadows filled from the sorted actors by a Thumb routine (64 sprites each), the
//   parallax scroll of seven BGs, and the frame count in decimal through the hardware divider into a map row;
// - the wait for VBlank in the idle loop, whose interrupt handler copies both OAM shadows to OAM by DMA.
// The screens' tiles, maps, palettes and texture are loaded once before the first frame (the scene of
// `game_scene`).

#include <cstdint>
#include <memory>
#include <vector>

#include "game/game.hpp"
#include "support/program_machine.hpp"

namespace vl::test {

class BusyGame {
public:
    static constexpr uint32_t actor_count = 128;
    static constexpr uint32_t cube_count = 64;
    static constexpr uint32_t quads_per_cube = 6;
    static constexpr uint32_t sprites_per_engine = 64;
    // Game variables.
    static constexpr uint32_t frame_count = 0x02340004;  // frames the game's update ran
    static constexpr uint32_t vblank_count = 0x02340010;  // VBlank interrupts handled
    static constexpr uint32_t gx_words = 0x0234000C;      // length of the last frame's geometry list
    static constexpr uint32_t gx_list = 0x02344000;       // the geometry list

    // Which parts of the frame reach the hardware: the geometry list's DMA, the sound commands. The game's
    // own code runs the same either way, but for the DMA start and the call that sends the commands.
    struct Parts {
        bool geometry = true;
        bool sound = true;
    };

    BusyGame() : BusyGame(Parts{}) {}
    explicit BusyGame(Parts parts);

    // The game, powered on and with its scene loaded; a boot that faults is a fixture error.
    std::unique_ptr<Game> start();

    // The geometry command words of the last frame, as the game sent them.
    static std::vector<uint32_t> geometry_list(const Ram& ram);

private:
    ProgramMachine program_;
};

}  // namespace vl::test
