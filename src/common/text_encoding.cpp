#include "common/text_encoding.hpp"

namespace vl {

std::string latin1_to_utf8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(char(b));
        } else {
            out.push_back(char(0xC0 | (b >> 6)));
            out.push_back(char(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

namespace {

struct Utf8Step {
    size_t size = 0;  // bytes taken
    bool valid = false;
};

// The character at in[i]: a valid sequence, or one maximal invalid part.
Utf8Step utf8_step(std::span<const uint8_t> in, size_t i) {
    const uint8_t b = in[i];
    if (b < 0x80) return {1, true};
    // Length of the sequence and the allowed range of its second byte (no overlongs, no surrogates,
    // nothing above U+10FFFF).
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    if (need == 0) return {1, false};
    size_t j = i + 1;
    for (size_t k = 0; k < need; ++k, ++j) {
        const uint8_t lower = k == 0 ? lo : 0x80;
        const uint8_t upper = k == 0 ? hi : 0xBF;
        // The valid prefix read so far is one maximal invalid part.
        if (j >= in.size() || in[j] < lower || in[j] > upper) return {j - i, false};
    }
    return {need + 1, true};
}

}  // namespace

std::string utf8_lossy(std::span<const uint8_t> in) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    for (size_t i = 0; i < in.size();) {
        const Utf8Step s = utf8_step(in, i);
        if (s.valid) out.append(reinterpret_cast<const char*>(in.data() + i), s.size);
        else out += replacement;
        i += s.size;
    }
    return out;
}

size_t utf8_length(std::string_view text) {
    const std::span in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    size_t n = 0;
    for (size_t i = 0; i < in.size(); ++n) i += utf8_step(in, i).size;
    return n;
}

}  // namespace vl
