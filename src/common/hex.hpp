#pragma once
// Hexadecimal numbers typed by a developer or a player: diagnostic switches, the profiler's labels file and
// the content keys in the names of mods.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vl::hex {

// An optional "+", then one or more digits 0-9, a-f, A-F, at most 2^64 - 1; nothing else.
std::optional<uint64_t> parse_u64(std::string_view s);

// The same, at most 0xFFFFFFFF.
std::optional<uint32_t> parse_u32(std::string_view s);

// The same after every leading "0x" is removed (repeatedly): the form of the VL_ address switches.
std::optional<uint32_t> parse_address(std::string_view s);

}  // namespace vl::hex
