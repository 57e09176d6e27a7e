#pragma once
// Builder of small NFTR fonts: header information, glyph cells, width runs and character maps of every
// kind, each run and map in a block of its own chained to the next.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vl::test {

struct WidthEntry {
    int8_t left = 0;
    uint8_t width = 0;
    int8_t advance = 0;
};

// Widths of the glyphs first, first + 1, ...; `last` overrides the stored last index.
struct WidthRun {
    uint16_t first = 0;
    std::vector<WidthEntry> entries;
    std::optional<uint16_t> last = {};
};

// One character map link: kind 0 (a range from first_glyph), 1 (a table) or any other (a pair list).
struct CharMap {
    uint16_t first = 0;
    uint16_t last = 0;
    uint16_t kind = 0;
    uint16_t first_glyph = 0;
    std::vector<uint16_t> table;
    std::vector<std::pair<uint16_t, uint16_t>> pairs;  // (code, glyph)
};

CharMap map_range(uint16_t first, uint16_t last, uint16_t first_glyph);
CharMap map_table(uint16_t first, std::vector<uint16_t> glyphs);  // 0xFFFF maps nothing
CharMap map_pairs(std::vector<std::pair<uint16_t, uint16_t>> pairs, uint16_t kind = 2);

struct NftrSpec {
    uint16_t version = 0x0102;
    int8_t line_feed = 12;
    uint16_t alt_glyph = 0;
    int8_t default_left = 0;
    uint8_t default_width = 8;
    int8_t default_advance = 9;
    uint8_t height = 12;
    uint8_t cell_width = 8;
    uint8_t cell_height = 8;
    uint8_t bits_per_pixel = 1;
    uint8_t rotation = 0;  // quarter turns, stored in flag bits 1-2
    std::optional<uint16_t> glyph_size = {};  // default: bytes for one cell at the bit depth
    std::vector<std::vector<uint8_t>> glyphs;  // each padded with zeros or cut to the glyph size
    std::vector<WidthRun> widths;
    std::vector<CharMap> maps;
};

struct NftrFile {
    std::vector<uint8_t> bytes;
    uint64_t finf = 0;  // absolute data offsets, the form the links use
    uint64_t cglp = 0;
    std::vector<uint64_t> cwdh;
    std::vector<uint64_t> cmap;
};

// Blocks in the order FINF, CGLP, the width runs, the maps.
NftrFile nftr_file(const NftrSpec& spec);

}  // namespace vl::test
