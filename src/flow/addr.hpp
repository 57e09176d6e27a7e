#pragma once
// The game's routine names by guest address, for the one supported build.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vl::flow::addr {

// The routine that starts exactly at `address`, or nothing.
std::optional<std::string_view> name(uint32_t address);

// Every address of the table, ascending.
std::span<const uint32_t> addresses();

}  // namespace vl::flow::addr
