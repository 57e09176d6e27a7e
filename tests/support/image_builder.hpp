#pragma once
// Builds a static ARM9 image: literal words, byte blocks and assembled code stubs placed at guest addresses,
// and a module-parameter block with autoloads and a BSS range.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/asm.hpp"

namespace vl::test {

struct Autoload {
    uint32_t dest = 0;
    std::vector<uint8_t> bytes;
    uint32_t bss = 0;  // zero bytes after the block
};

class ImageBuilder {
public:
    // An image loaded at `base`, `size` zero bytes to start with; it grows when something is placed beyond.
    explicit ImageBuilder(uint32_t base, size_t size = 0);

    ImageBuilder& word(uint32_t addr, uint32_t value);
    ImageBuilder& half(uint32_t addr, uint16_t value);
    ImageBuilder& bytes(uint32_t addr, std::span<const uint8_t> data);
    // The word `value` at every word address of [from, to).
    ImageBuilder& fill(uint32_t from, uint32_t to, uint32_t value);
    // Assembles `source` (position-independent, or with ".org" relative to addr) and places it at addr.
    ImageBuilder& code(uint32_t addr, std::string_view source, Isa isa = Isa::Arm);
    // The module-parameter block at `at` (28 bytes, then the magic word), followed by the autoload data
    // blocks in order and then the autoload list; static BSS is [bss_start, bss_end).
    ImageBuilder& module_params(uint32_t at, std::span<const Autoload> autoloads, uint32_t bss_start,
                                uint32_t bss_end);

    uint32_t base() const { return base_; }
    uint32_t end() const { return base_ + uint32_t(image_.size()); }
    const std::vector<uint8_t>& image() const { return image_; }

private:
    uint8_t* reserve(uint32_t addr, size_t n);
    uint32_t base_;
    std::vector<uint8_t> image_;
};

}  // namespace vl::test
