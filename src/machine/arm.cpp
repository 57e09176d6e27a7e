/*
 * Formats a fault as one line of text, its kind deciding which fields appear.
 */
#include "machine/arm.hpp"

#include <fmt/format.h>

namespace vl::arm {

std::string Fault::text() const {
    switch (kind) {
        case Kind::MemoryAccess:
            return fmt::format("memory access at {:#x} outside the memory map (pc {:#x})", address, pc);
        case Kind::Unhandled:
            return fmt::format("unhandled {} instruction {:#x} at {:#x}", thumb ? "Thumb" : "ARM", instruction, pc);
        case Kind::BudgetExhausted: return fmt::format("instruction budget exhausted (pc {:#x})", pc);
    }
    // Reached only if kind holds no named enumerator; without a default case, compilers can warn
    // when a new kind is left out.
    return {};
}

}  // namespace vl::arm
