/*
 * Decodes LZ10 and LZ11 streams through one template, where the variant changes only the magic
 * byte and how back-references are packed. Flag bytes, read from the top bit down, choose between
 * a literal and a copy from earlier output. save::lz10 returns the raw result with its possible
 * overrun, while extract::lz picks the variant by the first byte and cuts the result to the
 * declared size.
 */
#include "import/lz.hpp"

namespace vl {

namespace {

enum class Variant { Lz10, Lz11 };

// One forward pass; the output is reserved at the declared size and grows only for the final overrun.
template <Variant V>
std::optional<std::vector<uint8_t>> decode(std::span<const uint8_t> in) {
    constexpr uint8_t magic = V == Variant::Lz10 ? 0x10 : 0x11;
    if (in.size() < 4 || in[0] != magic) return std::nullopt;
    const size_t size = size_t(in[1]) | (size_t(in[2]) << 8) | (size_t(in[3]) << 16);
    std::vector<uint8_t> out;
    // A declared size of zero is a valid empty result, not a failure.
    if (size == 0) return out;
    // The size field has 24 bits, so a damaged header can reserve just under 16 MiB at most.
    out.reserve(size);
    size_t pos = 4;
    const size_t end = in.size();
    while (out.size() < size) {
        if (pos >= end) return std::nullopt;
        const uint8_t flags = in[pos++];
        for (int bit = 7; bit >= 0 && out.size() < size; --bit) {
            if (!((flags >> bit) & 1)) {
                if (pos >= end) return std::nullopt;
                out.push_back(in[pos++]);
                continue;
            }
            size_t count = 0;
            size_t distance = 0;
            if (pos >= end) return std::nullopt;
            const uint8_t b0 = in[pos];
            if constexpr (V == Variant::Lz10) {
                if (end - pos < 2) return std::nullopt;
                const uint8_t b1 = in[pos + 1];
                // Bytes 0x31 0x02 give count 3 + 3 = 6 and distance 0x102, which copies from 259
                // bytes back.
                count = size_t(b0 >> 4) + 3;
                distance = (size_t(b0 & 0x0F) << 8) | b1;
                pos += 2;
            } else {
                // The top four bits select the length form: 0 gives counts 17 to 272, 1 gives 273
                // to 65808, and 2 to 15 give 3 to 16.
                switch (b0 >> 4) {
                case 0: {
                    if (end - pos < 3) return std::nullopt;
                    const uint8_t b1 = in[pos + 1], b2 = in[pos + 2];
                    count = ((size_t(b0 & 0x0F) << 4) | (b1 >> 4)) + 0x11;
                    distance = (size_t(b1 & 0x0F) << 8) | b2;
                    pos += 3;
                    break;
                }
                case 1: {
                    if (end - pos < 4) return std::nullopt;
                    const uint8_t b1 = in[pos + 1], b2 = in[pos + 2], b3 = in[pos + 3];
                    count = ((size_t(b0 & 0x0F) << 12) | (size_t(b1) << 4) | (b2 >> 4)) + 0x111;
                    distance = (size_t(b2 & 0x0F) << 8) | b3;
                    pos += 4;
                    break;
                }
                default: {
                    if (end - pos < 2) return std::nullopt;
                    const uint8_t b1 = in[pos + 1];
                    count = size_t(b0 >> 4) + 1;
                    distance = (size_t(b0 & 0x0F) << 8) | b1;
                    pos += 2;
                    break;
                }
                }
            }
            // Distance is stored less one: 0 repeats the last byte, and a value equal to the
            // output's size would reach before its start.
            if (distance >= out.size()) return std::nullopt;
            // Byte at a time: a reference may overlap the bytes it produces.
            for (size_t k = 0; k < count; ++k) out.push_back(out[out.size() - distance - 1]);
        }
    }
    return out;
}

}  // namespace

namespace save {

std::optional<std::vector<uint8_t>> lz10(std::span<const uint8_t> data) { return decode<Variant::Lz10>(data); }

}  // namespace save

namespace extract {

std::optional<std::vector<uint8_t>> lz(std::span<const uint8_t> data) {
    if (data.size() < 4) return std::nullopt;
    std::optional<std::vector<uint8_t>> out;
    if (data[0] == 0x10) out = decode<Variant::Lz10>(data);
    else if (data[0] == 0x11) out = decode<Variant::Lz11>(data);
    // Drops the overrun: with size 5, four bytes decoded and a copy of 18, the 22 bytes become 5.
    if (out) out->resize(size_t(data[1]) | (size_t(data[2]) << 8) | (size_t(data[3]) << 16));
    return out;
}

}  // namespace extract

}  // namespace vl
