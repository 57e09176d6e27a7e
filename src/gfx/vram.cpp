/*
 * Turns bank control bytes into mappings and resolves reads and writes through them. A control
 * write replaces only the bank's entry in mappings; the bytes in banks stay, so a remapped bank
 * shows its old contents at the new place. Each access scans all the banks, since several may
 * cover the same byte: reads OR them together and writes store into each. CPU addresses pass
 * through unmirror first, while slot and window_copy take offsets and bases as given.
 */
#include "gfx/vram.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vl {

std::string Mapping::debug() const {
    // Indexed by the tag's numeric value, so the order must match the Tag enumerators.
    static constexpr const char* names[] = {"Off",    "Cpu",     "TexImage", "TexPalette", "BgExtA",
                                            "BgExtB", "ObjExtA", "ObjExtB",  "Arm7"};
    const char* name = names[size_t(tag)];
    return has_payload() ? fmt::format("{}({})", name, payload) : std::string(name);
}

namespace vram {

// Bit 7 enables the bank, bits 0-2 pick the use and bits 3-4 the offset. For example, 0x9B has use
// 3 and offset 3: bank 0 becomes texture image slot 3, and bank 5 becomes texture palette unit 1 +
// 1 * 4 = 5.
Mapping decode_control(size_t bank, uint8_t v) {
    const uint32_t mst = v & 7;
    const uint32_t ofs = (v >> 3) & 3;
    const uint32_t ofs0 = ofs & 1;
    const uint32_t ofs1 = ofs >> 1;
    if (!(v & 0x80) || mst >= 6) return Mapping::off();

    static constexpr uint32_t lcdc[bank_count] = {0x06800000, 0x06820000, 0x06840000, 0x06860000, 0x06880000,
                                                  0x06890000, 0x06894000, 0x06898000, 0x068A0000};
    // Use 0 means the same for every bank, a fixed address of its own, so it is settled before the
    // per-bank switch.
    if (mst == 0) return Mapping::cpu(lcdc[bank]);
    switch (bank) {
    case 0:
    case 1:
        switch (mst) {
        case 1: return Mapping::cpu(0x06000000 + ofs * 0x20000);
        case 2: return Mapping::cpu(0x06400000 + ofs0 * 0x20000);
        case 3: return Mapping::tex_image(ofs);
        default: return Mapping::off();
        }
    case 2:
    case 3:
        switch (mst) {
        case 1: return Mapping::cpu(0x06000000 + ofs * 0x20000);
        case 2: return Mapping::arm7();
        case 3: return Mapping::tex_image(ofs);
        case 4: return Mapping::cpu(bank == 2 ? 0x06200000 : 0x06600000);
        default: return Mapping::off();
        }
    case 4:
        switch (mst) {
        case 1: return Mapping::cpu(0x06000000);
        case 2: return Mapping::cpu(0x06400000);
        case 3: return Mapping::tex_palette(0);
        case 4: return Mapping::bg_ext_a(0);
        default: return Mapping::off();
        }
    case 5:
    case 6:
        switch (mst) {
        // The two offset bits are weighted separately, so offsets 0 to 3 land at 0, 0x4000,
        // 0x10000 and 0x14000, not at consecutive steps.
        case 1: return Mapping::cpu(0x06000000 + ofs0 * 0x4000 + ofs1 * 0x10000);
        case 2: return Mapping::cpu(0x06400000 + ofs0 * 0x4000 + ofs1 * 0x10000);
        case 3: return Mapping::tex_palette(ofs0 + ofs1 * 4);
        case 4: return Mapping::bg_ext_a(ofs0);
        case 5: return Mapping::obj_ext_a();
        default: return Mapping::off();
        }
    case 7:
        switch (mst) {
        case 1: return Mapping::cpu(0x06200000);
        case 2: return Mapping::bg_ext_b();
        default: return Mapping::off();
        }
    case 8:
        switch (mst) {
        case 1: return Mapping::cpu(0x06208000);
        case 2: return Mapping::cpu(0x06600000);
        case 3: return Mapping::obj_ext_b();
        default: return Mapping::off();
        }
    default: return Mapping::off();
    }
}

}  // namespace vram

// Each region repeats its first `length` bytes up to `end`: 0x06234567 lies 0x34567 into a region
// of length 0x20000, so it becomes 0x06214567. The last length, 0xA4000, ends where the bank at
// 0x068A0000 does.
uint32_t vram::unmirror(uint32_t addr) {
    struct Region {
        uint32_t base, end, length;
    };
    static constexpr Region regions[] = {
        {0x06000000, 0x06200000, 0x80000}, {0x06200000, 0x06400000, 0x20000}, {0x06400000, 0x06600000, 0x40000},
        {0x06600000, 0x06800000, 0x20000}, {0x06800000, 0x06900000, 0xA4000},
    };
    for (const Region& r : regions)
        if (addr >= r.base && addr < r.end) return r.base + (addr - r.base) % r.length;
    // Zero can serve as the no-region result because every region starts at 0x06000000 or above.
    return 0;
}

Vram::Vram() {
    for (size_t i = 0; i < vram::bank_count; ++i) banks[i].assign(vram::bank_sizes[i], 0);
}

uint8_t Vram::read(uint32_t addr) const {
    const uint32_t m = vram::unmirror(addr);
    if (m == 0) return 0;
    uint8_t v = 0;
    for (size_t i = 0; i < vram::bank_count; ++i) {
        const Mapping& map = mappings[i];
        // The lower bound is tested first because the subtraction is unsigned and would wrap for
        // an address below the bank.
        if (map.tag == Mapping::Tag::Cpu && m >= map.payload && m - map.payload < banks[i].size())
            v |= banks[i][m - map.payload];
    }
    return v;
}

void Vram::write(uint32_t addr, uint8_t value) {
    const uint32_t m = vram::unmirror(addr);
    if (m == 0) return;
    for (size_t i = 0; i < vram::bank_count; ++i) {
        const Mapping& map = mappings[i];
        if (map.tag == Mapping::Tag::Cpu && m >= map.payload && m - map.payload < banks[i].size())
            banks[i][m - map.payload] = value;
    }
}

// For texture image, texture palette and BgExtA only the tag of `kind` counts: `offset` runs from
// the start of the whole space, and each bank's own payload places it there. With a bank in image
// slot 1, offset 0x20005 reads its byte 5. Other kinds must compare equal, and their offset starts
// at the bank's first byte.
uint8_t Vram::slot(Mapping kind, size_t offset) const {
    uint8_t v = 0;
    for (size_t i = 0; i < vram::bank_count; ++i) {
        const Mapping& map = mappings[i];
        size_t start;  // where the bank begins in the space
        if (map.tag == Mapping::Tag::TexImage && kind.tag == Mapping::Tag::TexImage)
            start = size_t(map.payload) * 0x20000;
        else if ((map.tag == Mapping::Tag::TexPalette && kind.tag == Mapping::Tag::TexPalette) ||
                 (map.tag == Mapping::Tag::BgExtA && kind.tag == Mapping::Tag::BgExtA))
            start = size_t(map.payload) * 0x4000;
        else if (map == kind)
            start = 0;
        else
            continue;
        if (offset >= start && offset - start < banks[i].size()) v |= banks[i][offset - start];
    }
    return v;
}

std::vector<uint8_t> Vram::window_copy(uint32_t base, size_t length) const {
    std::vector<uint8_t> out(length, 0);
    for (size_t i = 0; i < vram::bank_count; ++i) {
        const Mapping& map = mappings[i];
        // A bank that starts below `base` is skipped whole, even if its tail reaches into the
        // window. Passing this test also means `at` is less than `length`, so the size computed
        // below cannot wrap; a bank running past the end is cut there.
        if (map.tag != Mapping::Tag::Cpu || map.payload < base || map.payload - base >= length) continue;
        const size_t at = map.payload - base;
        const size_t n = std::min(banks[i].size(), length - at);
        for (size_t k = 0; k < n; ++k) out[at + k] |= banks[i][k];
    }
    return out;
}

}  // namespace vl
