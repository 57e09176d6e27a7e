#pragma once
// Encoders for the compressed forms the import reads: LZ10, LZ11 and the backward BLZ of ARM9 images.
// Greedy and simple; they exist to make fixtures, not to match any particular packer's output.

#include <cstdint>
#include <span>
#include <vector>

namespace vl::test {

std::vector<uint8_t> encode_lz10(std::span<const uint8_t> data);
std::vector<uint8_t> encode_lz11(std::span<const uint8_t> data);

// BLZ: the first `plain` bytes are stored as they are (possibly more when the in-place decode needs
// room), the rest compressed, followed by the 8-byte footer. The stream end is the result's length.
// Throws std::runtime_error when the tail does not compress enough to fit a footer.
std::vector<uint8_t> encode_blz(std::span<const uint8_t> data, size_t plain);

}  // namespace vl::test
