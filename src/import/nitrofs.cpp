#include "import/nitrofs.hpp"

#include <array>
#include <map>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/folders.hpp"
#include "common/safe_path.hpp"
#include "common/text_encoding.hpp"

namespace vl {

namespace {

constexpr unsigned max_depth = 32;
// File ids are 16 bits wide: a real table cannot list more files than that.
constexpr size_t max_files = 0x10000;

struct Region {
    const char* file;
    uint32_t offset_at;  // header word holding the offset, or none
    uint32_t size_at;    // header word holding the size, or none
    uint32_t fixed_offset;
    uint32_t fixed_size;
};

constexpr uint32_t none = 0xFFFFFFFF;

// In the order they are written.
constexpr std::array<Region, 6> regions = {{
    {"header.bin", none, none, 0, 0x4000},
    {"fnt.bin", 0x40, 0x44, 0, 0},
    {"fat.bin", 0x48, 0x4C, 0, 0},
    {"ovt9.bin", 0x50, 0x54, 0, 0},
    {"signature.bin", 0x80, none, 0, 0x88},
    {"arm9.bin", 0x20, 0x2C, 0, 0},
}};

// Names at the top of "fs" that the extraction writes itself.
bool reserved_top_name(std::string_view name) {
    if (name == "index.json" || name == "rom.json") return true;
    for (const Region& r : regions) {
        if (name == r.file) return true;
    }
    return false;
}

std::unexpected<Error> cut_short() { return extract::damaged("name table cut short"); }

// Folder states during one walk.
constexpr uint8_t walk_open = 1;  // being listed: an ancestor of what is listed now
constexpr uint8_t walk_done = 2;

}  // namespace

namespace nitrofs {

namespace {

// `walked`: the state of every folder of this walk, by the low 12 bits of its id.
Result<void> walk_folder(std::span<const uint8_t> image, uint32_t fnt, uint16_t dir, const std::string& prefix,
                         uint32_t fat, std::vector<extract::FsFile>& out, unsigned depth,
                         std::vector<uint8_t>& walked) {
    if (depth > max_depth) return extract::damaged("directory loop");
    // Every folder has one place in the tree: one that lists its own ancestor loops, and a table that names
    // a folder twice would fan out without end.
    uint8_t& state = walked[dir & 0xFFF];
    if (state == walk_open) return extract::damaged("directory loop");
    if (state == walk_done) return extract::damaged(fmt::format("folder {:?} listed twice", prefix));
    state = walk_open;
    const uint64_t size = image.size();
    const uint64_t entry = uint64_t(fnt) + uint64_t(dir & 0xFFF) * 8;
    if (!bytes::fits(size, entry, 8)) return cut_short();
    const uint32_t sub = extract::u32le(image, entry);
    uint32_t next_id = bytes::load16(image.data() + entry + 4);
    uint64_t p = uint64_t(fnt) + sub;
    // Names in this folder, true for a sub-folder: one name must not stand for two things.
    std::map<std::string, bool> names;
    while (p < size) {
        const uint8_t b = image[p++];
        if (b == 0) {
            state = walk_done;
            return {};
        }
        const size_t len = b & 0x7F;
        if (!bytes::fits(size, p, len)) return cut_short();
        const std::span<const uint8_t> raw = image.subspan(p, len);
        p += len;
        const std::string name = latin1_to_utf8(raw);
        // A name must stay one component inside its directory, and must not overwrite our own files.
        if (name.find('/') != std::string::npos || !safe_relative_path(name)) {
            return extract::damaged(fmt::format("unsafe file name {:?}", prefix + name));
        }
        if (prefix.empty() && reserved_top_name(name)) {
            return extract::damaged(fmt::format("name {:?} clashes with the extraction's own files", name));
        }
        const bool is_dir = b & 0x80;
        if (const auto [it, fresh] = names.try_emplace(name, is_dir); !fresh) {
            return extract::damaged(it->second != is_dir
                                        ? fmt::format("{:?} is both a file and a folder", prefix + name)
                                        : fmt::format("{:?} listed twice", prefix + name));
        }
        if (!(b & 0x80)) {
            const uint64_t at = uint64_t(fat) + uint64_t(uint16_t(next_id)) * 8;
            bool ok = bytes::fits(size, at, 8);
            uint32_t start = 0, end = 0;
            if (ok) {
                start = extract::u32le(image, at);
                end = extract::u32le(image, at + 4);
                ok = end >= start && end <= size;
            }
            if (!ok) return extract::damaged(fmt::format("{}{} outside the image", prefix, name));
            if (out.size() >= max_files) return extract::damaged("more files than a file table can hold");
            out.push_back({prefix + name, start, end, uint16_t(next_id)});
            next_id = uint16_t(next_id + 1);
            continue;
        }
        if (!bytes::fits(size, p, 2)) return cut_short();
        const uint16_t child = bytes::load16(image.data() + p);
        if (auto r = walk_folder(image, fnt, child, prefix + name + "/", fat, out, depth + 1, walked); !r) return r;
        p += 2;
    }
    return cut_short();
}

}  // namespace

Result<void> walk(std::span<const uint8_t> image, uint32_t fnt, uint16_t dir, const std::string& prefix,
                  uint32_t fat, std::vector<extract::FsFile>& out, unsigned depth) {
    std::vector<uint8_t> walked(0x1000, 0);
    return walk_folder(image, fnt, dir, prefix, fat, out, depth, walked);
}

}  // namespace nitrofs

namespace extract {

Result<std::vector<FsFile>> nitrofs(std::span<const uint8_t> image) {
    const uint32_t fnt = u32le(image, 0x40);
    const uint32_t fat = u32le(image, 0x48);
    const uint32_t fat_size = u32le(image, 0x4C);
    if (fnt >= image.size() || uint64_t(fat) + fat_size > image.size()) {
        return damaged("file tables outside the image");
    }
    std::vector<FsFile> files;
    if (auto r = nitrofs::walk(image, fnt, 0xF000, "", fat, files, 0); !r) return std::unexpected(r.error());
    return files;
}

Result<void> write_fs_tables(std::span<const uint8_t> image, const std::vector<FsFile>& files,
                             const std::filesystem::path& fs_dir) {
    WriteBudget budget(image.size());
    return write_fs_tables(image, files, fs_dir, budget);
}

Result<void> write_fs_tables(std::span<const uint8_t> image, const std::vector<FsFile>& files,
                             const std::filesystem::path& fs_dir, WriteBudget& budget) {
    nlohmann::json index = nlohmann::json::array();
    for (const FsFile& f : files) index.push_back(nlohmann::json::array({f.id, f.path, f.start, f.end}));
    const std::string index_text = index.dump();
    if (auto r = folders::write_file(fs_dir / "index.json",
                                     std::span(reinterpret_cast<const uint8_t*>(index_text.data()), index_text.size()));
        !r)
        return r;

    nlohmann::json rom = nlohmann::json::object();
    for (const Region& region : regions) {
        const uint32_t offset = region.offset_at == none ? region.fixed_offset : u32le(image, region.offset_at);
        const uint32_t size = region.size_at == none ? region.fixed_size : u32le(image, region.size_at);
        const uint64_t end = std::min<uint64_t>(uint64_t(offset) + size, image.size());
        if (end < offset) return damaged(fmt::format("{} outside the image", region.file));
        if (auto r = budget.produce(end - offset); !r) return r;
        if (auto r = folders::write_file(fs_dir / region.file, image.subspan(offset, end - offset)); !r) return r;
        rom[region.file] = nlohmann::json::array({offset, size});
    }
    const std::string rom_text = rom.dump();
    return folders::write_file(fs_dir / "rom.json",
                               std::span(reinterpret_cast<const uint8_t*>(rom_text.data()), rom_text.size()));
}

}  // namespace extract

}  // namespace vl
