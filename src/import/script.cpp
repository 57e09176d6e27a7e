/*
 * Unscrambles a copy of the input; one shorter than the 8-byte header comes back unchanged.
 */
#include "import/script.hpp"

namespace vl::script {

std::vector<uint8_t> decrypt(std::span<const uint8_t> data) {
    std::vector<uint8_t> out(data.begin(), data.end());
    if (out.size() < 8) return out;
    const uint32_t key[3] = {data[4], data[5], data[6]};
    const uint32_t step = data[7];
    for (size_t i = 8; i < out.size(); ++i) {
        // Byte 8 uses key[2] + 2 * step, byte 9 key[0] + 3 * step; only the low 8 bits count.
        out[i] ^= uint8_t(key[i % 3] + step * uint32_t(i / 3));
    }
    return out;
}

}  // namespace vl::script
