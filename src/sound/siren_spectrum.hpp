#pragma once
// From a frame's bit stream to its MLT coefficients: the bit reader, the region-power envelope,
// the magnitude shift, categorization with its balances, vector decoding with noise fill, the
// random words and the bit-stream error tests.
//
// Bit budgets are 16-bit values like the rest of the decoder's arithmetic.

#include <array>
#include <cstdint>
#include <span>

#include "sound/siren_tables.hpp"

namespace vl::siren {

inline constexpr int max_regions = 28;
inline constexpr int region_size = 20;
inline constexpr int max_frame = 640;
inline constexpr int num_categories = 8;

// What depends on the frame length.
struct Layout {
    int frame_length;   // 320 or 640
    int regions;        // 14 or 28
    int control_bits;   // 4 or 5
    int possibilities;  // 16 or 32

    int coded() const { return regions * region_size; }
    static Layout for_frame(int frame_length);  // 320 gives the short layout, anything else 640
};

// Words are read in order, each from bit 15 down; bits past the supplied words read as 0.
class BitReader {
public:
    explicit BitReader(std::span<const uint16_t> words) : words_(words) {}
    int next() {
        const int bit = (word(pos_ >> 4) >> (15 - (pos_ & 15))) & 1;
        ++pos_;
        return bit;
    }
    // Reads n bits (0 to 16), the first one most significant.
    uint32_t take(int n) {
        if (n <= 0) return 0;
        const uint32_t window = ((word(pos_ >> 4) << 16) | word((pos_ >> 4) + 1)) << (pos_ & 15);
        pos_ += size_t(n);
        return window >> (32 - n);
    }

private:
    uint32_t word(size_t i) const { return i < words_.size() ? words_[i] : 0; }

    std::span<const uint16_t> words_;
    size_t pos_ = 0;
};

using RegionValues = std::array<int16_t, max_regions>;

// Walks a code tree at guest address `tree` (nodes of two i16: the entry for bit 0, then bit 1):
// a positive entry is the next node, an entry <= 0 ends the walk with its negation. Every step
// reads one bit and takes one unit of the budget. With `budget_limited`, a bit due with no budget
// left ends the walk with `ran_out` set instead.
//
// A tree has at most 32768 nodes (entries are i16), so a longer walk can only be going round a
// loop in damaged tables: it ends there with the value 0.
inline constexpr int max_tree_steps = 32768;
struct TreeWalk {
    bool ran_out;
    int16_t value;
};
TreeWalk walk_tree(const Tables& t, uint32_t tree, BitReader& bits, int16_t& budget, bool budget_limited);

// Region powers: region 0 from 5 bits, the others by their differential trees. Takes the budget.
void decode_envelope(const Tables& t, BitReader& bits, int16_t& budget, int regions, RegionValues& index);

// The magnitude shift of the frame (9 down to -1) and each region's standard deviation.
int16_t magnitude_shift(const Tables& t, const RegionValues& index, int regions, RegionValues& std_dev);

struct Categorization {
    RegionValues category{};
    // Regions in the order the final adjustment takes them; damaged frames may leave it short.
    std::array<int16_t, 32> balance{};
    int balance_count = 0;
};

// Categories and balances for the bits the frame has left after its control value.
Categorization categorize(const Tables& t, int16_t budget, const Layout& layout, const RegionValues& index);

// Raises the categories of the first `control` regions of the balance list by one.
void adjust_categories(Categorization& c, int control);

// The noise generator: four seeds, all 1 for a new decoder.
struct Random {
    std::array<int32_t, 4> seed{1, 1, 1, 1};
    int16_t next();
};

// Fills the first layout.coded() coefficients region by region. A region whose bits run out, and
// every later region, becomes category 7 in `category`.
void decode_vectors(const Tables& t, BitReader& bits, int16_t& budget, const Layout& layout,
                    const RegionValues& std_dev, RegionValues& category, Random& random,
                    std::span<int16_t> coefs);

// Error bits of a decoded frame: 1 trailing bits that are not all 1, 2 bits overspent with a
// control value below the last, 4 a region power outside -15..24. Reads the remaining bits.
int frame_errors(BitReader& bits, int16_t budget, int control, const Layout& layout, const RegionValues& index);

}  // namespace vl::siren
