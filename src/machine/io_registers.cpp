#include "machine/ram.hpp"

namespace vl {

std::optional<uint32_t> Ram::computed_read(uint32_t, uint32_t) const { return std::nullopt; }

bool Ram::routed_write(uint32_t addr, uint32_t value, uint32_t size) {
    if (size != 4) return false;
    if (addr >= 0x04000400 && addr <= 0x0400043F) {
        gx.fifo(value);
        return true;
    }
    if (addr >= 0x04000440 && addr <= 0x040005FF) {
        gx.port(addr >> 2, value);
        return true;
    }
    return false;
}

void Ram::write_effects(uint32_t, uint32_t) {}

}  // namespace vl
