/*
 * Locates blocks through a table of absolute offsets, and textures and palettes through two
 * dictionaries of one shared layout. parse_tex0() takes a block offset such as file_blocks()
 * returns, reads the block's header, then has read_dict() split each dictionary into named raw
 * entries, which it turns into typed ones. Stored offsets are relative to the block, dictionary or
 * section that holds them, so each is added to its base before use.
 */
#include "import/nns3d.hpp"

#include <algorithm>

#include "common/field_reader.hpp"
#include "common/text_encoding.hpp"

namespace vl::nns3d {

namespace {

constexpr size_t name_length = 16;

// The texture word needs its four bytes and a palette its two; shorter entries are refused rather
// than read past.
constexpr size_t tex_entry_min = 4;
constexpr size_t pal_entry_min = 2;

// Needs at least tex_entry_min bytes in the entry, which parse_tex0() checks first. For a high
// half of 0x0D20, both size fields are 2, so the texture is 8 << 2 = 32 texels each way, and the
// format is 3.
TexEntry tex_entry(const DictEntry& e) {
    const uint32_t lo = bytes::load16(e.bytes.data());
    const uint32_t hi = bytes::load16(e.bytes.data() + 2);
    TexEntry t;
    t.name = e.name;
    t.offset = uint64_t(lo) * 8;
    t.width = uint64_t(8) << ((hi >> 4) & 7);
    t.height = uint64_t(8) << ((hi >> 7) & 7);
    t.params = (hi << 16) | lo;
    t.format = (hi >> 10) & 7;
    t.color0_transparent = ((hi >> 13) & 1) != 0;
    return t;
}

}  // namespace

Result<BlockMap> file_blocks(Bytes file) {
    if (file.size() < 4) return fail("short file");
    bytes::FieldReader r(file);
    const uint64_t table = r.u16(0x0C);
    const uint32_t count = r.u16(0x0E);
    if (!r.ok()) return r.failure();
    BlockMap map;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t o = r.u32(table + 4 * uint64_t(i));
        if (!r.ok()) return r.failure();
        if (!bytes::fits(file.size(), o, 4)) return fail("block past end");
        r.u32(o + 4);  // the size must be readable, though nothing uses it
        if (!r.ok()) return r.failure();
        map.insert_or_assign(latin1_to_utf8(file.subspan(o, 4)), o);
    }
    return map;
}

// The dictionary leads to a section holding the entry size, the offset of the names and, 4 bytes
// in, the entries. With the section at 0x120 and 8-byte entries, entry 2 starts at 0x120 + 4 + 16
// = 0x134. The count is a single byte, so the reservation stays small.
Result<std::vector<DictEntry>> read_dict(Bytes file, uint64_t dict) {
    bytes::FieldReader r(file);
    const uint32_t count = r.u8(dict + 1);
    const uint64_t section = dict + r.u16(dict + 6);
    const uint64_t entry_size = r.u16(section);
    const uint64_t names = section + r.u16(section + 2);
    if (!r.ok()) return r.failure();
    std::vector<DictEntry> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = section + 4 + i * entry_size;
        if (!bytes::fits(file.size(), at, entry_size)) return fail("dictionary data past end");
        const uint64_t name_at = names + name_length * i;
        if (!bytes::fits(file.size(), name_at, name_length)) return fail("dictionary name past end");
        const auto name = file.subspan(name_at, name_length);
        // A name that fills all 16 bytes has no terminator; the search then stops at the field's
        // end and keeps the whole name.
        const auto end = std::find(name.begin(), name.end(), uint8_t(0));
        DictEntry e;
        e.name = latin1_to_utf8({name.begin(), end});
        const auto entry = file.subspan(at, entry_size);
        e.bytes.assign(entry.begin(), entry.end());
        out.push_back(std::move(e));
    }
    return out;
}

Result<Tex0> parse_tex0(std::shared_ptr<const std::vector<uint8_t>> data, uint64_t block) {
    // Null data becomes an empty span, so the header reads fail instead of dereferencing it.
    const Bytes file = data ? Bytes(*data) : Bytes();
    bytes::FieldReader r(file);
    const uint64_t tex_dict = block + r.u16(block + 0x0E);
    const uint64_t tex_data = block + r.u32(block + 0x14);
    const uint64_t tex4x4_data = block + r.u32(block + 0x24);
    const uint64_t tex4x4_index = block + r.u32(block + 0x28);
    const uint64_t pal_dict = block + r.u16(block + 0x34);
    const uint64_t pal_data = block + r.u32(block + 0x38);
    if (!r.ok()) return r.failure();

    Tex0 out;
    auto textures = read_dict(file, tex_dict);
    if (!textures) return std::unexpected(textures.error());
    for (const DictEntry& e : *textures) {
        if (e.bytes.size() < tex_entry_min) return fail("texture entry too short");
        out.textures.push_back(tex_entry(e));
    }
    auto palettes = read_dict(file, pal_dict);
    if (!palettes) return std::unexpected(palettes.error());
    for (const DictEntry& e : *palettes) {
        if (e.bytes.size() < pal_entry_min) return fail("palette entry too short");
        // The stored value counts units of 8 bytes: 0x10 means offset 0x80.
        out.palettes.push_back({e.name, uint64_t(bytes::load16(e.bytes.data())) * 8});
    }
    out.data = std::move(data);
    out.tex_data = tex_data;
    out.tex4x4_data = tex4x4_data;
    out.tex4x4_index = tex4x4_index;
    out.pal_data = pal_data;
    return out;
}

}  // namespace vl::nns3d
