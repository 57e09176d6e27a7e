#pragma once
// SHA-1 and FNV-1a 64 digests.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vl {

using Sha1 = std::array<uint8_t, 20>;

Sha1 sha1(std::span<const uint8_t> data);

// Each byte as two lower-case hexadecimal digits, in byte order.
std::string hex_lower(std::span<const uint8_t> data);

constexpr uint64_t fnv1a64_basis = 0xcbf29ce484222325ull;
constexpr uint64_t fnv1a64_prime = 0x100000001b3ull;

constexpr uint64_t fnv1a64(std::span<const uint8_t> data, uint64_t h = fnv1a64_basis) {
    for (uint8_t b : data) {
        h ^= b;
        h *= fnv1a64_prime;
    }
    return h;
}

// A 64-bit key as 16 lower-case hexadecimal digits.
std::string hex16(uint64_t key);

}  // namespace vl
