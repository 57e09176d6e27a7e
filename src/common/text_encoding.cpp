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

std::string utf8_lossy(std::span<const uint8_t> in) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i];
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        }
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
        if (need == 0) {
            out += replacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (size_t k = 0; k < need; ++k, ++j) {
            const uint8_t lower = k == 0 ? lo : 0x80;
            const uint8_t upper = k == 0 ? hi : 0xBF;
            if (j >= in.size() || in[j] < lower || in[j] > upper) {
                ok = false;
                break;
            }
        }
        if (ok) out.append(reinterpret_cast<const char*>(in.data() + i), need + 1);
        else out += replacement;  // the valid prefix read so far is one maximal invalid subpart
        i = j;
    }
    return out;
}

}  // namespace vl
