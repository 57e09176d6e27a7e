#pragma once
// Byte texts from game data turned into UTF-8.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vl {

// Each byte is the character of that code (Latin-1); 0x80 and above become two UTF-8 bytes.
std::string latin1_to_utf8(std::span<const uint8_t> bytes);

// The bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

// The number of characters (code points) of the text read as UTF-8, each maximal invalid sequence counting
// as one, as utf8_lossy shows it.
size_t utf8_length(std::string_view text);

}  // namespace vl
