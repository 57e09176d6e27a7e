#pragma once
// The one implementation of the flows' interface: over a live machine and the game's hook.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "flow/cx.hpp"
#include "machine/arg.hpp"

namespace vl {

class Machine;
class Subsystems;

// A short-lived view over the machine and the game's hook, made for one step of the flows.
class GameCx final : public Cx {
public:
    GameCx(Machine& m, Subsystems& hook) : m_(m), hook_(hook) {}

    uint32_t external(uint32_t addr, std::span<ext::Arg> args) override;
    void enter(uint32_t addr, std::string_view name, std::span<const ext::Arg> args) override;
    uint32_t leave(uint32_t addr, std::optional<uint32_t> result, std::span<const ext::Arg> args) override;
    uint32_t load(uint32_t addr, uint32_t size) override;
    void store(uint32_t addr, std::optional<uint32_t> value, uint32_t size) override;
    bool pick(std::optional<bool> decision, std::span<const Alternative> alternatives) override;
    void not_ported(std::string_view text) override;

private:
    Machine& m_;
    Subsystems& hook_;
};

}  // namespace vl
