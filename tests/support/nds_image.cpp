/*
 * Builds a synthetic cartridge image in memory from a plan. build_static makes the program in a
 * plain and a stored form; the stored one goes into the plan's arm9, and build_nds then lays out
 * header, program, overlay table, name table, allocation table and file data in that order. Tables
 * that depend on later positions are reserved as zeros and filled in as the data is placed, and
 * the header's offsets are written last. filler and repeating supply payload bytes, and
 * sample_nds_plan combines all of it.
 */
#include "support/nds_image.hpp"

#include <cstring>
#include <stdexcept>

#include "common/bytes.hpp"
#include "support/game_archive.hpp"
#include "support/lz_encode.hpp"

namespace vl::test {

namespace {

void align(std::vector<uint8_t>& out, size_t to) {
    while (out.size() % to) out.push_back(0xFF);
}

void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) { bytes::store32(out.data() + at, v); }

struct Entry {
    bool is_dir;
    std::string name;
    size_t index;  // file index into plan.files, or dir index
};

struct Dir {
    std::vector<Entry> entries;
    size_t parent = 0;
};

}  // namespace

// Masking with 0x7F keeps each byte below 0x80, so the magic 0xDEC00621, stored as 21 06 C0 DE,
// cannot occur by chance. A seed shifts the pattern by 977 positions per step.
std::vector<uint8_t> filler(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        const uint32_t x = uint32_t(i) + seed * 977u;
        out[i] = uint8_t(((x * 131u) ^ (x >> 9) ^ (x >> 17)) & 0x7F);
    }
    return out;
}

std::vector<uint8_t> repeating(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(((i % 64) * 3 + seed) & 0x7F);
    return out;
}

BuiltStatic build_static(const StaticPlan& plan, uint32_t load) {
    BuiltStatic b;
    b.plain = filler(plan.size);
    // The tail goes in before the autoload blocks, so a block reaching into the last
    // compressed_tail bytes would overwrite the pattern.
    if (plan.compressed_tail) {
        const auto tail = repeating(plan.compressed_tail, 5);
        std::copy(tail.begin(), tail.end(), b.plain.end() - std::ptrdiff_t(tail.size()));
    }
    if (plan.params) {
        // Block data lies end to end from 0x1000, with the 12-byte list entries right behind. For
        // the sample's 0x120, 0x40 and 0x60 bytes the list runs from 0x11C0 to 0x11E4. Nothing
        // here grows the image, so plan.size must cover both.
        uint32_t data = autoload_data_at;
        for (const StaticBlock& blk : plan.autoloads) {
            std::copy(blk.bytes.begin(), blk.bytes.end(), b.plain.begin() + data);
            data += uint32_t(blk.bytes.size());
        }
        const uint32_t list = data;
        for (const StaticBlock& blk : plan.autoloads) {
            set32(b.plain, data, blk.address);
            set32(b.plain, data + 4, uint32_t(blk.bytes.size()));
            set32(b.plain, data + 8, blk.bss);
            data += 12;
        }
        // List start, list end and data start are stored as memory addresses, hence the added
        // load: list offset 0x11C0 becomes 0x020011C0.
        set32(b.plain, params_at - 0x1C, load + list);
        set32(b.plain, params_at - 0x18, load + data);
        set32(b.plain, params_at - 0x14, load + autoload_data_at);
        set32(b.plain, params_at - 0x08, 0);
        set32(b.plain, params_at, 0xDEC00621);
    }
    if (!plan.compressed_tail) {
        b.stored = b.plain;
        return b;
    }
    // The compressed end is stored in the parameters, so without them it would have no place.
    if (!plan.params) throw std::runtime_error("build_static: a compressed image needs module parameters");
    b.stored = encode_blz(b.plain, b.plain.size() - plan.compressed_tail);
    // The compressed end lies in the plain prefix, which the encoder copies as it is.
    set32(b.stored, params_at - 0x08, load + uint32_t(b.stored.size()));
    // The plain copy gets the same word, so that it equals what decompressing the stored image
    // yields.
    set32(b.plain, params_at - 0x08, load + uint32_t(b.stored.size()));
    return b;
}

StaticPlan sized(size_t size, size_t compressed_tail) {
    StaticPlan s;
    s.size = size;
    s.compressed_tail = compressed_tail;
    return s;
}

std::vector<uint8_t> build_nds(const NdsPlan& plan, NdsLayout* layout) {
    // The folder tree in the order the paths first name things.
    std::vector<Dir> dirs(1);
    // Each path is walked from the root, dir 0, and a folder is created when first met, so a
    // parent's index is below its children's. Folders are tracked by index, since push_back may
    // move the elements of dirs.
    for (size_t f = 0; f < plan.files.size(); ++f) {
        const std::string& path = plan.files[f].path;
        size_t dir = 0;
        size_t start = 0;
        while (true) {
            const size_t slash = path.find('/', start);
            if (slash == std::string::npos) {
                dirs[dir].entries.push_back({false, path.substr(start), f});
                break;
            }
            const std::string part = path.substr(start, slash - start);
            size_t child = SIZE_MAX;
            for (const Entry& e : dirs[dir].entries) {
                if (e.is_dir && e.name == part) child = e.index;
            }
            if (child == SIZE_MAX) {
                child = dirs.size();
                dirs.push_back({{}, dir});
                dirs[dir].entries.push_back({true, part, child});
            }
            dir = child;
            start = slash + 1;
        }
    }
    // File ids: the overlays first, then each folder's files in a consecutive run.
    std::vector<uint16_t> first_id(dirs.size());
    std::vector<uint16_t> file_id(plan.files.size());
    uint32_t next = uint32_t(plan.overlays.size());
    // Ids follow folder order, not plan order. In the sample the two overlays take 0 and 1,
    // readme.txt 2, the files directly in data 3 and 4, and leaf.bin 5, although it precedes
    // empty.bin in the plan. A folder without files still gets the next free id as its first.
    for (size_t d = 0; d < dirs.size(); ++d) {
        first_id[d] = uint16_t(next);
        for (const Entry& e : dirs[d].entries) {
            if (!e.is_dir) file_id[e.index] = uint16_t(next++);
        }
    }
    const uint32_t ids = next;

    // One 8-byte row per folder comes first, then the name lists; a row's offset is the table's
    // length just before its list is appended. The root has no parent and stores the folder count
    // there instead.
    std::vector<uint8_t> fnt(dirs.size() * 8, 0);
    for (size_t d = 0; d < dirs.size(); ++d) {
        set32(fnt, d * 8, uint32_t(fnt.size()));
        bytes::store16(fnt.data() + d * 8 + 4, first_id[d]);
        bytes::store16(fnt.data() + d * 8 + 6, d == 0 ? uint16_t(dirs.size()) : uint16_t(0xF000 + dirs[d].parent));
        for (const Entry& e : dirs[d].entries) {
            // The length byte has 7 bits for the length and 0x80 for a folder, so names must be 1
            // to 127 bytes; 0 ends the list. The sample's data folder is 0x84, its four letters,
            // then id 0xF001.
            fnt.push_back(uint8_t(e.name.size() | (e.is_dir ? 0x80 : 0)));
            fnt.insert(fnt.end(), e.name.begin(), e.name.end());
            if (e.is_dir) bytes::put16(fnt, uint16_t(0xF000 + e.index));
        }
        fnt.push_back(0);
    }

    std::vector<uint8_t> out(0x4000, 0);
    std::memcpy(out.data(), plan.title.data(), std::min<size_t>(12, plan.title.size()));
    std::memcpy(out.data() + 0x0C, plan.game_code.data(), std::min<size_t>(4, plan.game_code.size()));
    NdsLayout l;
    l.arm9 = uint32_t(out.size());
    out.resize(out.size() + plan.arm9.size());
    std::copy(plan.arm9.begin(), plan.arm9.end(), out.begin() + l.arm9);
    align(out, 0x200);
    l.ovt = uint32_t(out.size());
    out.resize(out.size() + plan.overlays.size() * 32, 0);
    align(out, 0x200);
    l.fnt = uint32_t(out.size());
    l.fnt_size = uint32_t(fnt.size());
    out.insert(out.end(), fnt.begin(), fnt.end());
    align(out, 0x200);
    l.fat = uint32_t(out.size());
    l.fat_size = ids * 8;
    out.resize(out.size() + l.fat_size, 0);
    align(out, 0x200);

    // Appends the data and records its start and end in the allocation table row for the id, which
    // must already be reserved. The end excludes padding, so an empty file has start equal to end.
    auto place = [&](uint32_t id, const std::vector<uint8_t>& data) {
        align(out, 16);
        set32(out, l.fat + id * 8, uint32_t(out.size()));
        out.insert(out.end(), data.begin(), data.end());
        set32(out, l.fat + id * 8 + 4, uint32_t(out.size()));
    };
    for (size_t i = 0; i < plan.overlays.size(); ++i) {
        const NdsOverlay& ov = plan.overlays[i];
        const std::vector<uint8_t> stored = ov.compressed ? encode_blz(ov.image, 0) : ov.image;
        const size_t at = l.ovt + i * 32;
        set32(out, at, ov.id);
        set32(out, at + 4, ov.base);
        set32(out, at + 8, uint32_t(ov.image.size()));
        set32(out, at + 12, ov.bss);
        set32(out, at + 16, ov.sinit_start);
        set32(out, at + 20, ov.sinit_end);
        // The file id is the overlay's position in the plan, not its own id: the sample's overlay
        // 7 is file 1.
        set32(out, at + 24, uint32_t(i));
        // The low 24 bits hold the stored length and bit 24 marks compression; an uncompressed
        // overlay stores 0.
        set32(out, at + 28, ov.compressed ? (uint32_t(stored.size()) & 0xFFFFFF) | (1u << 24) : 0);
        place(uint32_t(i), stored);
    }
    // Data is placed in plan order while the rows are indexed by id, so the two orders may differ.
    for (size_t f = 0; f < plan.files.size(); ++f) place(file_id[f], plan.files[f].bytes);
    align(out, 16);
    // The used size is taken before the 0x5A bytes are added, so these lie beyond what the header
    // declares.
    l.used = uint32_t(out.size());
    out.resize(out.size() + 0x88, 0x5A);

    set32(out, 0x20, l.arm9);
    set32(out, 0x24, plan.arm9_load);
    set32(out, 0x28, plan.arm9_load);
    set32(out, 0x2C, uint32_t(plan.arm9.size()));
    set32(out, 0x40, l.fnt);
    set32(out, 0x44, l.fnt_size);
    set32(out, 0x48, l.fat);
    set32(out, 0x4C, l.fat_size);
    set32(out, 0x50, l.ovt);
    set32(out, 0x54, uint32_t(plan.overlays.size() * 32));
    set32(out, 0x80, l.used);
    if (layout) *layout = l;
    return out;
}

NdsPlan sample_nds_plan() {
    NdsPlan plan;
    StaticPlan st;
    st.autoloads = {{0x01FF8000, filler(0x120, 1), 0},
                    {0x02400000, filler(0x40, 2), 0x10},
                    {0x027E0000, filler(0x60, 3), 0x200}};
    // The default size 0x116400 puts the tail's start at 0x114400, well clear of the autoload
    // list.
    st.compressed_tail = 0x2000;
    plan.arm9 = build_static(st).stored;
    // Overlay 0 has an 8-byte initializer range, while overlay 7 has an empty one, with start
    // equal to end, and is stored compressed.
    plan.overlays = {
        {0, 0x02200000, 0x100, 0x02200010, 0x02200018, filler(0x300, 4), false},
        {7, 0x02210000, 0, 0x02210000, 0x02210000, repeating(0x800, 6), true},
    };
    const std::vector<uint8_t> plain_script = text_bytes("the plain script body, long enough to matter");
    const std::vector<uint8_t> inner = build_archive({
        {"", text_bytes("RGCNinner graphics"), 0},
        lz_member("", scrambled_script("SBIN", {1, 2, 3}, 4, plain_script), true),
    });
    std::vector<uint8_t> model = text_bytes("0DMB");
    const auto body = repeating(200, 9);
    model.insert(model.end(), body.begin(), body.end());
    const std::vector<uint8_t> archive = build_archive(
        {
            {"gfx\\chara.NCGR", text_bytes("RGCN chara"), 0},
            lz_member("model.nsbmd", model),
            lz_member("", scrambled_script("SBIN", {9, 8, 7}, 3, plain_script)),
            lz_member("inner", inner, true),
            {"tiny", text_bytes("ab"), 0},
        },
        20);
    // The edge cases include a zero-length file, a folder holding only another folder, an
    // upper-case extension, and other.sbin, whose plain text has no script tag.
    plan.files = {
        {"readme.txt", text_bytes("hello")},
        {"data/caf\xE9.bin", filler(100, 7)},
        {"data/deep/more/leaf.bin", filler(33, 8)},
        {"data/empty.bin", {}},
        {"script/intro.sbin", scrambled_script("SBIN", {0x10, 0x20, 0x30}, 0x11, plain_script)},
        {"script/LOUD.SBIN", scrambled_script("SBIN", {0x10, 0x20, 0x30}, 0x11, plain_script)},
        {"script/note.txrc", scrambled_script("TXRC", {5, 6, 7}, 1, plain_script)},
        {"script/other.sbin", text_bytes("NOPE but long enough")},
        {"arc/pack.bin", archive},
    };
    return plan;
}

}  // namespace vl::test
