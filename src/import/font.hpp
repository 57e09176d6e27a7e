#pragma once
// Reader of NITRO bitmap fonts (NFTR): glyph bitmaps, glyph widths and the character-to-glyph map.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace vl::font {

struct GlyphWidth {
    int32_t left = 0;     // spacing before the glyph
    uint32_t width = 0;   // inked width
    int32_t advance = 0;  // pen advance
};

struct GlyphBitmap {
    uint64_t width = 0;
    uint64_t height = 0;
    std::vector<std::vector<uint8_t>> rows;  // top to bottom, `width` pixel values each
};

struct Font {
    std::vector<uint8_t> glyphs;  // glyph_count bitmaps of glyph_size bytes, back to back
    std::map<uint32_t, GlyphWidth> widths;
    std::map<uint16_t, uint32_t> glyph_of;  // character code -> glyph index
    uint64_t cell_width = 0;
    uint64_t cell_height = 0;
    uint64_t bits_per_pixel = 0;
    uint64_t rotation = 0;  // quarter turns the bitmaps are stored with
    uint64_t height = 0;
    uint64_t alt_glyph = 0;
    uint64_t glyph_size = 0;
    uint64_t glyph_count = 0;
    int32_t line_feed = 0;
    int32_t default_left = 0;
    uint32_t default_width = 0;
    int32_t default_advance = 0;

    static Result<Font> parse(bytes::Bytes file);

    // The glyph's pixels turned upright; empty for an index at or past the glyph count.
    GlyphBitmap glyph_bitmap(uint64_t glyph) const;
};

}  // namespace vl::font
