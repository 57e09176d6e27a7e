#include "import/patchfile.hpp"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/json_text.hpp"
#include "common/safe_path.hpp"
#include "import/archive.hpp"
#include "import/hex_sha1.hpp"
#include "import/script.hpp"

namespace vl::patchfile {

namespace fs = std::filesystem;

namespace {

constexpr char magic[] = "VLDELTA1";

// Where an output's replaced entries wait inside the work folder until every new one is in. No path of a
// translation holds "..", so no entry of the new output can have this name.
constexpr char held_name[] = "..old";

// A copy source may take 32 times its file plus 32 MiB of bytes (decompressed and appended), and visit one
// piece per 12 bytes of its file and of its decompressed members, plus 4096.
constexpr uint64_t view_bytes_per_byte = 32;
constexpr uint64_t view_bytes_floor = uint64_t(32) << 20;
constexpr uint64_t view_bytes_per_piece = 12;
constexpr uint64_t view_pieces_floor = 4096;
// A file's copies may give four times its copy source; past that they draw on 4 MiB for the whole patch.
constexpr uint64_t copy_per_view_byte = 4;
constexpr uint64_t copy_spare = uint64_t(4) << 20;

// A non-negative JSON integer, or nothing.
std::optional<uint64_t> non_negative(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
    return std::nullopt;
}

// How much of the body the file list can use: the sum of every well-formed "ops", saturating.
uint64_t ops_needed(const nlohmann::json& header) {
    uint64_t sum = 0;
    if (!header.is_object()) return 0;
    const auto list = header.find("files");
    if (list == header.end() || !list->is_array()) return 0;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto ops = entry.find("ops");
        if (ops == entry.end()) continue;
        const auto n = non_negative(*ops);
        if (!n) continue;
        sum = *n > std::numeric_limits<uint64_t>::max() - sum ? std::numeric_limits<uint64_t>::max() : sum + *n;
    }
    return sum;
}

// Inflates the zlib stream, stopping once `limit` bytes are out: nothing past what the operations use is
// ever produced.
Result<std::vector<uint8_t>> inflate_body(std::span<const uint8_t> body, uint64_t limit) {
    auto damaged = [](const char* text) { return fail(fmt::format("translation file damaged: {}", text)); };
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return damaged(z.msg ? z.msg : "cannot start the decompressor");
    std::vector<uint8_t> out;
    z.next_in = const_cast<Bytef*>(body.data());
    uint64_t in_left = body.size();
    uint8_t scratch = 0;
    int ret = Z_OK;
    while (true) {
        const uInt in_chunk = uInt(std::min<uint64_t>(in_left, std::numeric_limits<uInt>::max()));
        z.avail_in = in_chunk;
        const uint64_t room = limit - out.size();
        const size_t grow = size_t(std::min<uint64_t>(room, std::max<size_t>(out.size(), size_t(1) << 16)));
        const size_t before = out.size();
        out.resize(before + grow);
        z.next_out = grow ? out.data() + before : &scratch;
        z.avail_out = uInt(std::min<size_t>(grow, std::numeric_limits<uInt>::max()));
        const uInt out_chunk = z.avail_out;
        ret = ::inflate(&z, Z_NO_FLUSH);
        in_left -= in_chunk - z.avail_in;
        out.resize(before + (out_chunk - z.avail_out));
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            const std::string text = z.msg ? z.msg : zError(ret);
            inflateEnd(&z);
            return damaged(text.c_str());
        }
        if (out.size() >= limit) break;
        // With room left, no progress means the input ran out before the stream's end.
        if (ret == Z_BUF_ERROR) {
            inflateEnd(&z);
            return damaged("unexpected end of stream");
        }
    }
    inflateEnd(&z);
    return out;
}

// "path" and "ref": no "..", no leading "/", and through the safe path gate ("." components dropped).
std::optional<fs::path> checked_path(const std::string& text) {
    if (text.find("..") != std::string::npos || text.starts_with('/')) return std::nullopt;
    std::string cleaned;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        const std::string_view part(text.data() + start, slash - start);
        if (part != ".") {
            if (!cleaned.empty()) cleaned += '/';
            cleaned += part;
        }
        start = slash + 1;
    }
    auto safe = safe_relative_path(cleaned);
    if (!safe) return std::nullopt;
    return *safe;
}

// LEB128 within the stream; nothing when it runs past the end or past 64 bits.
std::optional<uint64_t> leb128(std::span<const uint8_t> ops, size_t& pos) {
    uint64_t v = 0;
    for (unsigned shift = 0; pos < ops.size(); shift += 7) {
        const uint8_t b = ops[pos++];
        const uint64_t bits = b & 0x7F;
        if (shift >= 64 || (shift > 0 && (bits >> (64 - shift)) != 0)) return std::nullopt;
        v |= bits << shift;
        if (!(b & 0x80)) return v;
    }
    return std::nullopt;
}

enum class OpsError { DoNotFit, TooMuch };

// Runs one file's operations. Copies may take `allowance` bytes in all: a stream of small copies of a large
// range would otherwise ask for gigabytes before the result could be checked.
std::variant<std::vector<uint8_t>, OpsError> run_ops(std::span<const uint8_t> ops, std::span<const uint8_t> view,
                                                     uint64_t& allowance) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (pos < ops.size()) {
        const auto v = leb128(ops, pos);
        if (!v) return OpsError::DoNotFit;
        const uint64_t n = *v >> 1;
        if (*v & 1) {
            if (n > ops.size() - pos) return OpsError::DoNotFit;
            out.insert(out.end(), ops.begin() + std::ptrdiff_t(pos), ops.begin() + std::ptrdiff_t(pos + n));
            pos += n;
        } else {
            const auto o = leb128(ops, pos);
            if (!o) return OpsError::DoNotFit;
            if (*o > view.size() || n > view.size() - *o) return OpsError::DoNotFit;
            if (n > allowance) return OpsError::TooMuch;
            allowance -= n;
            out.insert(out.end(), view.begin() + std::ptrdiff_t(*o), view.begin() + std::ptrdiff_t(*o + n));
        }
    }
    return out;
}

// The work one copy source may cost. Bytes: every decompression and every appended byte. Pieces: every
// member visited; a real archive's members each have a 12-byte record of their own, in the file or in a
// decompressed member, so the pieces are paid for by those bytes. Records that name one nested archive or
// one member over and over run out of one or the other.
struct ViewBudget {
    uint64_t bytes_left;
    uint64_t pieces_left;
    bool exhausted = false;
    bool spend(uint64_t& left, uint64_t n) {
        if (exhausted || n > left) {
            exhausted = true;
            return false;
        }
        left -= n;
        return true;
    }
    bool piece() { return spend(pieces_left, 1); }
    bool bytes(uint64_t n) { return spend(bytes_left, n); }
    bool decompress(uint64_t n) {
        if (!bytes(n)) return false;
        pieces_left += n / view_bytes_per_piece;
        return true;
    }
};

void walk_views(std::span<const uint8_t> bytes, bool append, std::vector<uint8_t>& view, unsigned depth,
                ViewBudget& budget) {
    if (!budget.piece()) return;
    if (append) {
        if (!budget.bytes(bytes.size())) return;
        view.insert(view.end(), bytes.begin(), bytes.end());
    }
    if (bytes.size() < 8) return;
    if (extract::has_archive_magic(bytes, 13)) {
        const uint16_t n = bytes::load16(bytes.data() + 4);
        if (n == 0 || depth >= extract::max_archive_depth) return;
        // The first record, at 12, must fit before its offset field can give the stride.
        if (!bytes::fits(bytes.size(), 12, 12)) return;
        const uint64_t stride = extract::archive_stride(bytes, n);
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t at = 12 + i * stride;
            if (!bytes::fits(bytes.size(), at, 12)) return;
            const uint32_t offset = bytes::load32(bytes.data() + at);
            const uint32_t length = bytes::load32(bytes.data() + at + 4);
            const uint32_t unpacked = bytes::load32(bytes.data() + at + 8);
            if (!bytes::fits(bytes.size(), offset, length)) return;
            const auto member = bytes.subspan(offset, length);
            if (extract::looks_compressed(member, unpacked) && !budget.decompress(unpacked)) return;
            if (const auto decoded = extract::unpack_member(member, unpacked)) {
                const bool differs = decoded->size() != member.size() ||
                                     !std::equal(decoded->begin(), decoded->end(), member.begin());
                walk_views(*decoded, differs, view, depth + 1, budget);
            } else {
                walk_views(member, false, view, depth + 1, budget);
            }
            if (budget.exhausted) return;
        }
        return;
    }
    if (std::memcmp(bytes.data(), "SBIN", 4) == 0 || std::memcmp(bytes.data(), "TXRC", 4) == 0) {
        if (!budget.bytes(bytes.size())) return;
        const auto plain = script::decrypt(bytes);
        view.insert(view.end(), plain.begin(), plain.end());
    }
}

}  // namespace

Result<Split> split(std::span<const uint8_t> patch) {
    if (patch.size() < 12 || std::memcmp(patch.data(), magic, 8) != 0) return fail("not a Velmora+ translation file");
    const uint64_t h = bytes::load32(patch.data() + 8);
    if (patch.size() - 12 < h) return fail("header cut short");
    auto header = json_text::parse(patch.subspan(12, h));
    if (!header) return std::unexpected(header.error());
    return Split{std::move(*header), patch.subspan(12 + h)};
}

Result<void> views(std::span<const uint8_t> bytes, bool append, std::vector<uint8_t>& view) {
    ViewBudget budget{bytes.size() * view_bytes_per_byte + view_bytes_floor,
                      bytes.size() / view_bytes_per_piece + view_pieces_floor};
    walk_views(bytes, append, view, 0, budget);
    if (budget.exhausted) return fail("damaged: its archives name more data than the file can hold");
    return {};
}

Result<void> apply(const fs::path& source, std::span<const uint8_t> patch, const fs::path& output,
                   const Progress& progress, const fs::path& record) {
    auto parts = split(patch);
    if (!parts) return std::unexpected(parts.error());
    const nlohmann::json& header = parts->header;
    auto body = inflate_body(parts->body, ops_needed(header));
    if (!body) return std::unexpected(body.error());
    if (!header.is_object() || !header.contains("files") || !header["files"].is_array()) return fail("no file list");
    const nlohmann::json& list = header["files"];

    // Made even for an empty list, so that the output always ends up matching the patch.
    const auto staging = folders::staging(output);
    if (!staging) return std::unexpected(staging.error());
    const int work = staging->work_dir.get();

    uint64_t p = 0;
    // Copies past four times each file's copy source come out of one allowance for the whole patch.
    uint64_t spare = copy_spare;
    const uint64_t f = list.size();
    uint64_t i = 0;
    for (const auto& entry : list) {
        ++i;
        auto member = [&](const char* key) -> const nlohmann::json* {
            if (!entry.is_object()) return nullptr;
            const auto it = entry.find(key);
            return it == entry.end() ? nullptr : &*it;
        };
        const nlohmann::json* path_v = member("path");
        if (!path_v || !path_v->is_string()) return fail("file without a path");
        const std::string path = path_v->get<std::string>();
        const auto rel = checked_path(path);
        if (!rel) return fail(fmt::format("bad path in the translation file: {}", path));

        const nlohmann::json* ops_v = member("ops");
        const auto ops_len = ops_v ? non_negative(*ops_v) : std::nullopt;
        if (!ops_len) return fail("file without operations");
        if (*ops_len > body->size() - p) return fail("operations cut short");
        const auto ops = std::span<const uint8_t>(*body).subspan(p, *ops_len);

        std::vector<uint8_t> view;
        const nlohmann::json* ref_v = member("ref");
        if (ref_v && ref_v->is_string()) {
            const std::string ref = ref_v->get<std::string>();
            const auto ref_rel = checked_path(ref);
            if (!ref_rel) return fail(fmt::format("bad path in the translation file: {}", ref));
            auto bytes = files::read(source / *ref_rel);
            if (!bytes) return fail(fmt::format("{}: {} (extract the game first)", ref, bytes.error().message));
            if (auto r = views(*bytes, true, view); !r) return fail(fmt::format("{}: {}", ref, r.error().message));
        }

        const uint64_t own = copy_per_view_byte * view.size();
        uint64_t allowance = own + spare;
        auto ran = run_ops(ops, view, allowance);
        if (const OpsError* e = std::get_if<OpsError>(&ran)) {
            if (*e == OpsError::TooMuch)
                return fail(fmt::format("{}: translation file damaged (its copies give more than the game's files "
                                        "can)",
                                        path));
            return fail(fmt::format("{}: operations do not fit the game's files", path));
        }
        spare = std::min(spare, allowance);
        auto* result = &std::get<std::vector<uint8_t>>(ran);
        const nlohmann::json* sha_v = member("sha1");
        if (!sha_v || !sha_v->is_string() || extract::hex_sha1(*result) != sha_v->get<std::string>()) {
            return fail(fmt::format(
                "{}: the result does not match (is the ROM the same release the translation was made for?)", path));
        }
        if (auto r = folders::write_new(work, *rel, *result); !r) return r;
        if (progress) progress("Applying the translation", i, f);
        p += *ops_len;
    }
    // The caller records the output as complete once this returns: its files reach the disk before they
    // move, and the moves before this returns.
    if (auto r = folders::flush_files(work); !r) return r;
    const int holder = staging->holder.get();
    const int target = staging->target_dir.get();
    if (target < 0) {
        if (auto r = folders::replace_at(holder, staging->work_name, staging->target_name); !r) return r;
        return folders::flush_entries(holder);
    }
    // The output folder is shared with the player's own files (mods live in its "hires" by default): only
    // the entries the new output holds are replaced, and everything else stays as it is.
    if (!record.empty()) {
        // Once entries start to move the folder matches no patch until the last one is in.
        if (auto r = files::remove(record); !r) return r;
    }
    if (auto r = folders::move_in(work, target, held_name); !r) return r;
    if (auto r = folders::flush_entries(target); !r) return r;
    // The old entries; a folder left here goes with the next application's first step.
    (void)folders::remove_tree_at(holder, staging->work_name);
    return {};
}

}  // namespace vl::patchfile
