/*
 * Assembles a small font file from a spec in two passes. The blocks are first built with zero
 * links and framed by reversed_tag_file, which reports where each block's data landed; those
 * offsets are then written into the header block and into each run and map that has a successor.
 * The map helpers only fill in CharMap values, which nftr_file encodes according to their kind.
 */
#include "support/nftr_files.hpp"

#include "common/bytes.hpp"
#include "support/nns2d_files.hpp"

namespace vl::test {

using bytes::put16;
using bytes::put32;
using bytes::put8;

CharMap map_range(uint16_t first, uint16_t last, uint16_t first_glyph) {
    CharMap m;
    m.first = first;
    m.last = last;
    m.kind = 0;
    m.first_glyph = first_glyph;
    return m;
}

// The last code follows from the table's length: three glyphs from 0x41 give 0x43. The table must
// not be empty, or last would fall below first.
CharMap map_table(uint16_t first, std::vector<uint16_t> glyphs) {
    CharMap m;
    m.first = first;
    m.last = uint16_t(first + glyphs.size() - 1);
    m.kind = 1;
    m.table = std::move(glyphs);
    return m;
}

// first stays 0 and last is 0xFFFF, so the link's range spans every 16-bit code and the pairs
// alone decide what is mapped.
CharMap map_pairs(std::vector<std::pair<uint16_t, uint16_t>> pairs, uint16_t kind) {
    CharMap m;
    m.last = 0xFFFF;
    m.kind = kind;
    m.pairs = std::move(pairs);
    return m;
}

// The default glyph size rounds the whole cell up to bytes, not each row: 5 by 7 at 1 bit is 35
// bits, so 5 bytes.
NftrFile nftr_file(const NftrSpec& spec) {
    const uint16_t glyph_size = spec.glyph_size.value_or(
        uint16_t((uint32_t(spec.cell_width) * spec.cell_height * spec.bits_per_pixel + 7) / 8));

    // The links hold absolute offsets, so lay the blocks out once with zero links, then fill them in.
    std::vector<ReversedBlock> blocks;
    blocks.push_back({"FINF", std::vector<uint8_t>(24, 0)});
    std::vector<uint8_t> cglp{spec.cell_width, spec.cell_height};
    put16(cglp, glyph_size);
    put8(cglp, 0);  // baseline
    put8(cglp, spec.cell_width);
    put8(cglp, spec.bits_per_pixel);
    put8(cglp, uint8_t((spec.rotation & 3) << 1));
    // Taken by copy, because the resize must leave the spec's glyph untouched.
    for (auto glyph : spec.glyphs) {
        glyph.resize(glyph_size, 0);
        cglp.insert(cglp.end(), glyph.begin(), glyph.end());
    }
    // No padding here: the glyph count comes from this block's length.
    blocks.push_back({"CGLP", cglp});
    for (const auto& run : spec.widths) {
        std::vector<uint8_t> d;
        put16(d, run.first);
        put16(d, run.last.value_or(uint16_t(run.first + run.entries.size() - 1)));
        // The link to the next run, at offset 4 of the data; the last run keeps this 0.
        put32(d, 0);
        for (const auto& e : run.entries) {
            put8(d, uint8_t(e.left));
            put8(d, e.width);
            put8(d, uint8_t(e.advance));
        }
        while (d.size() % 4 != 0) d.push_back(0);
        blocks.push_back({"CWDH", d});
    }
    for (const auto& map : spec.maps) {
        std::vector<uint8_t> d;
        put16(d, map.first);
        put16(d, map.last);
        put16(d, map.kind);
        put16(d, 0);
        // The link to the next map, at offset 8 here because the kind and a zero halfword come
        // before it.
        put32(d, 0);
        if (map.kind == 0) {
            put16(d, map.first_glyph);
        } else if (map.kind == 1) {
            for (uint16_t g : map.table) put16(d, g);
        } else {
            put16(d, uint16_t(map.pairs.size()));
            for (const auto& [code, glyph] : map.pairs) {
                put16(d, code);
                put16(d, glyph);
            }
        }
        while (d.size() % 4 != 0) d.push_back(0);
        blocks.push_back({"CMAP", d});
    }

    auto file = reversed_tag_file("RTFN", blocks, spec.version);
    NftrFile out;
    out.finf = file.data_offsets[0];
    out.cglp = file.data_offsets[1];
    const size_t runs = spec.widths.size();
    // data_offsets follows the order of the pushes: two fixed blocks, then the runs, then the
    // maps.
    out.cwdh.assign(file.data_offsets.begin() + 2, file.data_offsets.begin() + 2 + ptrdiff_t(runs));
    out.cmap.assign(file.data_offsets.begin() + 2 + ptrdiff_t(runs), file.data_offsets.end());

    auto& b = file.bytes;
    // This pointer holds only while the bytes do not grow; from here on they are just overwritten.
    uint8_t* f = b.data() + out.finf;
    f[0] = 0;  // font type
    f[1] = uint8_t(spec.line_feed);
    bytes::store16(f + 2, spec.alt_glyph);
    f[4] = uint8_t(spec.default_left);
    f[5] = spec.default_width;
    f[6] = uint8_t(spec.default_advance);
    f[7] = 1;  // encoding
    bytes::store32(f + 8, uint32_t(out.cglp));
    bytes::store32(f + 12, out.cwdh.empty() ? 0 : uint32_t(out.cwdh[0]));
    bytes::store32(f + 16, out.cmap.empty() ? 0 : uint32_t(out.cmap[0]));
    f[20] = spec.height;
    f[21] = spec.cell_width;
    // Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping around.
    for (size_t i = 0; i + 1 < out.cwdh.size(); ++i) bytes::store32(b.data() + out.cwdh[i] + 4, uint32_t(out.cwdh[i + 1]));
    for (size_t i = 0; i + 1 < out.cmap.size(); ++i) bytes::store32(b.data() + out.cmap[i] + 8, uint32_t(out.cmap[i + 1]));
    out.bytes = std::move(b);
    return out;
}

}  // namespace vl::test
