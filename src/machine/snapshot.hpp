#pragma once
// Saved copies of the guest-visible memory, put back and compared region by region. The native check runs a
// game routine and its port from the same memory and lists where the two left it different.

#include <cstdint>
#include <string_view>
#include <vector>

#include "gfx/gx.hpp"
#include "gfx/vram.hpp"
#include "machine/io_bytes.hpp"

namespace vl {

// Independent copies of a Ram's regions; nothing is shared with the Ram it came from. The cartridge bus,
// the trap marks, the crt0 entry and the timer and FIFO flags are not part of it.
struct RamSnapshot {
    std::vector<uint8_t> main;
    std::vector<uint8_t> dtcm;
    std::vector<uint8_t> itcm;
    std::vector<uint8_t> pal;
    std::vector<uint8_t> oam;
    Vram vram;
    IoBytes io;
    Gx gx;
    uint32_t irq_request = 0;
};

// One region that differs: `main`, `dtcm`, `itcm`, `pal`, `oam` and `io` give the lowest differing address,
// `vram` the bank index (0 for bank A); `count` is how many bytes differ.
struct RamDifference {
    std::string_view region;
    uint32_t number = 0;
    uint64_t count = 0;
    bool operator==(const RamDifference&) const = default;
};

}  // namespace vl
