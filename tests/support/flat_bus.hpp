#pragma once
// A bus for the ARM core over plain memory: 4 MiB of main RAM at 0x02000000 and a byte map for the rest,
// with trap marks and an interrupt line. Stores of words below 0x01000000 are refused as on the machine.

#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vl::test {

class FlatBus {
public:
    static constexpr uint32_t main_base = 0x02000000u;
    static constexpr uint32_t main_size = 0x400000u;

    FlatBus() : main_(main_size, 0), trap_bits_(main_size / 128, 0) {}

    uint32_t r32(uint32_t a) {
        if (a - main_base <= main_size - 4) {
            uint32_t v;
            std::memcpy(&v, &main_[a - main_base], 4);
            return v;
        }
        return r8(a) | r8(a + 1) << 8 | r8(a + 2) << 16 | r8(a + 3) << 24;
    }
    bool w32(uint32_t a, uint32_t v) {
        if (a - main_base <= main_size - 4) {
            std::memcpy(&main_[a - main_base], &v, 4);
            return true;
        }
        if (a < 0x01000000u) return false;
        for (int i = 0; i < 4; ++i) w8(a + i, v >> (8 * i));
        return true;
    }
    uint32_t r8(uint32_t a) {
        if (a - main_base < main_size) return main_[a - main_base];
        const auto it = other_.find(a);
        return it == other_.end() ? 0 : it->second;
    }
    uint32_t r16(uint32_t a) { return r8(a) | r8(a + 1) << 8; }
    uint32_t fetch16(uint32_t a) { return r16(a); }
    void w8(uint32_t a, uint32_t v) {
        if (a - main_base < main_size) main_[a - main_base] = uint8_t(v);
        else other_[a] = uint8_t(v);
    }
    void w16(uint32_t a, uint32_t v) {
        w8(a, v);
        w8(a + 1, v >> 8);
    }
    bool trapped(uint32_t a) {
        if (a - main_base < main_size) {
            const uint32_t off = a - main_base;
            return (trap_bits_[off >> 7] >> ((a >> 1) & 63)) & 1;
        }
        return trap_set_.contains(a);
    }
    bool irq_pending() { return irq; }

    void set_trap(uint32_t a) {
        if (a - main_base < main_size) trap_bits_[(a - main_base) >> 7] |= uint64_t(1) << ((a >> 1) & 63);
        else trap_set_.insert(a & ~1u);
    }
    void load(uint32_t a, std::span<const uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) w8(a + uint32_t(i), bytes[i]);
    }

    bool irq = false;

private:
    std::vector<uint8_t> main_;
    std::vector<uint64_t> trap_bits_;
    std::unordered_map<uint32_t, uint8_t> other_;
    std::unordered_set<uint32_t> trap_set_;
};

}  // namespace vl::test
