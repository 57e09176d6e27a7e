#pragma once
// The game: the machine together with the ported flows and the host hook, with power-on and the per-frame
// driver. It sits on top of the console (src/machine/) and the game's ports (src/natives/, src/flow/).
// Everything here lives on the game thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "flow/flow.hpp"
#include "machine/machine.hpp"
#include "machine/rom.hpp"
#include "machine/subsystems.hpp"

namespace vl {

class Game {
public:
    // Builds the game over the program image: the flows' constants first, then the machine with the game's
    // ports. The error is the flows' text when the image is not the supported build.
    static Result<Game> open(Rom rom);

    // The flows' constants come from Flow::open over the same program image, read before the machine is built.
    Game(Machine m, flow::Flow f, std::unique_ptr<Subsystems> hook = std::make_unique<NoSubsystems>())
        : machine(std::move(m)), flow(std::move(f)), subsystems(std::move(hook)) {}
    // A game whose flows have no constants, for machines that never reach the ported flows.
    explicit Game(Machine m, std::unique_ptr<Subsystems> hook = std::make_unique<NoSubsystems>())
        : machine(std::move(m)), subsystems(std::move(hook)) {}

    // Boots the game's code; returns the lines the boot left in the fault log and empties the log.
    std::vector<std::string> power_on();
    // Runs one emulated frame; 1 when the game asked for a reset, else 0.
    uint32_t frame();

    Machine machine;
    flow::Flow flow;
    std::unique_ptr<Subsystems> subsystems;
};

}  // namespace vl
