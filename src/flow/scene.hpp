#pragma once
// The game's scene driver as a port: selects the scene from the map, calendar and flags, waits while the
// scene's own code runs, and does the end-of-scene bookkeeping that yields the exit code.

#include <cstdint>

#include "common/error.hpp"

namespace vl {
class Rom;
}

namespace vl::flow {
struct M;
}

namespace vl::flow::scene {

struct Consts {
    uint32_t c0 = 0;  // the scene work area
    uint32_t c1 = 0;  // compared with StateLogic_CalculateData_dd2e8 during the selection
    uint32_t c2 = 0;  // overlay released in state 90
    uint32_t c3 = 0;  // where the scene state is mirrored after every step
    uint32_t c4 = 0;  // the sub screen's backdrop colour (a halfword)

    static Result<Consts> open(const Rom& rom);
};

// Scene_Run: 0, or the exit code in state 51.
uint32_t run(M& m);
// The end of a scene: the exit code 1, 2, 3, 4, 5, 6 or 8.
uint32_t end(M& m);
// Clears the sub screen and loads the backdrop colour.
void sub_backdrop(M& m);

}  // namespace vl::flow::scene
