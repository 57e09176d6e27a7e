#pragma once
// Where the game is put together: the console's dispatch point gets the game's native ports and routine
// names, and the machine the translation's text settings.

#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "machine/rom.hpp"

namespace vl::assemble {

// The game's native ports, by the names the dispatch table gives them, and its routine names.
ext::Registry registry();

// A machine for the game: the game's registry at its dispatch point, and the ink table and speaker names of
// the translation's text file, read once.
Machine machine(Rom rom);

}  // namespace vl::assemble
