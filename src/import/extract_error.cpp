/*
 * Builds the import's NotThisGame and Damaged errors and reads bounds-checked little-endian words.
 */
#include "import/extract_error.hpp"

#include <fmt/format.h>

#include "common/bytes.hpp"

namespace vl::extract {

std::unexpected<Error> not_this_game(std::string_view detail) {
    return fail(fmt::format("this is not a Velmora+ ROM ({})", detail), Error::Kind::NotThisGame);
}

std::unexpected<Error> damaged(std::string_view detail) {
    return fail(fmt::format("the ROM looks damaged ({})", detail), Error::Kind::Damaged);
}

uint32_t u32le(std::span<const uint8_t> data, uint64_t offset) {
    // Subtracting avoids the overflow that offset + 4 could have; with 10 bytes, offset 6 passes
    // and 7 does not.
    if (offset > data.size() || data.size() - offset < 4) {
        broken_invariant(fmt::format("u32le past the end at {:#x}", offset));
    }
    return bytes::load32(data.data() + offset);
}

}  // namespace vl::extract
