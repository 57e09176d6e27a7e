/*
 * Unpacks an archive into a folder tree by walking its record table, where a record gives a
 * member's offset, stored length, unpacked size and, if the stride leaves room, a name. A member
 * is decompressed when its record and header agree on the size, then either recursed into as a
 * nested archive or written as a file with an extension picked from its first bytes. One budget
 * and one file counter go by reference through the whole recursion, so their totals span nested
 * archives. The first error ends the walk, and files written before it are not removed here.
 */
#include "import/archive.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/folders.hpp"
#include "common/safe_path.hpp"
#include "common/text_encoding.hpp"
#include "import/lz.hpp"

namespace vl::extract {

namespace {

struct Kind {
    // Four characters plus the terminating zero, which the comparison in member_extension leaves
    // out.
    char magic[5];
    const char* extension;
};

constexpr std::array<Kind, 16> kinds = {{
    {"0ACB", "nsbca"}, {"0AMB", "nsbma"}, {"0APB", "nsbtp"}, {"0CVB", "nsbva"},
    {"0DMB", "nsbmd"}, {"0TAB", "nsbta"}, {"0XTB", "nsbtx"}, {"RCMN", "nmcr"},
    {"RCSN", "nscr"},  {"RECN", "ncer"},  {"RGCN", "ncgr"},  {"RLCN", "nclr"},
    {"RNFN", "nftr"},  {"RNAN", "nanr"},  {"SBIN", "sbin"},  {"TERM", "term"},
}};

// Changes ASCII letters only, so the multi-byte UTF-8 characters of a member name pass through
// intact.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

Result<void> unpack(std::span<const uint8_t> bytes, const std::filesystem::path& folder, uint64_t& counter,
                    unsigned depth, WriteBudget& budget) {
    // The outermost archive has depth 0, so depth 16 is still unpacked and 17 is refused.
    if (depth > max_archive_depth) return damaged("archives nested too deep");
    if (auto r = budget.member(0); !r) return r;
    if (auto r = folders::make(folder); !r) return r;
    const uint64_t size = bytes.size();
    if (size < 6) return damaged("archive record table");
    const uint16_t n = bytes::load16(bytes.data() + 4);
    // An archive without records succeeds and leaves its folder empty, even when it is shorter
    // than 16 bytes.
    if (n == 0) return {};
    // archive_stride reads the first record's offset at bytes 12 to 15.
    if (size < 16) return damaged("archive record table");
    const uint64_t stride = archive_stride(bytes, n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t at = 12 + i * stride;
        if (!bytes::fits(size, at, 12)) return damaged("archive record table");
        const uint32_t offset = u32le(bytes, at);
        const uint32_t length = u32le(bytes, at + 4);
        const uint32_t unpacked = u32le(bytes, at + 8);
        // The sum is taken in 64 bits because two 32-bit fields could wrap and pass the check.
        if (uint64_t(offset) + length > size) return damaged("archive entry outside its archive");
        std::string name;
        // What the stride leaves after the three 12-byte fields is the name, so the whole stride
        // must now fit as well.
        if (stride >= 13) {
            if (!bytes::fits(size, at, stride)) return damaged("archive record table");
            name = member_name(bytes.subspan(at + 12, stride - 12));
        }
        const std::span<const uint8_t> stored = bytes.subspan(offset, length);
        // Every decompression counts, so one member named by many records costs its size each time.
        if (looks_compressed(stored, unpacked)) {
            if (auto r = budget.produce(unpacked); !r) return r;
        }
        // Data that fails to decode is kept as stored rather than ending the extraction.
        const std::optional<std::vector<uint8_t>> decoded = unpack_member(stored, unpacked);
        const std::span<const uint8_t> member = decoded ? std::span<const uint8_t>(*decoded) : stored;
        // The index keeps members with equal names apart: record 3 named "map" becomes "0003_map",
        // and without a name "0003".
        const std::string base = name.empty() ? fmt::format("{:04}", i) : fmt::format("{:04}_{}", i, name);
        if (has_archive_magic(member, 13)) {
            auto sub = safe_join(folder, base);
            if (!sub) return std::unexpected(sub.error());
            if (auto r = unpack(member, *sub, counter, depth + 1, budget); !r) return r;
            continue;
        }
        const std::string_view ext = member_extension(member);
        const std::string dotted = fmt::format(".{}", ext);
        // Compared without case, so "0002_A.NSBMD" keeps its name, while "0002_a.bin" holding the
        // same kind of data becomes "0002_a.bin.nsbmd".
        const std::string low = lower(base);
        const bool has_ext = low.size() >= dotted.size() && low.ends_with(dotted);
        const std::string file = has_ext ? base : fmt::format("{}.{}", base, ext);
        auto path = safe_join(folder, file);
        if (!path) return std::unexpected(path.error());
        if (auto r = budget.member(member.size()); !r) return r;
        if (auto r = folders::write_file(*path, member); !r) return r;
        ++counter;
    }
    return {};
}

}  // namespace

bool has_archive_magic(std::span<const uint8_t> bytes, size_t min_size) {
    return bytes.size() >= min_size && bytes.size() >= 4 && bytes::load32(bytes.data()) == archive_magic;
}

uint64_t archive_stride(std::span<const uint8_t> bytes, uint16_t count) {
    // Member data starts right after the table, so the first offset reveals the record size:
    // offset 76 with 2 records gives (76 - 12) / 2 = 32, which is 20 bytes of name.
    const uint32_t first = u32le(bytes, 12);
    return first > 12 ? (uint64_t(first) - 12) / count : 12;
}

bool looks_compressed(std::span<const uint8_t> member, uint32_t unpacked_size) {
    if (member.size() < 4 || (member[0] != 0x10 && member[0] != 0x11) || unpacked_size == 0) return false;
    // The size is 24 bits, low byte first: 10 00 20 00 gives 0x2000, so the record must say 8192.
    const uint32_t header_size = uint32_t(member[1]) | (uint32_t(member[2]) << 8) | (uint32_t(member[3]) << 16);
    return header_size == unpacked_size;
}

std::optional<std::vector<uint8_t>> unpack_member(std::span<const uint8_t> member, uint32_t unpacked_size) {
    if (!looks_compressed(member, unpacked_size)) return std::nullopt;
    return lz(member);
}

std::string member_name(std::span<const uint8_t> field) {
    // A name that fills its field has no zero, and then the whole field is taken.
    const auto nul = std::find(field.begin(), field.end(), uint8_t(0));
    std::string name = latin1_to_utf8(field.first(size_t(nul - field.begin())));
    std::replace(name.begin(), name.end(), '\\', '/');
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

std::string_view member_extension(std::span<const uint8_t> member) {
    if (member.size() >= 4) {
        for (const Kind& k : kinds) {
            if (std::memcmp(member.data(), k.magic, 4) == 0) return k.extension;
        }
    }
    return "bin";
}

Result<void> unpack_arc(std::span<const uint8_t> bytes, const std::filesystem::path& folder, uint64_t& counter,
                        WriteBudget& budget) {
    return unpack(bytes, folder, counter, 0, budget);
}

Result<void> unpack_arc(std::span<const uint8_t> bytes, const std::filesystem::path& folder, uint64_t& counter) {
    WriteBudget budget(bytes.size());
    return unpack(bytes, folder, counter, 0, budget);
}

}  // namespace vl::extract
