/*
 * Lays out a guest image as one byte vector that starts at a base address. The placing methods
 * reach the vector through reserve(), which grows it with zeros, and return the builder so that
 * calls chain. A later write replaces what an earlier one put at the same address.
 */
#include "support/image_builder.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "common/bytes.hpp"

namespace vl::test {

ImageBuilder::ImageBuilder(uint32_t base, size_t size) : base_(base), image_(size, 0) {}

// The pointer holds only until the next reserve(), since growing may move the vector.
uint8_t* ImageBuilder::reserve(uint32_t addr, size_t n) {
    EXPECT_GE(addr, base_) << "image fixture: address below the base";
    const size_t at = addr - base_;
    if (at + n > image_.size()) image_.resize(at + n, 0);
    return image_.data() + at;
}

ImageBuilder& ImageBuilder::word(uint32_t addr, uint32_t value) {
    bytes::store32(reserve(addr, 4), value);
    return *this;
}

ImageBuilder& ImageBuilder::half(uint32_t addr, uint16_t value) {
    bytes::store16(reserve(addr, 2), value);
    return *this;
}

ImageBuilder& ImageBuilder::bytes(uint32_t addr, std::span<const uint8_t> data) {
    uint8_t* p = reserve(addr, data.size());
    // An empty span may carry a null pointer, which memcpy must not be given.
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    return *this;
}

ImageBuilder& ImageBuilder::fill(uint32_t from, uint32_t to, uint32_t value) {
    if (to <= from) return *this;
    uint8_t* p = reserve(from, to - from);
    for (uint32_t i = 0; i + 4 <= to - from; i += 4) bytes::store32(p + i, value);
    return *this;
}

ImageBuilder& ImageBuilder::code(uint32_t addr, std::string_view source, Isa isa) {
    return bytes(addr, assemble(source, isa));
}

ImageBuilder& ImageBuilder::module_params(uint32_t at, std::span<const Autoload> autoloads, uint32_t bss_start,
                                          uint32_t bss_end) {
    const uint32_t data_start = at + 32;
    uint32_t p = data_start;
    for (const Autoload& a : autoloads) {
        bytes(p, a.bytes);
        p += uint32_t(a.bytes.size());
    }
    // The list is word aligned: with at = 0x100 the data starts at 0x120, a 5-byte block ends at
    // 0x125 and the list starts at 0x128.
    p = (p + 3) & ~3u;
    const uint32_t list_start = p;
    for (const Autoload& a : autoloads) {
        word(p, a.dest);
        word(p + 4, uint32_t(a.bytes.size()));
        word(p + 8, a.bss);
        p += 12;
    }
    // Filled in last, because the bounds of the list depend on the sizes of the blocks before it.
    word(at, list_start);
    word(at + 4, p);
    word(at + 8, data_start);
    word(at + 12, bss_start);
    word(at + 16, bss_end);
    word(at + 20, 0);
    word(at + 24, 0);
    word(at + 28, 0xDEC00621);
    return *this;
}

}  // namespace vl::test
