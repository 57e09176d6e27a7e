/*
 * Takes the ARM9 program out of the image and writes it as separate binaries for the engine
 * folder. arm9_static finds and, if needed, decompresses the main program; arm9_autoloads then
 * reads its table from that decoded result, so the order matters. write_engine runs both, adds the
 * overlays listed in the image's overlay table, and records address, size and hash of what it
 * wrote in memory_map.json. Last it copies two tables from the static program into g7221.pack.
 * Addresses inside the program are guest addresses and become offsets by subtracting the load
 * address.
 */
#include "import/arm9.hpp"

#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/folders.hpp"
#include "import/hex_sha1.hpp"

namespace vl::extract {

namespace {

// These two addresses decide which autoload blocks get a name; write_engine skips blocks loaded
// anywhere else.
constexpr uint32_t itcm_address = 0x01FF8000;
constexpr uint32_t dtcm_address = 0x027E0000;

// The voice decoder's two tables, by guest address and length.
constexpr uint32_t voice_table1 = 0x020FBC00;
constexpr uint32_t voice_table1_size = 0x80;
constexpr uint32_t voice_table2 = 0x02112E00;
constexpr uint32_t voice_table2_size = 0x3600;

std::unexpected<Error> bad_blz() { return damaged("BLZ stream"); }

// Position of the first module parameters magic at any alignment.
std::optional<size_t> find_magic(std::span<const uint8_t> program) {
    static constexpr uint8_t magic[4] = {0x21, 0x06, 0xC0, 0xDE};
    if (program.size() < 4) return std::nullopt;
    const void* hit = ::memmem(program.data(), program.size(), magic, 4);
    if (!hit) return std::nullopt;
    return size_t(static_cast<const uint8_t*>(hit) - program.data());
}

Result<void> write_bytes(const std::filesystem::path& path, std::span<const uint8_t> data) {
    return folders::write_file(path, data);
}

Result<void> write_text(const std::filesystem::path& path, const std::string& text) {
    return folders::write_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

nlohmann::json image_entry(std::span<const uint8_t> bytes, uint32_t base) {
    return {{"base", base}, {"sha1", hex_sha1(bytes)}, {"size", bytes.size()}};
}

}  // namespace

// Decodes backwards inside one buffer: input is read down from the footer while output is written
// down from the new, larger end. `end` is where the compressed data stops in `data`, and anything
// after it is dropped. The last 8 bytes before it hold the compressed length (3 bytes), the footer
// length (1) and the growth (4).
Result<std::vector<uint8_t>> blz_decode(std::span<const uint8_t> data, uint64_t end) {
    if (end < 8 || end > data.size()) return bad_blz();
    const uint64_t compressed = uint64_t(data[end - 8]) | (uint64_t(data[end - 7]) << 8) | (uint64_t(data[end - 6]) << 16);
    const uint64_t footer = data[end - 5];
    const uint64_t growth = bytes::load32(data.data() + end - 4);
    if (footer > end || compressed > end) return bad_blz();
    // Each input byte yields at most 9 output bytes, so a larger growth cannot decode; refuse it before
    // allocating for it.
    if (growth > 9 * compressed) return bad_blz();
    std::vector<uint8_t> buf(end + growth, 0);
    std::memcpy(buf.data(), data.data(), end);
    uint64_t s = end - footer;
    // Bytes below this point were stored plain and stay where they are. With end 0x100, compressed
    // 0x80, footer 8 and growth 0x40, reading runs from 0xF8 down to 0x80 and writing from 0x140
    // down to 0x80.
    const uint64_t limit = end - compressed;
    uint64_t d = end + growth;
    const uint64_t size = buf.size();
    while (s > limit) {
        // One flag byte governs up to eight items, highest bit first: a set bit is a back
        // reference, a clear bit a literal byte. The input may end with flag bits left over.
        const uint8_t flags = buf[--s];
        for (int bit = 7; bit >= 0 && s > limit; --bit) {
            if ((flags >> bit) & 1) {
                if (s < 2) return bad_blz();
                const uint8_t b1 = buf[s - 1];
                const uint8_t b0 = buf[s - 2];
                s -= 2;
                // Twelve bits of distance and four of length, both biased by 3: b1 0x21 with b0
                // 0x05 copies 5 bytes from 0x108 above.
                const uint64_t distance = ((uint64_t(b1 & 0x0F) << 8) | b0) + 3;
                const unsigned count = (b1 >> 4) + 3;
                // Copying one byte at a time matters when the distance is shorter than the count:
                // distance 3 with count 6 writes the same three bytes twice.
                for (unsigned k = 0; k < count; ++k) {
                    if (d == 0 || d - 1 + distance >= size) return bad_blz();
                    --d;
                    buf[d] = buf[d + distance];
                }
            } else {
                if (d == 0) return bad_blz();
                --s;
                --d;
                buf[d] = buf[s];
            }
        }
    }
    // Output must end exactly where the plain part begins; otherwise there would be a gap, or
    // plain bytes would have been overwritten.
    if (d != limit) return bad_blz();
    return buf;
}

Result<std::vector<uint8_t>> arm9_static(std::span<const uint8_t> image) {
    const uint32_t offset = u32le(image, 0x20);
    const uint32_t load = u32le(image, 0x28);
    const uint32_t size = u32le(image, 0x2C);
    if (uint64_t(offset) + size > image.size()) return damaged("ARM9 outside the image");
    const std::span<const uint8_t> program = image.subspan(offset, size);
    const auto m = find_magic(program);
    // Without module parameters nothing says the program is compressed, so it is returned as
    // stored.
    if (!m) return std::vector<uint8_t>(program.begin(), program.end());
    if (*m < 8) return damaged("module parameters cut short");
    // The word 8 bytes before the magic is the guest address where the compressed data ends, or
    // zero for a plain program. With load 0x02000000 and end 0x02080000, blz_decode gets 0x80000.
    const uint32_t compressed_end = u32le(program, *m - 8);
    if (compressed_end == 0) return std::vector<uint8_t>(program.begin(), program.end());
    if (compressed_end < load) return bad_blz();
    return blz_decode(program, compressed_end - load);
}

// `static_image` must be the decoded result of arm9_static, since the table and the block data are
// looked up inside it; `image` serves only for the load address.
Result<std::vector<Autoload>> arm9_autoloads(std::span<const uint8_t> image, std::span<const uint8_t> static_image) {
    const uint32_t load = u32le(image, 0x28);
    std::vector<Autoload> blocks;
    const auto m = find_magic(static_image);
    if (!m) return blocks;
    if (*m < 0x1C) return damaged("module parameters cut short");
    const uint32_t list_start = u32le(static_image, *m - 0x1C);
    const uint32_t list_end = u32le(static_image, *m - 0x18);
    const uint32_t data_start = u32le(static_image, *m - 0x14);
    // An empty table is valid and yields no blocks.
    if (list_start >= list_end) return blocks;
    if (data_start < load) return damaged("autoload block outside the image");
    // Blocks lie back to back in table order without offsets of their own, so this position
    // advances by each size: a first block of 0x200 bytes at 0x1000 puts the second at 0x1200.
    // Skipping an entry would shift all later ones.
    uint64_t data = data_start - load;
    // Counted in 64 bits so that adding 12 near the top of the address range cannot wrap.
    for (uint64_t entry = list_start; entry < list_end; entry += 12) {
        if (entry < load || !bytes::fits(static_image.size(), entry - load, 12)) {
            return damaged("autoload table outside the image");
        }
        const uint64_t at = entry - load;
        Autoload block;
        block.address = u32le(static_image, at);
        const uint32_t size = u32le(static_image, at + 4);
        // Only the bss size is carried along; no zero bytes are added to the block.
        block.bss = u32le(static_image, at + 8);
        if (!bytes::fits(static_image.size(), data, size)) return damaged("autoload block outside the image");
        block.bytes.assign(static_image.begin() + std::ptrdiff_t(data), static_image.begin() + std::ptrdiff_t(data + size));
        data += size;
        if (block.address == itcm_address) block.name = "itcm";
        else if (block.address == dtcm_address) block.name = "dtcm";
        blocks.push_back(std::move(block));
    }
    return blocks;
}

Result<void> write_engine(std::span<const uint8_t> image, const std::filesystem::path& engine_dir) {
    WriteBudget budget(image.size());
    return write_engine(image, engine_dir, budget);
}

// Files are written as they are produced, so an error part way leaves the earlier ones in place.
// The budget is charged before each binary is written, but not for the map or the pack.
Result<void> write_engine(std::span<const uint8_t> image, const std::filesystem::path& engine_dir,
                          WriteBudget& budget) {
    nlohmann::json map = nlohmann::json::object();

    auto static_image = arm9_static(image);
    if (!static_image) return std::unexpected(static_image.error());
    if (auto r = budget.produce(static_image->size()); !r) return r;
    if (auto r = write_bytes(engine_dir / "static.bin", *static_image); !r) return r;
    // The map uses the constant static_base here, as do the voice table offsets further down, not
    // the load address from the image.
    map["static"] = image_entry(*static_image, static_base);

    auto blocks = arm9_autoloads(image, *static_image);
    if (!blocks) return std::unexpected(blocks.error());
    for (const Autoload& block : *blocks) {
        if (!block.name) continue;
        if (auto r = budget.produce(block.bytes.size()); !r) return r;
        if (auto r = write_bytes(engine_dir / fmt::format("{}.bin", *block.name), block.bytes); !r) return r;
        nlohmann::json entry = image_entry(block.bytes, block.address);
        entry["bss"] = block.bss;
        map[*block.name] = std::move(entry);
    }

    const uint32_t table = u32le(image, 0x50);
    const uint32_t table_size = u32le(image, 0x54);
    const uint32_t fat = u32le(image, 0x48);
    // Overlay records are 32 bytes long; a remainder shorter than that at the end of the table is
    // ignored.
    for (uint64_t i = 0; i < table_size / 32; ++i) {
        const uint64_t at = uint64_t(table) + i * 32;
        if (!bytes::fits(image.size(), at, 32)) return damaged("overlay table outside the image");
        const uint32_t id = u32le(image, at);
        const uint32_t base = u32le(image, at + 0x04);
        const uint32_t bss = u32le(image, at + 0x0C);
        const uint32_t sinit_start = u32le(image, at + 0x10);
        const uint32_t sinit_end = u32le(image, at + 0x14);
        const uint32_t file_id = u32le(image, at + 0x18);
        const uint32_t flags = u32le(image, at + 0x1C);
        // The overlay's data is found through its file id, not its overlay id: file 5 has its
        // start and end offsets 40 bytes into the file table.
        const uint64_t fat_at = uint64_t(fat) + uint64_t(file_id) * 8;
        bool ok = bytes::fits(image.size(), fat_at, 8);
        uint32_t start = 0, end = 0;
        if (ok) {
            start = u32le(image, fat_at);
            end = u32le(image, fat_at + 4);
            ok = end >= start && end <= image.size();
        }
        if (!ok) return damaged(fmt::format("overlay {} outside the image", id));
        const std::span<const uint8_t> stored = image.subspan(start, end - start);
        std::vector<uint8_t> overlay;
        // Bit 24 marks a compressed overlay and the low 24 bits give its compressed size, so
        // 0x01004000 means 0x4000 bytes. A size of zero or beyond the file falls back to the whole
        // file.
        if (flags & (1u << 24)) {
            uint64_t n = flags & 0xFFFFFF;
            if (n == 0 || n > stored.size()) n = stored.size();
            auto decoded = blz_decode(stored, n);
            if (!decoded) return std::unexpected(decoded.error());
            overlay = std::move(*decoded);
        } else {
            overlay.assign(stored.begin(), stored.end());
        }
        const std::string key = fmt::format("ov{:02}", id);
        // A table that names one large file many times is refused here, before the disk fills.
        if (auto r = budget.produce(overlay.size()); !r) return r;
        if (auto r = write_bytes(engine_dir / (key + ".bin"), overlay); !r) return r;
        nlohmann::json entry = image_entry(overlay, base);
        entry["bss"] = bss;
        entry["sinit"] = nlohmann::json::array({sinit_start, sinit_end});
        // Overlay 7 gets the key "ov07"; if an id occurs twice, the later record replaces the
        // earlier map entry.
        map[key] = std::move(entry);
    }

    if (auto r = write_text(engine_dir / "memory_map.json", map.dump(2)); !r) return r;

    constexpr uint64_t table1_at = voice_table1 - static_base;
    constexpr uint64_t table2_at = voice_table2 - static_base;
    // The second table lies above the first, so checking its end covers both.
    if (static_image->size() < table2_at + voice_table2_size) return damaged("voice tables");
    std::vector<uint8_t> pack = {'V', 'L', 'T', 'B'};
    // The header is the 4-byte tag and five 32-bit words, 24 bytes, which puts the first table at
    // offset 24 and the second at 24 + 0x80 = 152.
    pack.reserve(24 + voice_table1_size + voice_table2_size);
    bytes::put32(pack, 2);
    bytes::put32(pack, voice_table1);
    bytes::put32(pack, voice_table1_size);
    bytes::put32(pack, voice_table2);
    bytes::put32(pack, voice_table2_size);
    pack.insert(pack.end(), static_image->begin() + table1_at, static_image->begin() + table1_at + voice_table1_size);
    pack.insert(pack.end(), static_image->begin() + table2_at, static_image->begin() + table2_at + voice_table2_size);
    return write_bytes(engine_dir / "g7221.pack", pack);
}

}  // namespace vl::extract
