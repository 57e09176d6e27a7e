#pragma once
// The native ports, found by the name the dispatch table gives them. Each group of ports (memory, oam,
// matrix, overlay, text, speaker, voice, clock, flags, screen, main state, hooks, maps) keeps its own table
// in its own file. The ports sit above the console (src/machine/); the game (src/game/) hands them to the
// dispatch point of its machine.

#include <span>
#include <string_view>

#include "machine/ext.hpp"

namespace vl::natives {

struct Port {
    std::string_view name;  // the port's name in the dispatch table
    ext::NativeFn fn;
};

// The port of a name, or null while no group serves it (the game's own code then serves the call).
ext::NativeFn find(std::string_view name);

// The groups' tables.
extern const std::span<const Port> memory_ports;
extern const std::span<const Port> oam_ports;
extern const std::span<const Port> matrix_ports;
extern const std::span<const Port> overlay_ports;
extern const std::span<const Port> text_ports;
extern const std::span<const Port> speaker_ports;
extern const std::span<const Port> voice_ports;
extern const std::span<const Port> clock_ports;
extern const std::span<const Port> flags_ports;
extern const std::span<const Port> screen_ports;
extern const std::span<const Port> main_state_ports;
extern const std::span<const Port> hooks_ports;
extern const std::span<const Port> maps_ports;

}  // namespace vl::natives
