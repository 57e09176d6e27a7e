#pragma once
// A game booted from a synthetic folder: the folder (kept alive for the files the machine reads later) and a
// Game over a static image built with ImageBuilder. `prepare` may add header, arm9 or fs files first.

#include <functional>

#include "game/game.hpp"
#include "machine/machine.hpp"
#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace vl::test {

// Writes the image into the folder (then runs `prepare`) and builds a machine from it; a folder that does not
// open is a fixture error.
Machine open_machine(GameFolder& folder, const ImageBuilder& image,
                     const std::function<void(GameFolder&)>& prepare = {});

// A folder with a small static image at 0x02000000 whose five start-up routines return at once.
struct SmallGame : GameFolder {
    SmallGame();
};

class GameFixture {
public:
    explicit GameFixture(const ImageBuilder& image, const std::function<void(GameFolder&)>& prepare = {});

    Machine& machine() { return game.machine; }
    Ram& ram() { return game.machine.ram; }

    GameFolder folder;
    Game game;
};

}  // namespace vl::test
