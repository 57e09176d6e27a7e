#pragma once
// The byte store of every guest address outside the memory regions, the IO registers among them.
// The IO page 0x04000000-0x04001FFF (both 2D engines' registers, read per line by the renderer) is a flat
// array with presence bits; every other address lives in a hash map. A byte never written reads as 0,
// but "never written" and "written 0" stay apart because memory comparisons count presence.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vl {

class IoBytes {
public:
    static constexpr uint32_t dense_base = 0x04000000;
    static constexpr uint32_t dense_size = 0x2000;

    uint8_t get(uint32_t addr) const {
        const uint32_t i = addr - dense_base;
        if (i < dense_size) return dense_[i];
        const auto it = sparse_.find(addr);
        return it == sparse_.end() ? 0 : it->second;
    }

    void set(uint32_t addr, uint8_t v) {
        const uint32_t i = addr - dense_base;
        if (i < dense_size) {
            dense_[i] = v;
            present_[i >> 6] |= uint64_t(1) << (i & 63);
        } else {
            sparse_[addr] = v;
        }
    }

    bool contains(uint32_t addr) const {
        const uint32_t i = addr - dense_base;
        if (i < dense_size) return (present_[i >> 6] >> (i & 63)) & 1;
        return sparse_.contains(addr);
    }

    // Number of addresses held.
    size_t size() const;
    // Every (address, byte) held, in increasing address order.
    std::vector<std::pair<uint32_t, uint8_t>> entries() const;

    bool operator==(const IoBytes& o) const;

private:
    std::array<uint8_t, dense_size> dense_{};
    std::array<uint64_t, dense_size / 64> present_{};
    std::unordered_map<uint32_t, uint8_t> sparse_;
};

}  // namespace vl
