/*
 * Raises broken invariants as exceptions, apart from the returned Error values.
 */
#include "common/error.hpp"

namespace vl {

void broken_invariant(const std::string& text) { throw BrokenInvariant(text); }

}  // namespace vl
