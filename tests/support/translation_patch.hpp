#pragma once
// Builder of translation patch files: magic, JSON header, one zlib stream of per-file operations.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vl::test {

std::vector<uint8_t> leb128(uint64_t v);

// One file's operation stream.
class PatchOps {
public:
    PatchOps& insert(std::span<const uint8_t> data);
    PatchOps& insert(const std::string& text);
    PatchOps& copy(uint64_t offset, uint64_t length);
    PatchOps& raw(std::span<const uint8_t> data);  // bytes appended as they are (for damaged streams)
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

struct PatchEntry {
    std::string path;
    std::optional<std::string> ref;
    PatchOps ops;
    std::vector<uint8_t> result;  // what the operations should give; its SHA-1 goes into the header
};

// The header object {"files": [...]} for the entries, "ops" being each stream's length.
nlohmann::json patch_header(const std::vector<PatchEntry>& entries);

// The whole patch file from entries.
std::vector<uint8_t> build_patch(const std::vector<PatchEntry>& entries);

// A patch file from a header text and the plain (not yet compressed) body.
std::vector<uint8_t> build_patch_raw(const std::string& header, std::span<const uint8_t> plain_body);

// The whole streams of the entries back to back.
std::vector<uint8_t> patch_body(const std::vector<PatchEntry>& entries);

std::vector<uint8_t> zlib_compress(std::span<const uint8_t> data);

}  // namespace vl::test
