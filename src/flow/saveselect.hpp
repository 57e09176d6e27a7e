#pragma once
// The game's save-select screen as a port, with the two sprite scene loops it starts. Sub-flows over the
// wireless link are not ported: reaching one records a notice and returns to the menu.

#include <array>
#include <cstdint>
#include <optional>

#include "common/error.hpp"

namespace vl {
class Cx;
class Rom;
}  // namespace vl

namespace vl::flow {
struct M;
}

namespace vl::flow::saveselect {

struct Consts {
    // S0 to S16: display-control bits, state numbers, overlay ids, IO and guest addresses.
    std::array<uint32_t, 17> s{};

    static Result<Consts> open(const Rom& rom);
};

// SaveSelect_Run: 0; 1 when the player left through the sprite scene; -1 when the player backed out.
uint32_t run(M& m);
// SceneLoopA_Run and SceneLoopB_Run.
uint32_t loop_a_run(M& m);
uint32_t loop_b_run(M& m);
// The SceneLoopA_Init and SceneLoopB_Init ports.
void loop_a_init(M& m);
void loop_b_init(M& m);
// Both fade channels have ended (the second asked only when the first has).
bool fades_done(Cx& cx);
// The display hand-over to an overlay, and the sub-engine hand-over followed by screen 13 and an advance.
void overlay_branch(M& m);
void screen_branch(M& m);
// The next state of a menu result, or nothing.
std::optional<uint32_t> branch(uint32_t r);

}  // namespace vl::flow::saveselect
