/*
 * Compresses byte blocks by greedy search: at each position the longest earlier match becomes a
 * token, or one byte is copied as a literal. The two forward forms share encode_forward() and
 * differ in the magic byte, the longest match and the token layout. The backward form compresses
 * the reversed tail, simulates decoding it in place, and keeps more bytes plain until the result
 * both fits and decodes without overwriting unread input.
 */
#include "support/lz_encode.hpp"

#include <algorithm>
#include <stdexcept>

namespace vl::test {

namespace {

// A length of 0 means no match; `back` has a meaning only with a length above 0.
struct Match {
    size_t length = 0;
    size_t back = 0;  // source = position - back
};

// Longest match for data[pos..] starting `min_back`..`max_back` bytes back, at most `max_len` long.
// Brute force over a bounded window with a cheap first-byte filter; fixtures are small.
Match find_match(std::span<const uint8_t> data, size_t pos, size_t min_back, size_t max_back, size_t max_len) {
    Match best;
    max_len = std::min(max_len, data.size() - pos);
    // A token takes at least two bytes, so a match shorter than 3 gains nothing and the formats
    // cannot express it.
    if (max_len < 3) return best;
    // Nearest first, and only a longer match replaces the best, so among equals the smallest
    // distance wins. The source may run past `pos`: in a run of equal bytes, back = 1 matches to
    // the limit, which a decoder copying byte by byte reproduces.
    for (size_t back = min_back; back <= max_back && back <= pos; ++back) {
        const size_t src = pos - back;
        if (data[src] != data[pos]) continue;
        size_t n = 0;
        while (n < max_len && data[src + n] == data[pos + n]) ++n;
        if (n > best.length) {
            best = {n, back};
            if (n == max_len) break;
        }
    }
    return best;
}

// Writes a header of the magic byte and the 24-bit plain size, low byte first, then groups of a
// flag byte and up to eight items. `token` appends the bytes of one match and gets the distance
// less one, so that 4096 fits in 12 bits.
template <class Token>
std::vector<uint8_t> encode_forward(std::span<const uint8_t> data, uint8_t magic, size_t max_len, Token token) {
    std::vector<uint8_t> out = {magic, uint8_t(data.size()), uint8_t(data.size() >> 8), uint8_t(data.size() >> 16)};
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t flag_at = out.size();
        // A placeholder, whose bits are set from the top down as the items turn out to be matches.
        // It is reached by index because push_back() may move the buffer.
        out.push_back(0);
        for (int bit = 7; bit >= 0 && pos < data.size(); --bit) {
            const Match m = find_match(data, pos, 1, 4096, max_len);
            if (m.length >= 3) {
                out[flag_at] |= uint8_t(1 << bit);
                token(out, m.length, m.back - 1);
                pos += m.length;
            } else {
                out.push_back(data[pos++]);
            }
        }
    }
    return out;
}

// The tokens of a BLZ tail in the order the decoder reads them, with the decoder's consumption and
// production per step so the in-place safety can be checked.
struct Step {
    size_t consumed;
    size_t produced;
};

}  // namespace

std::vector<uint8_t> encode_lz10(std::span<const uint8_t> data) {
    // Lengths 3 to 18 fit in four bits as n - 3. For n = 5 at 300 bytes back, d = 299 = 0x12B and
    // the token is 0x21 0x2B.
    return encode_forward(data, 0x10, 18, [](std::vector<uint8_t>& out, size_t n, size_t d) {
        out.push_back(uint8_t(((n - 3) << 4) | (d >> 8)));
        out.push_back(uint8_t(d));
    });
}

std::vector<uint8_t> encode_lz11(std::span<const uint8_t> data) {
    return encode_forward(data, 0x11, 65808, [](std::vector<uint8_t>& out, size_t n, size_t d) {
        // Here the high nibble is n - 1, from 2 to 15. The values 0 and 1 are left to mark the two
        // longer forms.
        if (n <= 16) {
            out.push_back(uint8_t(((n - 1) << 4) | (d >> 8)));
        } else if (n <= 272) {
            // Lengths 17 to 272 become 0 to 255, so the first byte's high nibble stays 0.
            const size_t v = n - 0x11;
            out.push_back(uint8_t(v >> 4));
            out.push_back(uint8_t(((v & 0xF) << 4) | (d >> 8)));
        } else {
            // Lengths from 273 up, stored in 16 bits behind the nibble 1: n = 300 gives v = 0x1B
            // and the bytes 0x10 0x01 0xB0, the last one joined with the top of d. The limit 65808
            // is 0xFFFF + 0x111.
            const size_t v = n - 0x111;
            out.push_back(uint8_t(0x10 | (v >> 12)));
            out.push_back(uint8_t(v >> 4));
            out.push_back(uint8_t(((v & 0xF) << 4) | (d >> 8)));
        }
        out.push_back(uint8_t(d));
    });
}

std::vector<uint8_t> encode_blz(std::span<const uint8_t> data, size_t plain) {
    // Each failed try leaves 64 more bytes plain; once no tail is left, the loop ends in the
    // throw. An empty tail at the start throws as well.
    for (; plain < data.size(); plain += 64) {
        // Work on the tail reversed: the decoder produces it from its last byte down.
        std::vector<uint8_t> rev(data.begin() + std::ptrdiff_t(plain), data.end());
        std::reverse(rev.begin(), rev.end());
        std::vector<uint8_t> read_order;
        std::vector<Step> steps;
        size_t pos = 0;
        while (pos < rev.size()) {
            const size_t flag_at = read_order.size();
            read_order.push_back(0);
            steps.push_back({1, 0});
            for (int bit = 7; bit >= 0 && pos < rev.size(); --bit) {
                // Distances 3 to 4098 are stored less 3, again in 12 bits.
                const Match m = find_match(rev, pos, 3, 4098, 18);
                if (m.length >= 3) {
                    read_order[flag_at] |= uint8_t(1 << bit);
                    const size_t d = m.back - 3;
                    read_order.push_back(uint8_t(((m.length - 3) << 4) | (d >> 8)));
                    read_order.push_back(uint8_t(d));
                    steps.push_back({2, m.length});
                    pos += m.length;
                } else {
                    read_order.push_back(rev[pos++]);
                    steps.push_back({1, 1});
                }
            }
        }
        const size_t tail = rev.size();
        if (read_order.size() + 8 > tail) continue;
        // How much longer the unpacked tail is than tokens and footer together. A tail of 100
        // bytes with 60 token bytes gives 32, and the footer then holds 68 as the compressed size.
        const size_t growth = tail - read_order.size() - 8;
        // The decoder writes below its read position only if the output pointer overtakes the input one.
        size_t s = plain + read_order.size();
        size_t d = plain + read_order.size() + 8 + growth;
        bool safe = true;
        // Replays the decoder with `s` as its read and `d` as its write position, both moving
        // down. They end together at `plain`; if `d` drops below `s` on the way, output has
        // covered tokens not yet read.
        for (const Step& st : steps) {
            s -= st.consumed;
            d -= st.produced;
            if (d < s) safe = false;
        }
        if (!safe) continue;
        std::vector<uint8_t> out(data.begin(), data.begin() + std::ptrdiff_t(plain));
        // Reversed, so that a decoder reading down from the footer meets the tokens in the order
        // they were made.
        out.insert(out.end(), read_order.rbegin(), read_order.rend());
        const size_t compressed = read_order.size() + 8;
        out.push_back(uint8_t(compressed));
        out.push_back(uint8_t(compressed >> 8));
        out.push_back(uint8_t(compressed >> 16));
        out.push_back(8);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(growth >> (8 * i)));
        return out;
    }
    throw std::runtime_error("encode_blz: the data does not compress enough");
}

}  // namespace vl::test
