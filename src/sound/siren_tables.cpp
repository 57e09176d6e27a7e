/*
 * Unpacks a table pack into one flat memory image. The pack is an 8-byte header, a directory of
 * address and length pairs, then the table bytes back to back in directory order. One pass over
 * the directory checks the addresses and finds the image size, and a second copies each table to
 * its address less `base`.
 */
#include "sound/siren_tables.hpp"

#include <algorithm>
#include <cstring>

namespace vl::siren {

Result<Tables> Tables::from_pack(std::span<const uint8_t> pack) {
    if (pack.size() < 4 || std::memcmp(pack.data(), "VLTB", 4) != 0)
        return fail("not an VLTB table pack", Error::Kind::Damaged);
    if (pack.size() < 8) return fail("truncated pack", Error::Kind::Damaged);
    const uint32_t count = bytes::load32(pack.data() + 4);
    if (count == 0) return fail("empty pack", Error::Kind::Damaged);
    // 64-bit so that a huge count cannot wrap the directory size.
    const uint64_t data_start = 8 + 8 * uint64_t(count);
    if (data_start > pack.size()) return fail("truncated pack", Error::Kind::Damaged);

    uint64_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t address = bytes::load32(pack.data() + 8 + 8 * size_t(i));
        const uint64_t length = bytes::load32(pack.data() + 12 + 8 * size_t(i));
        // The sum is 64-bit, so a length near 4 GiB cannot wrap round to an address that passes.
        if (address < base || address + length > main_ram_end)
            return fail("table outside main RAM", Error::Kind::Damaged);
        end = std::max(end, address + length);
    }

    Tables tables;
    // Gaps between tables stay 0, and the check above bounds the size at 4 MiB plus 16 bytes.
    tables.image_.assign(size_t(end - base + 16), 0);
    size_t pos = size_t(data_start);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t address = bytes::load32(pack.data() + 8 + 8 * size_t(i));
        const uint32_t length = bytes::load32(pack.data() + 12 + 8 * size_t(i));
        if (!bytes::fits(pack.size(), pos, length)) return fail("truncated pack", Error::Kind::Damaged);
        std::memcpy(tables.image_.data() + (address - base), pack.data() + pos, length);
        pos += length;
    }
    return tables;
}

}  // namespace vl::siren
