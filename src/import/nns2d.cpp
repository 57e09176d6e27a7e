/*
 * Finds blocks by stepping from one block header to the next, then reads fields at fixed offsets
 * inside the one block a parser needs. Both parsers run the same path: blocks(), block(), a
 * FieldReader whose success is checked once after the last field, then clipped(). A header field
 * outside the file is an error, but graphics data that runs past the end is shortened, so the data
 * may hold fewer bytes than the header declares.
 */
#include "import/nns2d.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/field_reader.hpp"
#include "common/text_encoding.hpp"

namespace vl::nns2d {

namespace {

// The bytes [start, start + size) of the file, both ends clipped to its end.
std::vector<uint8_t> clipped(Bytes file, uint64_t start, uint64_t size) {
    const uint64_t end = file.size();
    const uint64_t from = std::min(start, end);
    // Capping the size at the file length keeps the sum from wrapping. In a 100-byte file, start
    // 90 with size 20 gives bytes 90 to 99, and start 120 gives none.
    const uint64_t to = std::min(from + std::min(size, end), end);
    return {file.begin() + ptrdiff_t(from), file.begin() + ptrdiff_t(to)};
}

}  // namespace

Result<BlockMap> blocks(Bytes file) {
    if (file.size() < 16) return fail("too short");
    const uint64_t header_size = bytes::load16(file.data() + 0x0C);
    const uint32_t count = bytes::load16(file.data() + 0x0E);
    BlockMap map;
    uint64_t p = header_size;
    for (uint32_t i = 0; i < count; ++i) {
        auto size = u32at(file, p + 4);
        if (!size) return std::unexpected(size.error());
        // The size field's read proves the four tag bytes before it are inside the file.
        const std::array<uint8_t, 4> tag{file[p + 3], file[p + 2], file[p + 1], file[p]};
        map.insert_or_assign(latin1_to_utf8(tag), p + 8);
        // A block must at least cover its own header; a size of 0 would leave p on the same block.
        if (*size < 8) return fail("bad block size");
        p += *size;
    }
    return map;
}

Result<uint64_t> block(const BlockMap& map, std::string_view tag) {
    const auto it = map.find(std::string(tag));
    if (it == map.end()) return fail(fmt::format("missing block {}", tag));
    return it->second;
}

Result<Ncgr> parse_ncgr(Bytes file) {
    auto map = blocks(file);
    if (!map) return std::unexpected(map.error());
    auto c = block(*map, "CHAR");
    if (!c) return std::unexpected(c.error());
    bytes::FieldReader r(file);
    Ncgr out;
    out.tiles_high = r.u16(*c);
    out.tiles_wide = r.u16(*c + 2);
    out.bits_per_pixel = r.u32(*c + 4) == 3 ? 4 : 8;
    out.mapping = r.u32(*c + 8);
    out.linear = (r.u32(*c + 12) & 0xFF) == 1;
    const uint32_t size = r.u32(*c + 16);
    const uint32_t offset = r.u32(*c + 20);
    if (!r.ok()) return r.failure();
    // The stored offset counts from the block's data, not from the file's start.
    out.data = clipped(file, *c + offset, size);
    return out;
}

Result<Nscr> parse_nscr(Bytes file) {
    auto map = blocks(file);
    if (!map) return std::unexpected(map.error());
    auto c = block(*map, "SCRN");
    if (!c) return std::unexpected(c.error());
    bytes::FieldReader r(file);
    Nscr out;
    out.width = r.u16(*c);
    out.height = r.u16(*c + 2);
    out.color_mode = r.u16(*c + 4);
    out.bg_type = r.u16(*c + 6);
    const uint32_t size = r.u32(*c + 8);
    if (!r.ok()) return r.failure();
    out.data = clipped(file, *c + 12, size);
    return out;
}

}  // namespace vl::nns2d
