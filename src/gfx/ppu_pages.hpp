#pragma once
// Fast reads of one VRAM space for the 2D renderer. Every bank is mapped in whole 16 KiB units, so a space
// resolves into 16 KiB pages, each served by one bank, by nothing (reads 0) or by several banks, whose
// bytes are ORed into a page of our own once. Reads then give exactly what the CPU view (or the mapped
// space) gives, without scanning the nine mappings per byte.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "gfx/vram.hpp"

namespace vl {
class Ram;
}

namespace vl::ppu {

class Pages {
public:
    static constexpr uint32_t page_size = 0x4000;
    static constexpr uint32_t max_pages = 32;

    Pages() = default;
    // The CPU view of the region that starts at `base` and repeats every `mirror` bytes (a multiple of a
    // page, at most 32 pages); offsets of `span` bytes and more leave the region and are read through the
    // memory map.
    static Pages cpu(const Ram& ram, uint32_t base, uint32_t mirror, uint32_t span);
    // `length` bytes of a flat copy (a power-of-two number of pages, at most 32); offsets past them read 0.
    // The bytes must outlive the Pages.
    static Pages flat(const uint8_t* bytes, uint32_t length);
    // The mapped space `kind` (BgExtA, BgExtB, ObjExtA or ObjExtB) over its first `length` bytes;
    // offsets beyond go through Vram::slot.
    static Pages space(const Vram& vram, Mapping kind, uint32_t length);

    uint8_t u8(uint32_t off) const {
        if (off < span_) {
            const uint8_t* p = page_[(off >> 14) & mask_];
            return p ? p[off & (page_size - 1)] : 0;
        }
        return slow(off);
    }
    uint16_t u16(uint32_t off) const {
        if ((off & 1) == 0 && off < span_) {
            const uint8_t* p = page_[(off >> 14) & mask_];
            if (!p) return 0;
            p += off & (page_size - 1);
            return uint16_t(p[0] | p[1] << 8);
        }
        return uint16_t(u8(off) | u8(off + 1) << 8);
    }

    // `Len` (1 to 8) bytes from `off` as a little-endian number: one load when they lie in one page.
    template <uint32_t Len>
    uint64_t bytes(uint32_t off) const {
        static_assert(Len >= 1 && Len <= 8);
        uint64_t v = 0;
        if (off < span_ && (off & (page_size - 1)) + Len <= page_size) {
            const uint8_t* p = page_[(off >> 14) & mask_];
            if (p) std::memcpy(&v, p + (off & (page_size - 1)), Len);
            return v;
        }
        for (uint32_t i = 0; i < Len; i++) v |= uint64_t(u8(off + i)) << (8 * i);
        return v;
    }

    // The bytes [off, off + len) when one page holds them all, else nullptr (read them through u8 then).
    const uint8_t* contiguous(uint32_t off, uint32_t len) const {
        if (len == 0 || off >= span_ || len > span_ - off) return nullptr;
        const uint32_t last = off + len - 1;
        if ((off >> 14) != (last >> 14)) return nullptr;
        const uint8_t* p = page_[(off >> 14) & mask_];
        return p ? p + (off & (page_size - 1)) : nullptr;
    }

private:
    uint8_t slow(uint32_t off) const;
    void combine(uint32_t page, const uint8_t* bytes);

    std::array<const uint8_t*, max_pages> page_{};
    uint32_t mask_ = 0;
    uint32_t span_ = 0;
    // Slow path: the memory map at `base_`, or the space `kind_` of `vram_`.
    const Ram* ram_ = nullptr;
    const Vram* vram_ = nullptr;
    uint32_t base_ = 0;
    Mapping kind_{};
    // Pages served by more than one bank, ORed together; shared so a Pages copies cheaply.
    std::shared_ptr<uint8_t[]> own_;
};

}  // namespace vl::ppu
