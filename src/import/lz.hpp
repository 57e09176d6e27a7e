#pragma once
// The console's LZ77 variants: LZ10 (also what the BIOS decompression call undoes) and LZ11.
// Damage is never an error here: the decoders give nothing and the caller decides.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vl::save {

// LZ10 stream -> its bytes. The result is at least the declared size long and may run up to 17 bytes
// past it, because the last back-reference is always copied whole.
std::optional<std::vector<uint8_t>> lz10(std::span<const uint8_t> data);

}  // namespace vl::save

namespace vl::extract {

// LZ10 (first byte 0x10) or LZ11 (0x11) stream -> exactly its declared size of bytes.
std::optional<std::vector<uint8_t>> lz(std::span<const uint8_t> data);

}  // namespace vl::extract
