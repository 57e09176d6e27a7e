#pragma once
// The game's top-level state machine as a port: boot and overlay loading, title, save select, the room screen
// and its sub-screens, scenes, dates, events, clock synchronisation and shutdown.

#include <array>
#include <cstdint>
#include <optional>

#include "common/error.hpp"

namespace vl {
class Rom;
}

namespace vl::flow {
struct M;
}

namespace vl::flow::top {

struct Consts {
    // T0 to T14: state numbers, overlay ids, scoped flag numbers and the boot-pass counter's address.
    std::array<uint32_t, 15> t{};

    static Result<Consts> open(const Rom& rom);
};

// What a state's step asks of Top_Run.
struct Step {
    enum class Kind : uint8_t { Stay, Goto, Advance, Return, Quit };
    Kind kind = Kind::Stay;
    std::optional<uint32_t> next;  // Goto; Return when a state is to be set
    uint32_t value = 0;            // Return

    static Step stay() { return {}; }
    static Step go(uint32_t n) { return {Kind::Goto, n, 0}; }
    static Step advance() { return {Kind::Advance, std::nullopt, 0}; }
    static Step ret(std::optional<uint32_t> n, uint32_t v) { return {Kind::Return, n, v}; }
    static Step quit() { return {Kind::Quit, std::nullopt, 0}; }
    bool operator==(const Step&) const = default;
};

// Top_Run: one step of the machine.
uint32_t run(M& m);
// The actions of one state.
Step state(M& m, uint32_t s);
// Top_BootOverlays: 1 once the boot passes are complete.
uint32_t boot_overlays(M& m);
// Requests the room screen with the argument a, and goes to state 40.
Step room(M& m, uint32_t a);
// Requests the room screen with the saved screen's first word.
void room_saved(M& m);

}  // namespace vl::flow::top
