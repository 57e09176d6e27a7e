#include "import/font.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include <fmt/format.h>

#include "common/field_reader.hpp"
#include "common/text_encoding.hpp"

namespace vl::font {

namespace {

struct BlockSpan {
    uint64_t data = 0;   // absolute offset of the block's data
    int64_t length = 0;  // block size less its header; negative for a size below 8
};

int32_t s8(uint8_t v) { return int8_t(v); }

// Entries one chain may give in all: four times every 16-bit index. Real chains cover each code or glyph
// once; links that each cover the whole range again would cost seconds.
constexpr uint64_t max_chain_entries = 4 * 0x10000;

// Width entries, first glyph to last, of every link of the chain starting at `link`.
Result<void> read_widths(bytes::Bytes file, uint64_t link, std::map<uint32_t, GlyphWidth>& out) {
    bytes::FieldReader r(file);
    std::set<uint64_t> seen;
    uint64_t entries = 0;
    while (link != 0) {
        // A link leading back to one already read would go round for ever.
        if (!seen.insert(link).second) return fail(fmt::format("width chain loops at {:#x}", link));
        const uint64_t first = r.u16(link);
        const uint64_t last = r.u16(link + 2);
        const uint64_t next = r.u32(link + 4);
        if (!r.ok()) return r.failure();
        // Wraps when last < first: entries are then read until one falls off the end of the file.
        const uint64_t count = last - first + 1;
        for (uint64_t k = 0; k < count; ++k) {
            if (++entries > max_chain_entries) return fail("damaged font: the width chain gives too many entries");
            const uint64_t at = link + 8 + 3 * k;
            GlyphWidth w;
            w.left = s8(r.u8(at));
            w.width = r.u8(at + 1);
            w.advance = s8(r.u8(at + 2));
            if (!r.ok()) return r.failure();
            out.insert_or_assign(uint32_t(first + k), w);
        }
        link = next;
    }
    return {};
}

// Character codes -> glyphs of every link of the chain starting at `link`.
Result<void> read_maps(bytes::Bytes file, uint64_t link, std::map<uint16_t, uint32_t>& out) {
    bytes::FieldReader r(file);
    std::set<uint64_t> seen;
    uint64_t entries = 0;
    while (link != 0) {
        if (!seen.insert(link).second) return fail(fmt::format("character map chain loops at {:#x}", link));
        const uint32_t first = r.u16(link);
        const uint32_t last = r.u16(link + 2);
        const uint32_t kind = r.u16(link + 4);
        const uint64_t next = r.u32(link + 8);
        if (!r.ok()) return r.failure();
        const uint64_t covered = kind <= 1 ? (last >= first ? last - first + 1 : 0) : r.u16(link + 12);
        if (!r.ok()) return r.failure();
        entries += covered;
        if (entries > max_chain_entries) return fail("damaged font: the character map chain gives too many codes");
        if (kind == 0) {
            const uint32_t first_glyph = r.u16(link + 12);
            if (!r.ok()) return r.failure();
            for (uint32_t c = first; c <= last; ++c) out.insert_or_assign(uint16_t(c), c - first + first_glyph);
        } else if (kind == 1) {
            for (uint32_t c = first; c <= last; ++c) {
                const uint16_t glyph = r.u16(link + 12 + 2 * uint64_t(c - first));
                if (!r.ok()) return r.failure();
                if (glyph != 0xFFFF) out.insert_or_assign(uint16_t(c), glyph);
            }
        } else {
            const uint32_t pairs = r.u16(link + 12);
            for (uint32_t j = 0; j < pairs; ++j) {
                const uint16_t code = r.u16(link + 14 + 4 * uint64_t(j));
                const uint16_t glyph = r.u16(link + 16 + 4 * uint64_t(j));
                if (!r.ok()) return r.failure();
                out.insert_or_assign(code, glyph);
            }
        }
        link = next;
    }
    return {};
}

}  // namespace

Result<Font> Font::parse(bytes::Bytes file) {
    static constexpr std::array<uint8_t, 4> magic{'R', 'T', 'F', 'N'};
    if (file.size() < 4 || !std::equal(magic.begin(), magic.end(), file.begin())) return fail("not an NFTR");
    bytes::FieldReader r(file);
    const uint32_t version = r.u16(0x06);
    uint64_t p = r.u16(0x0C);
    const uint32_t count = r.u16(0x0E);
    if (!r.ok()) return r.failure();

    // The first block of each tag counts here, unlike the 2D files.
    std::map<std::string, BlockSpan> blocks;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = r.u32(p + 4);
        if (!r.ok()) return r.failure();
        const std::array<uint8_t, 4> tag{file[p + 3], file[p + 2], file[p + 1], file[p]};
        blocks.try_emplace(latin1_to_utf8(tag), BlockSpan{p + 8, int64_t(size) - 8});
        p += size;
    }

    const auto finf = blocks.find("FINF");
    if (finf == blocks.end()) return fail("no FINF");
    const uint64_t f = finf->second.data;
    Font font;
    font.line_feed = s8(r.u8(f + 1));
    font.alt_glyph = r.u16(f + 2);
    font.default_left = s8(r.u8(f + 4));
    font.default_width = r.u8(f + 5);
    font.default_advance = s8(r.u8(f + 6));
    const uint64_t g = r.u32(f + 8);
    const uint64_t first_width = r.u32(f + 12);
    const uint64_t first_map = r.u32(f + 16);
    if (version >= 0x0102) font.height = r.u8(f + 20);
    font.cell_width = r.u8(g);
    font.cell_height = r.u8(g + 1);
    font.glyph_size = r.u16(g + 2);
    font.bits_per_pixel = r.u8(g + 6);
    font.rotation = (r.u8(g + 7) >> 1) & 3;
    if (!r.ok()) return r.failure();

    const auto cglp = blocks.find("CGLP");
    if (cglp == blocks.end()) return fail("no CGLP");
    if (cglp->second.length < 8) return fail("CGLP block too short");
    // A cell without rows or columns has no bitmap to unpack or turn.
    if (font.cell_width == 0 || font.cell_height == 0) return fail("empty glyph cell");
    font.glyph_count = (uint64_t(cglp->second.length) - 8) / std::max<uint64_t>(font.glyph_size, 1);

    if (auto w = read_widths(file, first_width, font.widths); !w) return std::unexpected(w.error());
    if (auto m = read_maps(file, first_map, font.glyph_of); !m) return std::unexpected(m.error());

    const uint64_t glyph_bytes = font.glyph_count * font.glyph_size;
    if (!bytes::fits(file.size(), g + 8, glyph_bytes)) return fail("glyph data past end");
    // The glyph count comes from the block's length, so that length must be the file's to give, also when
    // glyphs of 0 bytes would make any count fit.
    if (!bytes::fits(file.size(), cglp->second.data, uint64_t(cglp->second.length)))
        return fail("damaged font: the CGLP block runs past the end of the file");
    const auto glyphs = file.subspan(g + 8, glyph_bytes);
    font.glyphs.assign(glyphs.begin(), glyphs.end());
    return font;
}

GlyphBitmap Font::glyph_bitmap(uint64_t glyph) const {
    if (glyph >= glyph_count || cell_height == 0) return {};
    // Clipped so a hand-made Font with too few bytes reads zeros rather than past its glyphs.
    const uint64_t start = std::min<uint64_t>(glyph * glyph_size, glyphs.size());
    const uint64_t end = std::min<uint64_t>(start + glyph_size, glyphs.size());
    const std::span<const uint8_t> bits(glyphs.data() + start, end - start);

    std::vector<std::vector<uint8_t>> rows(cell_height, std::vector<uint8_t>(cell_width, 0));
    uint64_t bit = 0;
    for (auto& row : rows) {
        for (uint8_t& pixel : row) {
            uint32_t value = 0;
            for (uint64_t i = 0; i < bits_per_pixel; ++i, ++bit) {
                const uint64_t byte = bit / 8;
                const uint32_t b = byte < bits.size() ? (bits[byte] >> (7 - bit % 8)) & 1 : 0;
                value = ((value << 1) | b) & 0xFF;  // wider pixels keep their low 8 bits
            }
            pixel = uint8_t(value);
        }
    }

    for (uint64_t turn = 0; turn < (rotation & 3); ++turn) {
        const size_t h = rows.size();
        const size_t w = rows.empty() ? 0 : rows[0].size();
        std::vector<std::vector<uint8_t>> turned(w, std::vector<uint8_t>(h, 0));
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) turned[w - 1 - x][y] = rows[y][x];
        rows = std::move(turned);
    }

    GlyphBitmap out;
    out.height = rows.size();
    out.width = rows.empty() ? 0 : rows[0].size();
    out.rows = std::move(rows);
    return out;
}

}  // namespace vl::font
