#pragma once
// Little-endian readers and writers of byte slices.
//
// The checked readers (u8at, u16at, u32at) give "read past end at {:#x}" when the value does not fit;
// the unchecked ones (load16/32, store16/32) are for callers that have already bounded the position.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace vl::bytes {

using Bytes = std::span<const uint8_t>;

Result<uint8_t> u8at(Bytes data, size_t pos);
Result<uint16_t> u16at(Bytes data, size_t pos);
Result<uint32_t> u32at(Bytes data, size_t pos);

// True when `width` bytes at `pos` lie inside a slice of `size` bytes (no overflow).
constexpr bool fits(size_t size, size_t pos, size_t width) { return pos <= size && width <= size - pos; }

inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Appends little-endian values to a growing byte vector (used by writers and fixture builders).
inline void put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace vl::bytes
