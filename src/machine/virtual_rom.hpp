#pragma once
// The cartridge address space rebuilt from the extracted cartridge files, with the translation's
// replacement files appended after the extracted data and the file allocation table rewritten to them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vl {

class VirtualRom {
public:
    // Where the bytes of a range come from: a file read at every access, or bytes held in memory.
    struct Source {
        std::filesystem::path file;
        std::shared_ptr<const std::vector<uint8_t>> bytes;  // set for in-memory sources
    };
    struct Range {
        uint32_t start = 0, end = 0;  // covers start <= o < end
        Source source;
    };

    VirtualRom() = default;

    // Builds the address space over the content folder (and the patch beside it unless VL_NO_PATCH is
    // set). Never fails: whatever cannot be read leaves out the ranges it would have given.
    static VirtualRom open(const std::filesystem::path& content);

    // Exactly `length` cartridge bytes from `offset`; bytes no range covers read 0.
    std::vector<uint8_t> read(uint32_t offset, uint32_t length) const;
    // The same into a caller's buffer.
    void read_into(uint32_t offset, std::span<uint8_t> out) const;

    const std::vector<Range>& ranges() const { return ranges_; }

    std::vector<std::string> patched;  // relative paths served from the patch, in placement order
    uint32_t patch_start = 0xFFFFFFFF;  // where the appended patch area begins; all ones without a patch

private:
    // Sorts the ranges by start (stable) and rebuilds the running maximum of ends the lookup searches.
    void finish();

    std::vector<Range> ranges_;
    std::vector<uint32_t> max_end_;  // max_end_[i] = the largest end of ranges 0..i
};

}  // namespace vl
