#pragma once
// The native rig as the memory, sprite, matrix and overlay tests use it: literal words and stubs go into
// the rig's image first, then the machine is started and the natives are called directly with plain words,
// their charge measured by the rig's meter.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "support/native_rig.hpp"
#include "support/program_machine.hpp"

namespace vl::test {

inline uint64_t instructions(const Machine& m) { return ChargeMeter::total(m); }

struct NativeResult {
    uint32_t r0 = 0;
    uint64_t charged = 0;
};

class MemRig {
public:
    NativeRig& rig() { return rig_; }
    ImageBuilder& image() { return rig_.image(); }
    GameFolder& folder() { return rig_.folder(); }
    MemRig& word(uint32_t addr, uint32_t v) {
        rig_.lit(addr, v);
        return *this;
    }
    MemRig& code(uint32_t addr, std::string_view source, Isa isa = Isa::Arm) {
        rig_.code(addr, source, isa);
        return *this;
    }

    Machine& start() { return rig_.start().machine; }
    Machine& m() { return rig_.machine(); }
    Ram& ram() { return rig_.ram(); }
    Subsystems& hook() { return rig_.hook(); }

    NativeResult run(ext::NativeFn fn, std::initializer_list<uint32_t> words) {
        std::vector<ext::Arg> args;
        for (uint32_t w : words) args.push_back(ext::Arg::of(w));
        const ChargeMeter meter(m());
        NativeResult r;
        r.r0 = fn(m(), hook(), args);
        r.charged = meter.charged();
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
    NativeRig rig_;
};

}  // namespace vl::test
