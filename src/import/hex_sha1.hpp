#pragma once
// The text form of a SHA-1 digest used by the manifest, the memory map, the patch and the speaker names.

#include <cstdint>
#include <span>
#include <string>

#include "common/digest.hpp"

namespace vl::extract {

// SHA-1 of the bytes as 40 lower-case hexadecimal digits.
inline std::string hex_sha1(std::span<const uint8_t> data) {
    const Sha1 d = sha1(data);
    return hex_lower(d);
}

}  // namespace vl::extract
