/*
 * Writes the common frame of these files, a 16-byte header and tagged blocks, and the field
 * layouts of two block kinds. The data functions produce a block's contents, and the file
 * functions wrap them as a single block through reversed_tag_file.
 */
#include "support/nns2d_files.hpp"

#include "common/bytes.hpp"

namespace vl::test {

using bytes::put16;
using bytes::put32;

ReversedFile reversed_tag_file(std::string_view magic, const std::vector<ReversedBlock>& blocks,
                               uint16_t version) {
    ReversedFile out;
    auto& b = out.bytes;
    b.assign(magic.begin(), magic.end());
    b.resize(4, 0);
    put16(b, 0xFEFF);
    put16(b, version);
    put32(b, 0);  // file size, patched below
    put16(b, 16);
    put16(b, uint16_t(blocks.size()));
    for (const auto& block : blocks) {
        // The index runs from 3 down, so a tag needs its four characters.
        for (size_t i = 0; i < 4; ++i) b.push_back(i < block.tag.size() ? uint8_t(block.tag[3 - i]) : 0);
        // An override changes only this field; the data is still written in full.
        put32(b, block.size.value_or(uint32_t(8 + block.data.size())));
        // Taken after the 8 bytes of tag and size, so the first block's offset is 24.
        out.data_offsets.push_back(b.size());
        b.insert(b.end(), block.data.begin(), block.data.end());
    }
    bytes::store32(b.data() + 8, uint32_t(b.size()));
    return out;
}

std::vector<uint8_t> char_data(const CharSpec& spec) {
    std::vector<uint8_t> d;
    put16(d, spec.tiles_high);
    put16(d, spec.tiles_wide);
    put32(d, spec.format);
    put32(d, spec.mapping);
    put32(d, spec.layout);
    put32(d, spec.size.value_or(uint32_t(spec.pixels.size())));
    // Two halfwords and five words precede the pixels: 4 + 20 = 24.
    put32(d, spec.offset.value_or(24));
    d.insert(d.end(), spec.pixels.begin(), spec.pixels.end());
    return d;
}

std::vector<uint8_t> ncgr_file(const CharSpec& spec) {
    return reversed_tag_file("RGCN", {{"CHAR", char_data(spec)}}).bytes;
}

std::vector<uint8_t> scrn_data(const ScrnSpec& spec) {
    std::vector<uint8_t> d;
    put16(d, spec.width);
    put16(d, spec.height);
    put16(d, spec.color_mode);
    put16(d, spec.bg_type);
    put32(d, spec.size.value_or(uint32_t(spec.entries.size())));
    d.insert(d.end(), spec.entries.begin(), spec.entries.end());
    return d;
}

std::vector<uint8_t> nscr_file(const ScrnSpec& spec) {
    return reversed_tag_file("RCSN", {{"SCRN", scrn_data(spec)}}).bytes;
}

}  // namespace vl::test
