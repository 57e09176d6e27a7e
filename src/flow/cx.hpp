#pragma once
// What the ported flows may do to the machine. Its one implementation over a live machine is GameCx, in
// src/game/.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "machine/arg.hpp"

namespace vl {

// One alternative of a flow's decision: a flag word and the routine the game would call for it.
struct Alternative {
    uint32_t flag = 0;
    uint32_t routine = 0;
};

class Cx {
public:
    virtual ~Cx() = default;
    // Calls the game address; the result is the call's r0. Buffer arguments are filled by the call.
    virtual uint32_t external(uint32_t addr, std::span<ext::Arg> args) = 0;
    virtual void enter(uint32_t addr, std::string_view name, std::span<const ext::Arg> args) = 0;
    // After a port's body, with its result (nothing for a port that yields none) and its arguments.
    virtual uint32_t leave(uint32_t addr, std::optional<uint32_t> result, std::span<const ext::Arg> args) = 0;
    // size 1, 2 or 4
    virtual uint32_t load(uint32_t addr, uint32_t size) = 0;
    virtual void store(uint32_t addr, std::optional<uint32_t> value, uint32_t size) = 0;
    virtual bool pick(std::optional<bool> decision, std::span<const Alternative> alternatives) = 0;
    virtual void not_ported(std::string_view text) = 0;
};

}  // namespace vl
