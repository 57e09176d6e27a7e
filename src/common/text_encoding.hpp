#pragma once
// Byte texts from game data turned into UTF-8.

#include <cstdint>
#include <span>
#include <string>

namespace vl {

// Each byte is the character of that code (Latin-1); 0x80 and above become two UTF-8 bytes.
std::string latin1_to_utf8(std::span<const uint8_t> bytes);

// The bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

}  // namespace vl
