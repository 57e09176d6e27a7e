#pragma once
// A synthetic game for runs of the whole shell: each frame's main loop waits for the next VBlank through the
// game's idle loop (so a frame takes exactly one frame of ticks, as the real game's does), counts the frame
// in a game variable and writes the count's low byte into the battery save through the cartridge service.
// The image holds the flows' constants, so start-up can build the game from the folder. A painted game also
// shows the count: engine A's display on with no layers, its backdrop colour the count's low 15 bits.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "game/game.hpp"
#include "support/program_machine.hpp"

namespace vl::test {

// The frame driver's main loop in `program`: every routine it calls (and the game routines natives among them
// call) answers 0 at once, and its last call waits in the game's idle loop, which the machine skips to the
// next VBlank, so that a frame takes exactly one frame of ticks. Place a routine's own code after this call to
// replace its stub.
void place_paced_main_loop(ProgramMachine& program);

class PacedGame {
public:
    static constexpr uint32_t counter = 0x02300100;  // frames run, a word
    static constexpr uint32_t save_offset = 0x40;    // the save byte each frame writes

    // Places the code and writes the game folder.
    explicit PacedGame(bool painted = false);

    GameFolder& folder() { return program_.folder(); }
    std::filesystem::path content() { return program_.folder().content(); }
    // A game over the folder, not yet powered on.
    std::unique_ptr<Game> start() { return program_.start(); }

private:
    ProgramMachine program_;
};

}  // namespace vl::test
