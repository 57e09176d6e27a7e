#pragma once
// Which pages of the code window (the ITCM at 0x01FF8000, then main RAM) hold decoded instructions, and
// a version per page that moves on whenever such a page is written. The interpreter's block cache keeps
// the version a block was decoded at and decodes it again when the page's version has moved; every path
// that writes main RAM or the ITCM reports its writes here, so stale code never runs.

#include <array>
#include <cstdint>
#include <vector>

namespace vl {

class CodePages {
public:
    // The window is contiguous: ITCM 0x01FF8000-0x01FFFFFF, then main RAM 0x02000000-0x023FFFFF.
    static constexpr uint32_t base = 0x01FF8000;
    static constexpr uint32_t size = 0x408000;
    static constexpr uint32_t page_shift = 8;
    static constexpr uint32_t page_count = size >> page_shift;
    static constexpr uint32_t main_offset = 0x8000;  // main RAM's place in the window

    // The page of an address of the window, or page_count outside it.
    static constexpr uint32_t page_of(uint32_t addr) {
        const uint32_t off = addr - base;
        return off < size ? off >> page_shift : page_count;
    }

    bool holds_code(uint32_t page) const { return (bits_[page >> 6] >> (page & 63)) & 1; }
    uint64_t version(uint32_t page) const { return versions_.empty() ? 0 : versions_[page]; }
    // Where the version of a page that holds code is kept (it moves with every write there).
    const uint64_t* version_at(uint32_t page) const { return &versions_[page]; }

    // A block was decoded in the page: writes there count from now on.
    void mark(uint32_t page) {
        if (versions_.empty()) versions_.assign(page_count, 0);
        bits_[page >> 6] |= uint64_t(1) << (page & 63);
    }

    // Bytes [off, off + len) of main RAM or of the ITCM were written (len 0 writes nothing).
    void main_written(uint32_t off, uint32_t len) { written(main_offset + off, len); }
    void itcm_written(uint32_t off, uint32_t len) { written(off, len); }
    // The instruction at a window address changes meaning without a write (a trap set there).
    void changed_at(uint32_t addr) {
        if (const uint32_t page = page_of(addr); page < page_count && holds_code(page)) drop(page);
    }
    // Everything may have changed (a snapshot restored).
    void drop_all() {
        for (uint32_t page = 0; page < page_count; ++page)
            if (holds_code(page)) drop(page);
    }

private:
    void written(uint32_t off, uint32_t len) {
        if (len == 0) return;
        const uint32_t last = (off + len - 1) >> page_shift;
        for (uint32_t page = off >> page_shift; page <= last; ++page)
            if (holds_code(page)) [[unlikely]] drop(page);
    }
    void drop(uint32_t page) {
        ++versions_[page];
        bits_[page >> 6] &= ~(uint64_t(1) << (page & 63));
    }

    std::array<uint64_t, (page_count + 63) / 64> bits_{};
    // 64-bit so that a version never comes round again to one a stale block was decoded at.
    std::vector<uint64_t> versions_;
};

}  // namespace vl
