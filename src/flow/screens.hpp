#pragma once
// The game's screen module as a port: requesting a screen, running the current one each frame, switching to
// the next, and loading and releasing a screen's overlay. Its state is the game's screen structure.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/error.hpp"

namespace vl {
class Rom;
}

namespace vl::flow {
struct M;
}

namespace vl::flow::screens {

struct Consts {
    uint32_t r = 0;                               // the screen structure
    std::vector<std::optional<uint32_t>> load;    // overlay id by screen id, on load
    std::vector<std::optional<uint32_t>> unload;  // overlay id by screen id, on release
    uint32_t k1 = 0;                              // display-control bits kept when a screen sets its display mode
    uint32_t k2 = 0;                              // the sub engine's window-outside register
    uint32_t k3 = 0;                              // resource table opened first when a screen loads
    uint32_t k4 = 0;                              // resource table reopened after a screen's own resources

    static Result<Consts> open(const Rom& rom);
};

// The display-mode bits of a screen id for the main and the sub engine.
uint32_t main_mode(uint32_t id);
uint32_t sub_mode(uint32_t id);

// Screen_Request: kind k, screen id n, the argument a (nothing is written when absent).
void request(M& m, uint32_t kind, uint32_t id, std::optional<uint32_t> a);
// Screen_Run: -1 while the screen runs; its result in states 7 and 8.
uint32_t run(M& m);
// Screen_Transition: the kind Screen_RunCurrent reported.
void transition(M& m, uint32_t kind);
// Screen_LoadOverlay and Screen_UnloadOverlay.
void load_overlay(M& m, uint32_t id);
void unload_overlay(M& m, uint32_t id);

}  // namespace vl::flow::screens
