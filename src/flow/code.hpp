#pragma once
// Readers of the game's ARM code in the static image: the words of a routine, the targets of a switch's jump
// table, and the first literal a routine loads. The flows find some of their constants this way.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/error.hpp"

namespace vl {
class Rom;
}

namespace vl::flow::code {

// The word (or halfword) of the static image at a guest address; outside the image an error
// "address {:#x} outside the static image".
Result<uint32_t> word(const Rom& rom, uint32_t addr);
Result<uint32_t> half(const Rom& rom, uint32_t addr);

// The jump table of the switch in the routine at `addr`: a CMP Rn with an immediate, later an
// ADDLS PC, PC, Rm, LSL #2, then one B per case after the default's. An entry that is not a branch is
// absent. Errors: "no jump table in {:#x}", "jump table at {:#x} without a bound", or a word outside the image.
Result<std::vector<std::optional<uint32_t>>> jump_table(const Rom& rom, uint32_t addr);

// The word loaded by the first PC-relative LDR among the eight instructions at `addr`, or nothing.
Result<std::optional<uint32_t>> first_literal(const Rom& rom, uint32_t addr);

}  // namespace vl::flow::code
