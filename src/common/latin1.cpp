/*
 * Widens bytes to UTF-8 in one pass, ASCII unchanged and the rest as two bytes.
 */
#include "common/latin1.hpp"

namespace vl {

std::string latin1_to_utf8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(char(b));
        } else {
            // 0xE9 gives 0xC3, 0xA9.
            out.push_back(char(0xC0 | (b >> 6)));
            out.push_back(char(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace vl
