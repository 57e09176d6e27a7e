#pragma once
// The host hook offered the game routines registered as subsystem routines.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "machine/arg.hpp"

namespace vl {

class Machine;

class Subsystems {
public:
    virtual ~Subsystems() = default;
    // A value means the call was served and is its r0; none lets the game's own code run.
    virtual std::optional<uint32_t> call(Machine& m, uint32_t addr, std::string_view name,
                                         std::span<ext::Arg> args) = 0;
};

// Declines every call.
class NoSubsystems final : public Subsystems {
public:
    std::optional<uint32_t> call(Machine&, uint32_t, std::string_view, std::span<ext::Arg>) override {
        return std::nullopt;
    }
};

}  // namespace vl
