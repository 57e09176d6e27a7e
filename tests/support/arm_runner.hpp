#pragma once
// Runs assembled ARM or Thumb snippets on the core over a FlatBus: the code is placed at 0x02000000 and
// the stretch ends at a trap right behind it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "machine/arm.hpp"
#include "support/asm.hpp"
#include "support/flat_bus.hpp"

namespace vl::test {

// Flags written as letters, upper case for set: "nZCv".
inline void set_flags(arm::Core& c, std::string_view f) {
    for (char ch : f) {
        const bool on = ch >= 'A' && ch <= 'Z';
        switch (ch | 0x20) {
            case 'n': c.n = on; break;
            case 'z': c.z = on; break;
            case 'c': c.c = on; break;
            case 'v': c.v = on; break;
        }
    }
}
inline std::string flags_of(const arm::Core& c) {
    return std::string{c.n ? 'N' : 'n', c.z ? 'Z' : 'z', c.c ? 'C' : 'c', c.v ? 'V' : 'v'};
}

struct ArmRunner {
    static constexpr uint32_t base = 0x02000000u;
    std::unique_ptr<FlatBus> bus = std::make_unique<FlatBus>();
    arm::Core core;
    uint64_t count = 0;
    uint32_t end = 0;

    // Assembles and loads `source`; the end of the code is trapped.
    void load(std::string_view source, Isa isa = Isa::Arm) {
        const auto bytes = assemble(source, isa);
        bus->load(base, bytes);
        end = base + uint32_t(bytes.size());
        bus->set_trap(end);
        core.r[15] = base;
        core.t = isa == Isa::Thumb;
        core.r[14] = arm::return_sentinel;
        core.control = 0x1F;
    }
    arm::Stop run(uint64_t limit = 100000) { return arm::run(core, *bus, count, limit); }
};

}  // namespace vl::test
