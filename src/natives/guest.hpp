#pragma once
// What the native ports share: their arguments, calls back into game code with plain words, and the direct
// view of main RAM that block operations take when a whole guest range lies inside it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "machine/ram.hpp"
#include "machine/sdk.hpp"

namespace vl::natives {

using Args = std::span<ext::Arg>;
using sdk::arg;

// Calls a game address through the dispatch point with up to eight plain words; returns r0.
inline uint32_t call(Machine& m, Subsystems& hook, uint32_t address, std::initializer_list<uint32_t> words) {
    std::array<ext::Arg, 8> args;
    const size_t n = std::min<size_t>(words.size(), args.size());
    std::transform(words.begin(), words.begin() + n, args.begin(), [](uint32_t w) { return ext::Arg::of(w); });
    return ext::call(m, hook, address, std::span(args).first(n));
}

// Main RAM at 0x02000000-0x023FFFFF as host bytes. A range is inside only when all of it is (no 32-bit
// wrap, no byte past the end); the mirrors and the DTCM window are never inside, so they keep the map's path.
class MainRam {
public:
    explicit MainRam(Ram& ram) : ram_(ram), p_(ram.main.size() == ram::main_size ? ram.main.data() : nullptr) {}

    bool inside(uint32_t addr, uint64_t len) const {
        return p_ != nullptr && uint64_t(addr - ram::main_base) + len <= ram::main_size;
    }
    uint8_t* at(uint32_t addr) const { return p_ + (addr - ram::main_base); }

    // One byte, read or stored directly inside main RAM and through the memory map elsewhere.
    uint8_t u8(uint32_t addr) const {
        const uint32_t off = addr - ram::main_base;
        return p_ != nullptr && off < ram::main_size ? p_[off] : ram_.u8(addr);
    }
    void set_u8(uint32_t addr, uint8_t v) const {
        const uint32_t off = addr - ram::main_base;
        if (p_ != nullptr && off < ram::main_size) p_[off] = v;
        else ram_.set_u8(addr, v);
    }

private:
    Ram& ram_;
    uint8_t* p_;
};

}  // namespace vl::natives
