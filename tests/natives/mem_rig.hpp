#pragma once
// A machine over a synthetic static image for the memory, sprite, matrix and overlay natives: literal
// words and stubs go into the image first, then the machine is started and the natives are called directly
// with plain words; the instructions they charge are measured from the tick counter and its remainder.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "support/program_machine.hpp"

namespace vl::test {

inline uint64_t instructions(const Machine& m) { return m.ticks * machine::instructions_per_tick + m.fine; }

struct NativeResult {
    uint32_t r0 = 0;
    uint64_t charged = 0;
};

class MemRig {
public:
    ImageBuilder& image() { return pm_.image(); }
    GameFolder& folder() { return pm_.folder(); }
    MemRig& word(uint32_t addr, uint32_t v) {
        pm_.image().word(addr, v);
        return *this;
    }
    MemRig& code(uint32_t addr, std::string_view source, Isa isa = Isa::Arm) {
        pm_.code(addr, source, isa);
        return *this;
    }

    Machine& start() {
        game_ = pm_.start();
        return game_->machine;
    }
    Machine& m() { return game_->machine; }
    Ram& ram() { return game_->machine.ram; }
    Subsystems& hook() { return *game_->subsystems; }

    NativeResult run(ext::NativeFn fn, std::initializer_list<uint32_t> words) {
        std::vector<ext::Arg> args;
        for (uint32_t w : words) args.push_back(ext::Arg::of(w));
        const uint64_t before = instructions(m());
        NativeResult r;
        r.r0 = fn(m(), hook(), args);
        r.charged = instructions(m()) - before;
        return r;
    }

    void put(uint32_t addr, std::initializer_list<uint8_t> bytes) {
        uint32_t i = 0;
        for (uint8_t b : bytes) ram().set_u8(addr + i++, b);
    }
    std::vector<uint8_t> bytes(uint32_t addr, uint32_t n) {
        std::vector<uint8_t> out(n);
        for (uint32_t i = 0; i < n; ++i) out[i] = ram().u8(addr + i);
        return out;
    }

private:
    ProgramMachine pm_;
    std::unique_ptr<Game> game_;
};

}  // namespace vl::test
