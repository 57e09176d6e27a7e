#pragma once
// A scripted Cx for testing the ported flows without a machine: it keeps the game's main-state stack itself
// (the five stack routines), answers every other call from per-address scripts, fills buffer arguments,
// keeps a sparse guest memory for loads and stores, and logs every call, port entry and exit, store, pick and
// notice in order as a line of text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flow/cx.hpp"

namespace vl::test {

class ScriptedCx final : public Cx {
public:
    using Slots = std::vector<std::optional<uint32_t>>;

    // Calls of `addr` return the results in order; the last one then repeats. Unscripted calls return 0.
    void answer(uint32_t addr, std::vector<uint32_t> results) { scripts_[addr] = {std::move(results), 0}; }
    // Calls of `addr` return what the function gives for their arguments (before the scripts above).
    void answer_by(uint32_t addr, std::function<uint32_t(std::span<const ext::Arg>)> fn) { fns_[addr] = std::move(fn); }
    // Each call of `addr` leaves these slots in its buffer arguments, the first list in the first buffer.
    void fill(uint32_t addr, std::vector<Slots> buffers) { fills_[addr] = std::move(buffers); }

    // The main-state stack: the depth and the state word at each depth.
    uint32_t depth = 0;
    std::map<uint32_t, uint32_t> states;
    uint32_t state_at(uint32_t d) const { return states.contains(d) ? states.at(d) : 0; }

    // Little-endian guest memory; bytes never stored read as 0.
    void poke(uint32_t addr, uint32_t value, uint32_t size = 4);
    uint32_t peek(uint32_t addr, uint32_t size = 4) const;

    std::vector<std::string> log;
    std::vector<std::string> notes;

    uint32_t external(uint32_t addr, std::span<ext::Arg> args) override;
    void enter(uint32_t addr, std::string_view name, std::span<const ext::Arg> args) override;
    uint32_t leave(uint32_t addr, std::optional<uint32_t> result, std::span<const ext::Arg> args) override;
    uint32_t load(uint32_t addr, uint32_t size) override { return peek(addr, size); }
    void store(uint32_t addr, std::optional<uint32_t> value, uint32_t size) override;
    bool pick(std::optional<bool> decision, std::span<const Alternative> alternatives) override;
    void not_ported(std::string_view text) override;

private:
    struct Script {
        std::vector<uint32_t> results;
        size_t next = 0;
    };
    std::map<uint32_t, Script> scripts_;
    std::map<uint32_t, std::function<uint32_t(std::span<const ext::Arg>)>> fns_;
    std::map<uint32_t, std::vector<Slots>> fills_;
    std::map<uint32_t, uint8_t> bytes_;
};

// The name a log line gives an address: the routine table's, the dispatch table's when it names one routine,
// or the address in hex.
std::string describe(uint32_t addr);
// One argument as a log line shows it: a word (-1 for 0xFFFFFFFF, decimal below 0x10000, else hex), "zero",
// or a buffer "[a b -]" with "-" for an absent slot.
std::string describe(const ext::Arg& arg);
// "Name(a, b)"
std::string call_line(uint32_t addr, std::span<const ext::Arg> args);

}  // namespace vl::test
