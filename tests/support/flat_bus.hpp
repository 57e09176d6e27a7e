#pragma once
// A bus for the ARM core over plain memory: 4 MiB of main RAM at 0x02000000 and a byte map for the rest,
// with trap marks and an interrupt line. Stores of words below 0x01000000 are refused as on the machine.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vl::test {

class FlatBus {
public:
    static constexpr uint32_t main_base = 0x02000000u;
    static constexpr uint32_t main_size = 0x400000u;

    // Copies are views of the same memory, as the core expects of a bus.
    FlatBus() : s_(std::make_shared<State>()) {}

    uint32_t r32(uint32_t a) {
        if (a - main_base <= main_size - 4) {
            uint32_t v;
            std::memcpy(&v, &s_->main[a - main_base], 4);
            return v;
        }
        return r8(a) | r8(a + 1) << 8 | r8(a + 2) << 16 | r8(a + 3) << 24;
    }
    bool w32(uint32_t a, uint32_t v) {
        if (a - main_base <= main_size - 4) {
            std::memcpy(&s_->main[a - main_base], &v, 4);
            return true;
        }
        if (a < 0x01000000u) return false;
        for (int i = 0; i < 4; ++i) w8(a + i, v >> (8 * i));
        return true;
    }
    uint32_t r8(uint32_t a) {
        if (a - main_base < main_size) return s_->main[a - main_base];
        const auto it = s_->other.find(a);
        return it == s_->other.end() ? 0 : it->second;
    }
    uint32_t r16(uint32_t a) { return r8(a) | r8(a + 1) << 8; }
    uint32_t fetch16(uint32_t a) { return r16(a); }
    void w8(uint32_t a, uint32_t v) {
        if (a - main_base < main_size) s_->main[a - main_base] = uint8_t(v);
        else s_->other[a] = uint8_t(v);
    }
    void w16(uint32_t a, uint32_t v) {
        w8(a, v);
        w8(a + 1, v >> 8);
    }
    bool trapped(uint32_t a) {
        if (a - main_base < main_size) {
            const uint32_t off = a - main_base;
            return (s_->trap_bits[off >> 7] >> ((a >> 1) & 63)) & 1;
        }
        return s_->trap_set.contains(a);
    }
    bool irq_pending() { return s_->irq; }
    void set_irq(bool on) { s_->irq = on; }

    void set_trap(uint32_t a) {
        if (a - main_base < main_size) s_->trap_bits[(a - main_base) >> 7] |= uint64_t(1) << ((a >> 1) & 63);
        else s_->trap_set.insert(a & ~1u);
    }
    void load(uint32_t a, std::span<const uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) w8(a + uint32_t(i), bytes[i]);
    }

private:
    struct State {
        std::vector<uint8_t> main = std::vector<uint8_t>(main_size, 0);
        std::vector<uint64_t> trap_bits = std::vector<uint64_t>(main_size / 128, 0);
        std::unordered_map<uint32_t, uint8_t> other;
        std::unordered_set<uint32_t> trap_set;
        bool irq = false;
    };
    std::shared_ptr<State> s_;
};

}  // namespace vl::test
