/*
 * Builds archives and scrambled scripts byte by byte, so tests need no real game data. Archives
 * are a 12-byte header, a record table and the stored bytes; record offsets count from the start
 * of the archive and are therefore worked out before any member is appended.
 */
#include "support/game_archive.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "support/lz_encode.hpp"

namespace vl::test {

ArcMember lz_member(std::string name, std::span<const uint8_t> data, bool lz11) {
    return {std::move(name), lz11 ? encode_lz11(data) : encode_lz10(data), uint32_t(data.size())};
}

std::vector<uint8_t> build_archive(const std::vector<ArcMember>& members, size_t name_field) {
    const size_t stride = 12 + name_field;
    std::vector<uint8_t> out;
    bytes::put32(out, 0x00015618);
    bytes::put16(out, uint16_t(members.size()));
    out.resize(12, 0);
    // The first member follows the whole table: two members with a 4-byte name field start at 12 +
    // 2 * 16 = 44.
    size_t data = 12 + stride * members.size();
    for (const ArcMember& m : members) {
        bytes::put32(out, uint32_t(data));
        bytes::put32(out, uint32_t(m.stored.size()));
        bytes::put32(out, m.unpacked);
        std::vector<uint8_t> field(name_field, 0);
        // Longer names are cut to the field and shorter ones padded with zeros; a name that fills
        // the field has no terminator.
        std::copy_n(m.name.begin(), std::min(name_field, m.name.size()), field.begin());
        out.insert(out.end(), field.begin(), field.end());
        data += m.stored.size();
    }
    for (const ArcMember& m : members) out.insert(out.end(), m.stored.begin(), m.stored.end());
    return out;
}

std::vector<uint8_t> fan_out_archive(size_t records, const ArcMember& member) {
    std::vector<uint8_t> out;
    bytes::put32(out, 0x00015618);
    bytes::put16(out, uint16_t(records));
    out.resize(12, 0);
    // Every record repeats this offset, so the stored bytes appear once however many records there
    // are.
    const size_t data = 12 + 12 * records;
    for (size_t i = 0; i < records; ++i) {
        bytes::put32(out, uint32_t(data));
        bytes::put32(out, uint32_t(member.stored.size()));
        bytes::put32(out, member.unpacked);
    }
    out.insert(out.end(), member.stored.begin(), member.stored.end());
    return out;
}

std::vector<uint8_t> fan_out_nest(size_t records, size_t levels, std::span<const uint8_t> innermost) {
    std::vector<uint8_t> level(innermost.begin(), innermost.end());
    // Each level adds only 12 + 12 * records bytes but multiplies the paths to the innermost data:
    // 10 records and 3 levels give 1000. Zero levels return the data unchanged.
    for (size_t l = 0; l < levels; ++l) level = fan_out_archive(records, ArcMember{"", level, 0});
    return level;
}

std::vector<uint8_t> scrambled_script(const char magic[4], std::array<uint8_t, 3> key, uint8_t step,
                                      std::span<const uint8_t> body) {
    std::vector<uint8_t> out(8 + body.size());
    std::copy_n(magic, 4, out.begin());
    std::copy(key.begin(), key.end(), out.begin() + 4);
    out[7] = step;
    for (size_t j = 0; j < body.size(); ++j) {
        const size_t i = j + 8;
        // The key position counts from the start of the file, header included. With key {1, 2, 3}
        // and step 5, the first body byte has i = 8 and is XORed with 3 + 5 * 2 = 13.
        out[i] = uint8_t(body[j] ^ uint8_t(key[i % 3] + step * (i / 3)));
    }
    return out;
}

std::vector<uint8_t> text_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace vl::test
