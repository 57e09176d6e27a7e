#pragma once
// The import's one error type and its three kinds, and the header word reader of the import.
//
// Io carries the failing file-system operation's own text; NotThisGame and Damaged carry a detail shown
// inside a fixed sentence.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"

namespace vl::extract {

using Error = vl::Error;

// "this is not a Velmora+ ROM ({detail})"
std::unexpected<Error> not_this_game(std::string_view detail);
// "the ROM looks damaged ({detail})"
std::unexpected<Error> damaged(std::string_view detail);

// The little-endian u32 at `offset`. Callers read only where they know the four bytes lie inside;
// a read past the end is a broken invariant.
uint32_t u32le(std::span<const uint8_t> data, uint64_t offset);

}  // namespace vl::extract
