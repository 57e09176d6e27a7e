#pragma once
// The voice decoder's constant tables: an image of the game's main RAM holding the tables at the
// guest addresses where the game's own decoder reads them, built from the table pack.

#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace vl::siren {

// Guest addresses of the tables the decoder reads.
namespace addr {
inline constexpr uint32_t noise_fill = 0x020FBC3C;      // i16 x 3, 4 bytes apart (categories 5, 6, 7)
inline constexpr uint32_t rotation_tables = 0x02112E60; // u32 pointers, one per rotation stage
inline constexpr uint32_t dither_320 = 0x02112EA0;      // u32 x 10, packed bits
inline constexpr uint32_t dither_640 = 0x02112F18;      // u32 x 20, packed bits
inline constexpr uint32_t core = 0x02113008;            // i16 10 x 10
inline constexpr uint32_t bias_320 = 0x02113210;        // i16 x 320
inline constexpr uint32_t expected_bits = 0x02113C10;   // i16 x 8
inline constexpr uint32_t vector_trees = 0x02113C20;    // u32 pointers x 7
inline constexpr uint32_t centroids = 0x02113D74;       // i16, 32 bytes per category
inline constexpr uint32_t envelope_trees = 0x02115110;  // i16, 92 bytes per region
inline constexpr uint32_t vector_count = 0x02115B20;    // i16 x 8
inline constexpr uint32_t vector_dimension = 0x02115B30;
inline constexpr uint32_t max_bin_inverse = 0x02115B40;
inline constexpr uint32_t max_bin = 0x02115B50;
inline constexpr uint32_t std_dev = 0x02115B60;         // i16, indexed by power index + 24
inline constexpr uint32_t window_320 = 0x02115BE0;
inline constexpr uint32_t window_640 = 0x02115E60;
}  // namespace addr

class Tables {
public:
    static constexpr uint32_t base = 0x02000000;
    // Tables must lie in main RAM; anything past it is a damaged pack, not a reason to allocate.
    static constexpr uint32_t main_ram_end = 0x02400000;

    // Errors: "not an VLTB table pack", "empty pack", "truncated pack", "table outside main RAM".
    static Result<Tables> from_pack(std::span<const uint8_t> pack);

    // Reads at a guest address; anything not wholly inside the image reads as 0.
    int16_t i16(uint32_t address) const {
        const uint32_t off = address - base;
        return bytes::fits(image_.size(), off, 2) ? int16_t(bytes::load16(image_.data() + off)) : int16_t(0);
    }
    uint32_t u32(uint32_t address) const {
        const uint32_t off = address - base;
        return bytes::fits(image_.size(), off, 4) ? bytes::load32(image_.data() + off) : 0;
    }

    std::span<const uint8_t> image() const { return image_; }

private:
    std::vector<uint8_t> image_;
};

}  // namespace vl::siren
