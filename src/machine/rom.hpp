#pragma once
// The game's ARM9 program as the first-run import left it: the static image with its load address and the
// overlay images with what loading them needs. Read once at start-up and never changed afterwards.

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "common/error.hpp"

namespace vl {

struct OverlayImage {
    uint32_t base = 0;
    std::vector<uint8_t> bytes;
};

// Each value is 0 when the memory map does not give it.
struct OverlayFacts {
    uint32_t bss = 0;
    uint32_t sinit_start = 0;
    uint32_t sinit_end = 0;
};

class Rom {
public:
    // Reads engine/memory_map.json, engine/static.bin and the overlay images under `root`
    // (the game folder's content folder).
    static Result<Rom> open(const std::filesystem::path& root);

    // The little-endian word of the static image at guest address `addr`; outside the image this is a
    // broken invariant: every address read this way is a fixed address of the one supported build.
    uint32_t word(uint32_t addr) const {
        const uint64_t i = uint32_t(addr - static_base);
        if (i + 4 > static_image.size()) outside(addr);
        const uint8_t* p = static_image.data() + i;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }

    std::vector<uint8_t> static_image;
    std::filesystem::path root;
    std::map<uint32_t, OverlayImage> overlays;
    std::map<uint32_t, OverlayFacts> overlay_facts;
    uint32_t static_base = 0;

private:
    [[noreturn]] static void outside(uint32_t addr);
};

}  // namespace vl
