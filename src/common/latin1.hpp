#pragma once
// Text from file bytes where each byte is the character of the same code (ISO 8859-1).
//
// The game's tags and names are such bytes; we keep text as UTF-8 everywhere else (JSON, file names),
// so a byte 0xE9 becomes the two bytes of U+00E9.

#include <cstdint>
#include <span>
#include <string>

namespace vl {

std::string latin1_to_utf8(std::span<const uint8_t> bytes);

}  // namespace vl
