/*
 * Builds the page tables that let Pages reads follow one pointer instead of searching the bank
 * mappings. The CPU and mapped-space builders first gather the banks serving each 16 KiB page: a
 * single bank is pointed at directly, several are ORed into a buffer the table owns, and none
 * leaves a null page. Offsets at or past the span go to slow(), which asks the memory the builder
 * recorded. Directly used pages are borrowed pointers and combined pages are snapshots, so a
 * mapping change needs a new table.
 */
#include "gfx/ppu_pages.hpp"

#include <cstring>

#include "common/error.hpp"
#include "machine/ram.hpp"

namespace vl::ppu {

namespace {

struct Sources {
    std::array<const uint8_t*, vram::bank_count> bytes{};
    uint32_t count = 0;
};

}  // namespace

Pages Pages::cpu(const Ram& ram, uint32_t base, uint32_t mirror, uint32_t span) {
    const uint32_t n = mirror / page_size;
    if (n == 0 || n > max_pages || (n & (n - 1)) != 0 || mirror % page_size != 0)
        broken_invariant("ppu: a VRAM region must be a power-of-two number of pages");
    Pages p;
    p.ram_ = &ram;
    p.base_ = base;
    // The power-of-two page count lets a mask do the mirroring: a mirror of 0x20000 gives 8 pages,
    // so offset 0x24000 falls in page 9, and 9 & 7 selects page 1.
    p.mask_ = n - 1;
    const Vram& v = ram.vram;
    for (const Mapping& m : v.mappings) {
        // A base inside a page would split pages between banks; such a map is read byte by byte.
        if (m.tag == Mapping::Tag::Cpu && (m.payload & (page_size - 1)) != 0) return p;
    }
    std::array<Sources, max_pages> at{};
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t addr = base + i * page_size;
        for (size_t k = 0; k < vram::bank_count; k++) {
            const Mapping& m = v.mappings[k];
            // Skipping banks that start above addr also keeps the unsigned subtraction below from
            // wrapping.
            if (m.tag != Mapping::Tag::Cpu || m.payload > addr) continue;
            const uint32_t rel = addr - m.payload;
            if (rel < v.banks[k].size()) at[i].bytes[at[i].count++] = v.banks[k].data() + rel;
        }
    }
    // Set only after the alignment check: the early return leaves the span at 0, which sends every
    // read through slow().
    p.span_ = span;
    for (uint32_t i = 0; i < n; i++) {
        if (at[i].count == 1) p.page_[i] = at[i].bytes[0];
        for (uint32_t k = 0; k < at[i].count && at[i].count > 1; k++) p.combine(i, at[i].bytes[k]);
    }
    return p;
}

Pages Pages::space(const Vram& v, Mapping kind, uint32_t length) {
    // Rounds up, so a length of 0x2000 still gets one page, while the span stops direct reads at
    // 0x2000.
    const uint32_t n = (length + page_size - 1) / page_size;
    if (n == 0 || n > max_pages || (n & (n - 1)) != 0)
        broken_invariant("ppu: a VRAM space must be a power-of-two number of pages");
    Pages p;
    p.vram_ = &v;
    p.kind_ = kind;
    p.mask_ = n - 1;
    p.span_ = length;
    std::array<Sources, max_pages> at{};
    for (uint32_t i = 0; i < n; i++) {
        const int64_t off = int64_t(i) * page_size;
        for (size_t k = 0; k < vram::bank_count; k++) {
            const Mapping& m = v.mappings[k];
            int64_t rel = -1;
            // The payload counts pages here: with payload 1, page 1 starts at bank byte 0 and page
            // 0 gives -0x4000, which the signed test rejects.
            if (m.tag == Mapping::Tag::BgExtA && kind.tag == Mapping::Tag::BgExtA)
                rel = off - int64_t(m.payload) * page_size;
            else if (m == kind)
                rel = off;
            if (rel >= 0 && rel < int64_t(v.banks[k].size())) at[i].bytes[at[i].count++] = v.banks[k].data() + rel;
        }
    }
    for (uint32_t i = 0; i < n; i++) {
        if (at[i].count == 1) p.page_[i] = at[i].bytes[0];
        for (uint32_t k = 0; k < at[i].count && at[i].count > 1; k++) p.combine(i, at[i].bytes[k]);
    }
    return p;
}

Pages Pages::flat(const uint8_t* bytes, uint32_t length) {
    const uint32_t n = length / page_size;
    if (n == 0 || n > max_pages || (n & (n - 1)) != 0 || length % page_size != 0)
        broken_invariant("ppu: a flat VRAM copy must be a power-of-two number of pages");
    Pages p;
    p.mask_ = n - 1;
    p.span_ = length;
    for (uint32_t i = 0; i < n; i++) p.page_[i] = bytes + size_t(i) * page_size;
    return p;
}

// ORs one bank's page into our own copy of page `i`, making the copy on the first bank.
void Pages::combine(uint32_t i, const uint8_t* bytes) {
    if (!own_) own_ = std::shared_ptr<uint8_t[]>(new uint8_t[size_t(max_pages) * page_size]);
    uint8_t* dst = own_.get() + size_t(i) * page_size;
    // The first bank must overwrite, since the buffer is allocated uninitialised; later banks find
    // page_[i] already pointing at the copy and are ORed in.
    if (page_[i] != dst) {
        std::memcpy(dst, bytes, page_size);
        page_[i] = dst;
        return;
    }
    for (uint32_t j = 0; j < page_size; j++) dst[j] |= bytes[j];
}

uint8_t Pages::slow(uint32_t off) const {
    if (ram_) return ram_->u8(base_ + off);
    if (vram_) return vram_->slot(kind_, off);
    return 0;
}

}  // namespace vl::ppu
