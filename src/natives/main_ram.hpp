#pragma once
// The direct view of main RAM that the block natives take when a whole guest range lies inside it.

#include <cstdint>

#include "machine/ram.hpp"

namespace vl::natives {

// Main RAM at 0x02000000-0x023FFFFF as host bytes. A range is inside only when all of it is (no 32-bit
// wrap, no byte past the end); the mirrors and the DTCM window are never inside, so they keep the map's path.
class MainRam {
public:
    explicit MainRam(Ram& ram) : ram_(ram), p_(ram.main.size() == ram::main_size ? ram.main.data() : nullptr) {}

    bool inside(uint32_t addr, uint64_t len) const {
        return p_ != nullptr && uint64_t(addr - ram::main_base) + len <= ram::main_size;
    }
    const uint8_t* at(uint32_t addr) const { return p_ + (addr - ram::main_base); }
    // The host bytes of a range inside that the caller is about to write; code decoded there is dropped.
    uint8_t* write_at(uint32_t addr, uint64_t len) const {
        ram_.code_pages.main_written(addr - ram::main_base, uint32_t(len));
        return p_ + (addr - ram::main_base);
    }

    // One byte, read or stored directly inside main RAM and through the memory map elsewhere.
    uint8_t u8(uint32_t addr) const {
        const uint32_t off = addr - ram::main_base;
        return p_ != nullptr && off < ram::main_size ? p_[off] : ram_.u8(addr);
    }
    void set_u8(uint32_t addr, uint8_t v) const {
        const uint32_t off = addr - ram::main_base;
        if (p_ != nullptr && off < ram::main_size) {
            p_[off] = v;
            ram_.code_pages.main_written(off, 1);
        } else {
            ram_.set_u8(addr, v);
        }
    }

private:
    Ram& ram_;
    uint8_t* p_;
};

}  // namespace vl::natives
