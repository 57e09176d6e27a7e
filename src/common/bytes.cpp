/*
 * Bounds-checked reads: the width is tested before any byte is touched, and a failure names the
 * position where the value starts.
 */
#include "common/bytes.hpp"

#include <fmt/format.h>

namespace vl::bytes {

namespace {
std::unexpected<Error> past_end(size_t pos) { return fail(fmt::format("read past end at {:#x}", pos)); }
}  // namespace

Result<uint8_t> u8at(Bytes data, size_t pos) {
    if (!fits(data.size(), pos, 1)) return past_end(pos);
    return data[pos];
}

Result<uint16_t> u16at(Bytes data, size_t pos) {
    if (!fits(data.size(), pos, 2)) return past_end(pos);
    return load16(data.data() + pos);
}

Result<uint32_t> u32at(Bytes data, size_t pos) {
    // At position 6 of 8 bytes only 2 remain, so this fails with 0x6.
    if (!fits(data.size(), pos, 4)) return past_end(pos);
    return load32(data.data() + pos);
}

}  // namespace vl::bytes
