/*
 * Encodes translation patches: operations are gathered per file as bytes, described in a JSON
 * header and joined into one compressed body. The header gives only stream lengths, so header and
 * body must list the entries in the same order for a reader to find where each stream begins.
 */
#include "support/translation_patch.hpp"

#include <zlib.h>

#include <stdexcept>

#include "common/bytes.hpp"
#include "import/hex_sha1.hpp"

namespace vl::test {

// Low 7 bits first, the top bit marking that more follow: 300 becomes 0xAC 0x02, and zero is one
// zero byte.
std::vector<uint8_t> leb128(uint64_t v) {
    std::vector<uint8_t> out;
    do {
        uint8_t b = uint8_t(v & 0x7F);
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
    return out;
}

PatchOps& PatchOps::insert(std::span<const uint8_t> data) {
    // The lowest bit tells the operations apart: odd for an insert, even for a copy. Three
    // inserted bytes give 7, then the bytes themselves.
    const auto n = leb128(uint64_t(data.size()) * 2 + 1);
    bytes_.insert(bytes_.end(), n.begin(), n.end());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

PatchOps& PatchOps::insert(const std::string& text) {
    return insert(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

PatchOps& PatchOps::copy(uint64_t offset, uint64_t length) {
    // A copy of 100 bytes is written as 200, followed by the offset as its own number.
    const auto n = leb128(length * 2);
    const auto o = leb128(offset);
    bytes_.insert(bytes_.end(), n.begin(), n.end());
    bytes_.insert(bytes_.end(), o.begin(), o.end());
    return *this;
}

PatchOps& PatchOps::raw(std::span<const uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

nlohmann::json patch_header(const std::vector<PatchEntry>& entries) {
    nlohmann::json files = nlohmann::json::array();
    for (const PatchEntry& e : entries) {
        nlohmann::json f = {{"path", e.path}, {"ops", e.ops.bytes().size()}, {"sha1", extract::hex_sha1(e.result)}};
        if (e.ref) f["ref"] = *e.ref;
        files.push_back(std::move(f));
    }
    return {{"files", files}};
}

std::vector<uint8_t> patch_body(const std::vector<PatchEntry>& entries) {
    std::vector<uint8_t> body;
    for (const PatchEntry& e : entries) body.insert(body.end(), e.ops.bytes().begin(), e.ops.bytes().end());
    return body;
}

std::vector<uint8_t> zlib_compress(std::span<const uint8_t> data) {
    // compressBound gives the worst case; compress2 then replaces size with the length really
    // used, and the buffer is cut to it.
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), 9) != Z_OK) {
        throw std::runtime_error("zlib_compress failed");
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> build_patch_raw(const std::string& header, std::span<const uint8_t> plain_body) {
    std::vector<uint8_t> out = {'V', 'L', 'D', 'E', 'L', 'T', 'A', '1'};
    // The header length covers the JSON text alone, so the zlib stream starts at 12 plus this
    // length.
    bytes::put32(out, uint32_t(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    const auto z = zlib_compress(plain_body);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

std::vector<uint8_t> build_patch(const std::vector<PatchEntry>& entries) {
    return build_patch_raw(patch_header(entries).dump(), patch_body(entries));
}

}  // namespace vl::test
