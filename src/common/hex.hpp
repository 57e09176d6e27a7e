#pragma once
// Hexadecimal numbers typed by a developer: diagnostic switches and the profiler's labels file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vl::hex {

// An optional "+", then one or more digits 0-9, a-f, A-F, at most 0xFFFFFFFF; nothing else.
std::optional<uint32_t> parse_u32(std::string_view s);

// The same after every leading "0x" is removed (repeatedly): the form of the VL_ address switches.
std::optional<uint32_t> parse_address(std::string_view s);

}  // namespace vl::hex
