/*
 * Counts, lists and compares the held bytes by joining the flat page's presence bits with the hash
 * map. Equality goes through the sorted listing, since a hash map's own iteration order says
 * nothing about content.
 */
#include "machine/io_bytes.hpp"

#include <algorithm>
#include <bit>

namespace vl {

size_t IoBytes::size() const {
    size_t n = sparse_.size();
    for (uint64_t w : present_) n += size_t(std::popcount(w));
    return n;
}

std::vector<std::pair<uint32_t, uint8_t>> IoBytes::entries() const {
    std::vector<std::pair<uint32_t, uint8_t>> out(sparse_.begin(), sparse_.end());
    for (uint32_t i = 0; i < dense_size; ++i)
        if ((present_[i >> 6] >> (i & 63)) & 1) out.emplace_back(dense_base + i, dense_[i]);
    std::sort(out.begin(), out.end());
    return out;
}

bool IoBytes::operator==(const IoBytes& o) const { return entries() == o.entries(); }

}  // namespace vl
