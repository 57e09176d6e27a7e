#include "machine/virtual_rom.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "common/json_text.hpp"
#include "common/safe_path.hpp"

namespace vl {
namespace {

using nlohmann::json;

std::optional<json> read_json(const std::filesystem::path& p) {
    const auto text = files::read_text(p);
    if (!text) return std::nullopt;
    auto j = json_text::parse(*text);
    if (!j) return std::nullopt;
    return std::move(*j);
}

// Element i of a JSON array as a non-negative integer; 0 for anything else.
uint64_t u64_element(const json& v, size_t i) {
    if (!v.is_array() || i >= v.size()) return 0;
    const json& e = v[i];
    if (!e.is_number_unsigned() && !(e.is_number_integer() && e.get<int64_t>() >= 0)) return 0;
    return e.get<uint64_t>();
}

// The same, its low 32 bits.
uint32_t u32_element(const json& v, size_t i) { return uint32_t(u64_element(v, i)); }

constexpr uint32_t align_up(uint64_t v) { return uint32_t((v + 0x1FF) & ~uint64_t(0x1FF)); }

// Fills `out` from the file at byte `at`; what cannot be read stays 0.
void read_file_part(const std::filesystem::path& path, uint64_t at, std::span<uint8_t> out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
}

struct FileEntry {
    uint64_t id = 0;  // whole, so that an id past the table never lands on another file's entry
    std::string path;
    std::optional<size_t> range;  // index of the range added for this file
};

}  // namespace

VirtualRom VirtualRom::open(const std::filesystem::path& given) {
    VirtualRom v;
    // "…/content/" names the same folder as "…/content"; its parent must be the game folder all the same.
    const std::filesystem::path content = normal_folder(given);
    const std::filesystem::path fs = content / "fs";

    // Regions of the cartridge, in ascending key order (the JSON object keeps its keys sorted).
    std::optional<uint32_t> fat_offset;
    std::optional<size_t> fat_range;
    if (const auto rom = read_json(fs / "rom.json"); rom && rom->is_object()) {
        for (const auto& [key, value] : rom->items()) {
            const uint32_t offset = u32_element(value, 0);
            const uint32_t size = u32_element(value, 1);
            if (key == "fat.bin") fat_offset = offset;
            const auto file = safe_join(fs, key);
            if (!file) continue;
            if (key == "fat.bin") fat_range = v.ranges_.size();
            v.ranges_.push_back({offset, offset + size, {*file, nullptr}});
        }
    }

    // The files of the cartridge's file system.
    std::vector<FileEntry> entries;
    if (const auto index = read_json(fs / "index.json"); index && index->is_array()) {
        for (const json& e : *index) {
            FileEntry f;
            f.id = u64_element(e, 0);
            if (e.is_array() && e.size() > 1 && e[1].is_string()) f.path = e[1].get<std::string>();
            // A path that could leave the folder gives no range and is never patched.
            const auto file = safe_join(fs, f.path);
            if (file) {
                f.range = v.ranges_.size();
                v.ranges_.push_back({u32_element(e, 2), u32_element(e, 3), {*file, nullptr}});
            }
            entries.push_back(std::move(f));
        }
    }

    // The translation's replacement files, appended after the extracted data.
    const std::filesystem::path patch_fs = content.parent_path() / "patch" / "fs";
    std::error_code ec;
    const bool patching = content.has_parent_path() && !std::getenv("VL_NO_PATCH") && fat_offset &&
                          std::filesystem::is_directory(patch_fs, ec);
    auto table = patching ? files::read(fs / "fat.bin") : std::unexpected(Error{"no patch step"});
    if (table) {
        uint64_t last_end = 0;
        for (const Range& r : v.ranges_) last_end = std::max<uint64_t>(last_end, r.end);
        uint32_t cursor = align_up(last_end);
        v.patch_start = cursor;

        std::vector<bool> dropped(v.ranges_.size(), false);
        std::vector<Range> added;
        for (const FileEntry& f : entries) {
            if (!f.range) continue;
            const auto patch_file = safe_join(patch_fs, f.path);
            auto replacement = patch_file ? files::read(*patch_file) : std::unexpected(patch_file.error());
            if (!replacement || f.id >= table->size() / 8) continue;
            // Only this file's own range goes: another file (an empty one, say) may start at the same offset.
            dropped[*f.range] = true;
            const auto len = uint32_t(replacement->size());
            bytes::store32(table->data() + size_t(f.id) * 8, cursor);
            bytes::store32(table->data() + size_t(f.id) * 8 + 4, cursor + len);
            added.push_back({cursor, cursor + len,
                             {{}, std::make_shared<const std::vector<uint8_t>>(std::move(*replacement))}});
            v.patched.push_back(f.path);
            cursor = align_up(uint64_t(cursor) + len);
        }
        if (!v.patched.empty()) {
            const auto len = uint32_t(table->size());
            if (fat_range) dropped[*fat_range] = true;
            added.push_back({*fat_offset, *fat_offset + len,
                             {{}, std::make_shared<const std::vector<uint8_t>>(std::move(*table))}});
        }
        std::vector<Range> kept;
        for (size_t i = 0; i < v.ranges_.size(); ++i)
            if (!dropped[i]) kept.push_back(std::move(v.ranges_[i]));
        for (Range& r : added) kept.push_back(std::move(r));
        v.ranges_ = std::move(kept);
    }

    v.finish();
    return v;
}

void VirtualRom::finish() {
    std::stable_sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    max_end_.resize(ranges_.size());
    uint32_t m = 0;
    for (size_t i = 0; i < ranges_.size(); ++i) max_end_[i] = m = std::max(m, ranges_[i].end);
}

std::vector<uint8_t> VirtualRom::read(uint32_t offset, uint32_t length) const {
    std::vector<uint8_t> out(length, 0);
    read_into(offset, out);
    return out;
}

void VirtualRom::read_into(uint32_t offset, std::span<uint8_t> out) const {
    std::fill(out.begin(), out.end(), uint8_t(0));
    const uint64_t a = offset;
    const uint64_t e = a + out.size();
    // The running maximum of ends ascends even where ranges share a start or overlap, so every range before
    // the found one ends at or before a.
    const auto first = std::upper_bound(max_end_.begin(), max_end_.end(), a,
                                        [](uint64_t x, uint32_t m) { return x < m; }) - max_end_.begin();
    for (size_t i = size_t(first); i < ranges_.size() && ranges_[i].start < e; ++i) {
        const Range& r = ranges_[i];
        const uint64_t lo = std::max<uint64_t>(r.start, a);
        const uint64_t hi = std::min<uint64_t>(r.end, e);
        if (hi <= lo) continue;
        const auto part = out.subspan(size_t(lo - a), size_t(hi - lo));
        // A later range hides an earlier one over their common offsets, also where it has no bytes to give.
        std::fill(part.begin(), part.end(), uint8_t(0));
        if (r.source.bytes) {
            if (hi - r.start <= r.source.bytes->size())
                std::memcpy(part.data(), r.source.bytes->data() + (lo - r.start), part.size());
        } else {
            read_file_part(r.source.file, lo - r.start, part);
        }
    }
}

}  // namespace vl
