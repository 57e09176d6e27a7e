/*
 * Builds NITRO 3D files in memory by appending parts in file order. Sizes known only at the end
 * are first written as zero and stored over once the length is known. btx0_file drives the whole
 * chain: tex0_block turns the spec into two nitro_dict dictionaries and places them with the pixel
 * data in one block, then nitro3d_file wraps that block. Offsets in a Tex0Block count from the
 * block's start, those in a Nitro3dFile from the file's start.
 */
#include "support/nns3d_files.hpp"

#include "common/bytes.hpp"

namespace vl::test {

using bytes::put8;
using bytes::put16;
using bytes::put32;

namespace {
void pad4(std::vector<uint8_t>& b) {
    while (b.size() % 4 != 0) b.push_back(0);
}
}  // namespace

Nitro3dFile nitro3d_file(std::string_view magic, const std::vector<std::vector<uint8_t>>& blocks) {
    Nitro3dFile out;
    auto& b = out.bytes;
    b.assign(magic.begin(), magic.end());
    // Cuts or pads the magic to four bytes, so that the fields after it keep their fixed offsets.
    b.resize(4, 0);
    put16(b, 0xFEFF);
    put16(b, 2);
    put32(b, 0);  // file size, patched below
    put16(b, 16);
    put16(b, uint16_t(blocks.size()));
    // The first block follows the header and a four-byte table entry per block: with two blocks it
    // starts at 24, and if it is 20 bytes long the second starts at 44. Blocks are not padded
    // here, so their lengths decide the alignment of the next.
    uint32_t at = uint32_t(16 + 4 * blocks.size());
    for (const auto& block : blocks) {
        put32(b, at);
        out.block_offsets.push_back(at);
        at += uint32_t(block.size());
    }
    for (const auto& block : blocks) b.insert(b.end(), block.begin(), block.end());
    bytes::store32(b.data() + 8, uint32_t(b.size()));
    return out;
}

std::vector<uint8_t> nitro3d_block(std::string_view tag, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b(tag.begin(), tag.end());
    b.resize(4, 0);
    put32(b, uint32_t(8 + data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> nitro_dict(const std::vector<DictItem>& items, uint16_t entry_size) {
    const size_t n = items.size();
    const size_t tree = 4 * (n + 1);
    std::vector<uint8_t> d;
    put8(d, 0);
    // The count is a single byte, so a dictionary holds at most 255 items.
    put8(d, uint8_t(n));
    put16(d, 0);  // dictionary size, patched below
    put16(d, 8);
    put16(d, uint16_t(8 + tree));
    d.resize(8 + tree, 0);
    put16(d, entry_size);
    // Distance from the start of this section to the names: its own four bytes, then the entries.
    // Three entries of 8 bytes give 28.
    put16(d, uint16_t(4 + n * entry_size));
    for (const auto& item : items) {
        std::vector<uint8_t> e = item.entry;
        e.resize(entry_size, 0);
        d.insert(d.end(), e.begin(), e.end());
    }
    for (const auto& item : items) {
        std::vector<uint8_t> name(item.name.begin(), item.name.end());
        name.resize(16, 0);
        d.insert(d.end(), name.begin(), name.end());
    }
    bytes::store16(d.data() + 2, uint16_t(d.size()));
    return d;
}

Tex0Block tex0_block(const Tex0Spec& spec) {
    std::vector<DictItem> textures;
    for (const auto& t : spec.textures) {
        std::vector<uint8_t> e;
        put32(e, t.params);
        put32(e, 0);
        textures.push_back({t.name, e});
    }
    std::vector<DictItem> palettes;
    for (const auto& p : spec.palettes) {
        std::vector<uint8_t> e;
        put16(e, p.offset8);
        put16(e, 0);
        palettes.push_back({p.name, e});
    }

    Tex0Block out;
    auto& b = out.bytes;
    // Reserves the header, so that the first part placed lands at 0x3C; its fields are stored once
    // the offsets are known.
    b.assign(0x3C, 0);
    b[0] = 'T', b[1] = 'E', b[2] = 'X', b[3] = '0';
    // Aligns before appending, so each returned offset is a multiple of 4. An empty part gets the
    // same offset as the part after it.
    const auto place = [&](const std::vector<uint8_t>& part) {
        pad4(b);
        const auto at = uint32_t(b.size());
        b.insert(b.end(), part.begin(), part.end());
        return at;
    };
    out.tex_dict = place(nitro_dict(textures, 8));
    // Moves with the number of textures: one texture makes a dictionary of 44 bytes, which puts
    // this one at 0x3C + 44 = 104.
    out.pal_dict = place(nitro_dict(palettes, 4));
    out.tex_data = place(spec.texels);
    out.tex4x4_data = place(spec.texels4x4);
    out.tex4x4_index = place(spec.index4x4);
    out.pal_data = place(spec.colors);
    pad4(b);
    bytes::store32(b.data() + 0x04, uint32_t(b.size()));
    // Data lengths are stored in units of 8 bytes: 64 bytes of texels give 8, and a remainder is
    // dropped.
    bytes::store16(b.data() + 0x0C, uint16_t(spec.texels.size() / 8));
    bytes::store16(b.data() + 0x0E, uint16_t(out.tex_dict));
    bytes::store32(b.data() + 0x14, out.tex_data);
    bytes::store16(b.data() + 0x1C, uint16_t(spec.texels4x4.size() / 8));
    bytes::store32(b.data() + 0x24, out.tex4x4_data);
    bytes::store32(b.data() + 0x28, out.tex4x4_index);
    bytes::store16(b.data() + 0x30, uint16_t(spec.colors.size() / 8));
    bytes::store16(b.data() + 0x34, uint16_t(out.pal_dict));
    bytes::store32(b.data() + 0x38, out.pal_data);
    return out;
}

Btx0File btx0_file(const Tex0Spec& spec, std::string_view magic) {
    Btx0File out;
    out.block = tex0_block(spec);
    const auto file = nitro3d_file(magic, {out.block.bytes});
    out.bytes = file.bytes;
    // With one block the offset table is four bytes long, so this is 20.
    out.tex0 = file.block_offsets.at(0);
    return out;
}

}  // namespace vl::test
