#include "sound/siren_spectrum.hpp"

#include <algorithm>

#include "common/saturating.hpp"

namespace vl::siren {

using namespace vl::sat;

namespace {

constexpr int16_t power_bias = 24;        // region powers index the std-dev table from -24
constexpr int16_t region0_adjust = 7;     // region 0's 5-bit value is offset by this
constexpr int16_t differential_min = 12;  // tree values 0..23 stand for differences -12..11

// A guest address `count` i16 entries after `table`, wrapping as the guest's own arithmetic would.
constexpr uint32_t at16(uint32_t table, int32_t count) { return table + uint32_t(count) * 2u; }

using CategoryBits = std::array<int16_t, num_categories>;

CategoryBits expected_bits(const Tables& t) {
    CategoryBits bits;
    for (int16_t c = 0; c < num_categories; ++c) bits[size_t(c)] = t.i16(at16(addr::expected_bits, c));
    return bits;
}

int16_t category_for(int16_t offset, int16_t index) {
    const int16_t j = shr16(sub16(offset, index), 1);
    return std::clamp<int16_t>(j, 0, num_categories - 1);
}

// The uniform offset: the largest of -32..31 whose categories still spend at least budget - 32 bits.
int16_t find_offset(const CategoryBits& expected, int16_t budget, int regions, const RegionValues& index) {
    int16_t answer = -32;
    for (int16_t delta = 32; delta > 0; delta >>= 1) {
        const int16_t test = add16(answer, delta);
        int16_t bits = 0;
        for (int r = 0; r < regions; ++r) bits = add16(bits, expected[size_t(category_for(test, index[r]))]);
        if (sub16(bits, sub16(budget, 32)) >= 0) answer = test;
    }
    return answer;
}

void fill_noise(int16_t* coefs, int16_t level, Random& random, bool only_zero) {
    const int16_t neg = neg16(level);
    for (int half = 0; half < region_size; half += 10) {
        int16_t word = random.next();
        for (int j = half; j < half + 10; ++j) {
            // Written without branches: which coefficients are zero is as good as random.
            const bool fill = !only_zero || coefs[j] == 0;
            coefs[j] = fill ? ((word & 1) ? level : neg) : coefs[j];
            word = int16_t(word >> int(fill));
        }
    }
}

}  // namespace

Layout Layout::for_frame(int frame_length) {
    if (frame_length == 320) return {320, 14, 4, 16};
    return {640, 28, 5, 32};
}

TreeWalk walk_tree(const Tables& t, uint32_t tree, BitReader& bits, int16_t& budget, bool budget_limited) {
    int16_t node = 0;
    for (int step = 0; step < max_tree_steps; ++step) {
        if (budget_limited && budget <= 0) return {true, 0};
        const int bit = bits.next();
        node = t.i16(tree + uint32_t(node) * 4u + uint32_t(bit) * 2u);
        budget = sub16(budget, 1);
        if (node <= 0) return {false, neg16(node)};
    }
    return {false, 0};
}

void decode_envelope(const Tables& t, BitReader& bits, int16_t& budget, int regions, RegionValues& index) {
    index[0] = sub16(int16_t(bits.take(5)), region0_adjust);
    budget = sub16(budget, 5);
    for (int r = 1; r < regions; ++r) {
        const uint32_t tree = addr::envelope_trees + uint32_t(r) * 92u;
        const int16_t value = walk_tree(t, tree, bits, budget, false).value;
        index[r] = add16(index[r - 1], sub16(value, differential_min));
    }
}

int16_t magnitude_shift(const Tables& t, const RegionValues& index, int regions, RegionValues& std_dev) {
    int32_t sum = 0;
    int16_t top = 0;
    for (int r = 0; r < regions; ++r) {
        const int16_t i = add16(index[r], power_bias);
        sum = add32(sum, t.i16(at16(addr::std_dev, i)));
        top = std::max(top, i);
    }
    int16_t shift = 9;
    while (shift >= 0 && (sum >= 8 || top > 28)) {
        --shift;
        sum >>= 1;
        top = sub16(top, 2);
    }
    const int16_t first = int16_t(power_bias + 2 * shift);
    for (int r = 0; r < regions; ++r) std_dev[r] = t.i16(at16(addr::std_dev, add16(index[r], first)));
    return shift;
}

Categorization categorize(const Tables& t, int16_t budget, const Layout& layout, const RegionValues& index) {
    const int regions = layout.regions;
    const int16_t frame = int16_t(layout.frame_length);
    // Higher rates spend more bits per region on average; pretend there are fewer.
    if (sub16(budget, frame) > 0) {
        const int16_t over = int16_t(int32_t(sub16(budget, frame)) * 5);  // low 16 bits kept
        budget = add16(shr16(over, 3), frame);
    }
    const CategoryBits expected = expected_bits(t);
    const auto cost = [&](int16_t category) { return expected[size_t(category)]; };
    const int16_t offset = find_offset(expected, budget, regions, index);

    Categorization c;
    RegionValues low{};
    int16_t high_total = 0;
    for (int r = 0; r < regions; ++r) {
        c.category[r] = low[r] = category_for(offset, index[r]);
        high_total = add16(high_total, cost(c.category[r]));
    }
    int16_t low_total = high_total;

    // How far each region's category sits from where the offset puts it: base - 2 x category.
    RegionValues base{};
    for (int r = 0; r < regions; ++r) base[r] = sub16(offset, index[r]);
    constexpr int32_t none_low = INT32_MAX, none_high = INT32_MIN;

    // The list grows at both ends: high-rate steps in front, low-rate steps at the back.
    std::array<int16_t, 64> list{};
    int front = 32, back = 32;
    const int16_t twice_budget = shl16(budget, 1);
    for (int step = 0; step < layout.possibilities - 1; ++step) {
        if (sub16(add16(high_total, low_total), twice_budget) <= 0) {
            // The smallest distance among categories above 0, the lowest region on ties: as one
            // key, distance x 32 + region, so that the search needs no branches.
            int32_t best_key = none_low;
            for (int r = 0; r < regions; ++r) {
                const int32_t key = int32_t(sub16(base[r], int16_t(2 * c.category[r]))) * 32 + r;
                best_key = std::min(best_key, c.category[r] > 0 ? key : none_low);
            }
            if (best_key == none_low) continue;
            const int best = int(best_key & 31);
            high_total = sub16(high_total, cost(c.category[best]));
            --c.category[best];
            high_total = add16(high_total, cost(c.category[best]));
            list[--front] = int16_t(best);
        } else {
            // The largest distance among categories below 7, the highest region on ties.
            int32_t best_key = none_high;
            for (int r = 0; r < regions; ++r) {
                const int32_t key = int32_t(sub16(base[r], int16_t(2 * low[r]))) * 32 + r;
                best_key = std::max(best_key, low[r] < num_categories - 1 ? key : none_high);
            }
            if (best_key == none_high) continue;
            const int best = int(best_key & 31);
            low_total = sub16(low_total, cost(low[best]));
            ++low[best];
            low_total = add16(low_total, cost(low[best]));
            list[back++] = int16_t(best);
        }
    }
    c.balance_count = back - front;
    std::copy(list.begin() + front, list.begin() + back, c.balance.begin());
    return c;
}

void adjust_categories(Categorization& c, int control) {
    // A region lowered in the high-rate set comes back up; one raised in the low-rate set could
    // go no further than 7 there, so no category passes 7.
    const int n = std::min(control, c.balance_count);
    for (int i = 0; i < n; ++i) ++c.category[c.balance[i]];
}

int16_t Random::next() {
    int16_t word = int16_t(add32(seed[0], seed[3]));  // low 16 bits
    if (word & 0x8000) word = add16(word, 1);
    seed[3] = seed[2];
    seed[2] = seed[1];
    seed[1] = seed[0];
    seed[0] = word;
    return word;
}

namespace {

// What a category's vectors look like, read once per region.
struct VectorShape {
    uint32_t tree;
    int16_t dim, vectors, bins, inverse;
    uint32_t centroids;
    std::array<int16_t, 16> centroid;  // the category's row; damaged digits read the image

    VectorShape(const Tables& t, int16_t cat)
        : tree(t.u32(addr::vector_trees + uint32_t(cat) * 4u)),
          dim(t.i16(at16(addr::vector_dimension, cat))),
          vectors(t.i16(at16(addr::vector_count, cat))),
          bins(add16(t.i16(at16(addr::max_bin, cat)), 1)),
          inverse(t.i16(at16(addr::max_bin_inverse, cat))),
          centroids(addr::centroids + uint32_t(cat) * 32u) {
        for (int k = 0; k < 16; ++k) centroid[size_t(k)] = t.i16(centroids + uint32_t(k) * 2u);
    }
    int16_t centroid_of(const Tables& t, int16_t digit) const {
        return uint16_t(digit) < 16 ? centroid[size_t(digit)] : t.i16(at16(centroids, digit));
    }
};

// The sign bits of a vector, the first one in bit 31; a missing sign bit counts as 0.
uint32_t read_signs(BitReader& bits, int16_t count) {
    if (count <= 16) return count > 0 ? bits.take(count) << (32 - count) : 0;
    uint32_t signs = 0;  // only damaged tables have vectors this long
    for (int s = 0; s < count; ++s) signs |= s < 32 ? uint32_t(bits.next()) << (31 - s) : 0;
    return signs;
}

// A coefficient with its sign: negating -32768 sticks at 32767.
inline int16_t signed_value(int32_t v, uint32_t signs) {
    const int32_t flip = int32_t(signs >> 31) - 1;  // 0 keeps, -1 negates
    return sat16((v ^ flip) - flip);
}

// Decodes one vector of up to five values at `out` (which has room for five) with a fixed number
// of steps and no data-dependent branches: which digits and values are zero is as good as random.
// Lanes past the dimension write 0, which only ever lands on later positions. Returns false when
// the bits run out.
bool short_vector(const Tables& t, const VectorShape& shape, int16_t index, int16_t sd, BitReader& bits,
                  int16_t& budget, int16_t* out) {
    std::array<int16_t, 5> digit;
    int16_t p = index;
    int16_t nonzero = 0;
    for (int j = 4; j >= 0; --j) {
        const bool live = j < shape.dim;
        const int16_t q = mult16(p, shape.inverse);
        const int16_t d = sub16(p, int16_t(int32_t(q) * shape.bins));
        p = live ? q : p;
        digit[size_t(j)] = live ? d : int16_t(0);
        nonzero = int16_t(nonzero + (live && d != 0));
    }
    if (budget < nonzero) return false;
    uint32_t signs = read_signs(bits, nonzero);
    budget = int16_t(budget - nonzero);
    for (int j = 0; j < 5; ++j) {
        const bool live = j < shape.dim;
        const int32_t v = (int32_t(shape.centroid_of(t, digit[size_t(j)])) * sd) >> 12;
        out[j] = live ? signed_value(int16_t(v), signs) : int16_t(0);
        signs <<= int(live && int16_t(v) != 0);
    }
    return true;
}

// The same for any dimension, keeping only the values that fall inside the region: damaged
// tables only.
bool long_vector(const Tables& t, const VectorShape& shape, int16_t index, int16_t sd, BitReader& bits,
                 int16_t& budget, int16_t* region, int pos) {
    std::array<int16_t, region_size> digit;
    int16_t p = index;
    int16_t nonzero = 0;
    for (int j = shape.dim - 1; j >= 0; --j) {
        const int16_t q = mult16(p, shape.inverse);
        const int16_t d = sub16(p, int16_t(int32_t(q) * shape.bins));
        p = q;
        if (j < region_size) digit[size_t(j)] = d;
        nonzero = add16(nonzero, int16_t(d != 0));
    }
    if (sub16(budget, nonzero) < 0) return false;
    uint32_t signs = read_signs(bits, nonzero);
    budget = sub16(budget, nonzero);
    const int end = std::min<int>(shape.dim, region_size - pos);
    for (int j = 0; j < end; ++j) {
        const int16_t v = int16_t((int32_t(shape.centroid_of(t, digit[size_t(j)])) * sd) >> 12);
        region[pos + j] = signed_value(v, signs);
        signs <<= int(v != 0);
    }
    return true;
}

}  // namespace

void decode_vectors(const Tables& t, BitReader& bits, int16_t& budget_ref, const Layout& layout,
                    const RegionValues& std_dev, RegionValues& category, Random& random,
                    std::span<int16_t> coefs) {
    int16_t budget = budget_ref;  // a local the coefficient stores cannot alias
    bool ran_out = false;
    for (int r = 0; r < layout.regions; ++r) {
        int16_t* region = coefs.data() + r * region_size;
        const int16_t sd = std_dev[r];
        int16_t cat = category[r];
        if (cat < num_categories - 1) {
            const VectorShape shape(t, cat);
            const bool short_vectors = shape.dim >= 1 && shape.dim <= 5;
            std::array<int16_t, region_size + 5> values{};  // room for a short vector's spare lanes
            int pos = 0;
            // The vectors of a category fill its region exactly; stopping once it is full changes
            // nothing for sound tables and keeps damaged ones from spinning through 32767 vectors.
            for (int v = 0; v < shape.vectors && pos < region_size; ++v) {
                const TreeWalk walk = walk_tree(t, shape.tree, bits, budget, true);
                ran_out = walk.ran_out ||
                          !(short_vectors ? short_vector(t, shape, walk.value, sd, bits, budget, values.data() + pos)
                                          : long_vector(t, shape, walk.value, sd, bits, budget, values.data(), pos));
                if (ran_out) break;
                pos += shape.dim;
            }
            std::copy_n(values.begin(), region_size, region);
            if (ran_out) {
                // This region is redone as noise, and nothing after it has bits.
                for (int later = r; later < layout.regions; ++later) category[later] = num_categories - 1;
                cat = num_categories - 1;
            }
        }
        if (cat == 5 || cat == 6) {
            const int16_t level = mult16(sd, t.i16(addr::noise_fill + uint32_t(cat - 5) * 4u));
            fill_noise(region, level, random, true);
        } else if (cat == num_categories - 1) {
            const int16_t level = mult16(sd, t.i16(addr::noise_fill + 8u));
            fill_noise(region, level, random, false);
        }
    }
    if (ran_out) budget = sub16(budget, 1);
    budget_ref = budget;
}

int frame_errors(BitReader& bits, int16_t budget, int control, const Layout& layout, const RegionValues& index) {
    int errors = 0;
    if (budget > 0) {
        for (int i = 0; i < budget; ++i)
            if (bits.next() == 0) errors |= 1;
    } else if (control < layout.possibilities - 1 && budget < 0) {
        errors |= 2;
    }
    for (int r = 0; r < layout.regions; ++r)
        if (index[r] < -15 || index[r] > 24) errors |= 4;
    return errors;
}

}  // namespace vl::siren
