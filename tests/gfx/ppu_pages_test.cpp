// The renderer's paged VRAM reads must give exactly what the memory map gives, for any bank mapping.

#include <gtest/gtest.h>

#include <random>

#include "gfx/ppu_pages.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"

namespace vl::ppu {
namespace {

using test::bank_control;

// Fills every bank with bytes that differ between banks and offsets.
void fill_banks(Ram& ram) {
    for (size_t b = 0; b < ram.vram.banks.size(); b++)
        for (size_t i = 0; i < ram.vram.banks[b].size(); i++)
            ram.vram.banks[b][i] = uint8_t((i * 7 + (i >> 8) * 13 + b * 41 + 1) & 0xFF);
}

void expect_cpu_view_matches(const Ram& ram, const std::string& what) {
    struct Region {
        uint32_t base, mirror;
    };
    for (const Region r : {Region{0x06000000, 0x80000}, Region{0x06200000, 0x20000}, Region{0x06400000, 0x40000},
                           Region{0x06600000, 0x20000}}) {
        const Pages p = Pages::cpu(ram, r.base, r.mirror, 0x200000);
        // Every page once, some bytes per page, the mirrors, and the offsets that leave the region.
        for (uint32_t off = 0; off < 0x240000; off += 0x1FF3) {
            ASSERT_EQ(p.u8(off), ram.u8(r.base + off)) << what << " region " << std::hex << r.base << " +" << off;
            ASSERT_EQ(p.u16(off), ram.u8(r.base + off) | ram.u8(r.base + off + 1) << 8) << what;
        }
    }
}

TEST(PpuPages, CpuViewEqualsTheMemoryMapForEveryMapping) {
    Ram ram;
    fill_banks(ram);
    test::PpuScene scene(ram);
    // Nothing mapped, then hand-picked maps (overlaps ORed, mirrors, small banks), then random ones.
    expect_cpu_view_matches(ram, "unmapped");
    scene.bank(0, bank_control(1, 0)).bank(1, bank_control(1, 0));  // A and B overlap
    scene.bank(5, bank_control(1, 3)).bank(6, bank_control(2, 1)).bank(7, bank_control(1)).bank(8, bank_control(1));
    expect_cpu_view_matches(ram, "overlaps");
    std::mt19937 rng(7);
    for (int round = 0; round < 12; round++) {
        for (int b = 0; b < 9; b++) scene.bank(b, uint8_t(rng()) | 0x80);
        expect_cpu_view_matches(ram, "random round " + std::to_string(round));
    }
}

TEST(PpuPages, ContiguousRunsHoldWhatTheMemoryMapGivesOrAreRefused) {
    Ram ram;
    fill_banks(ram);
    test::PpuScene scene(ram);
    scene.bank(4, bank_control(2, 0));  // E: the first 64 KiB of engine A's OBJ VRAM
    scene.bank(5, bank_control(2, 0));  // F over page 0, ORed with E
    const uint32_t base = 0x06400000;
    const Pages p = Pages::cpu(ram, base, 0x40000, 0x200000);
    struct Case {
        uint32_t off, len;
        bool given;
    };
    const Case cases[] = {
        {0x0100, 64, true},     // inside page 0, served by two banks at once
        {0x7FC0, 64, true},     // ends on page 1's last byte
        {0x7FC1, 64, false},    // crosses into page 2
        {0xC010, 32, true},     // page 3
        {0x20000, 8, false},    // page 8: nothing mapped
        {0x40100, 16, true},    // the region's mirror of page 0
        {0x1FFFF8, 8, false},   // crosses the page at the end of the region
        {0x200000, 4, false},   // past the region
        {0x0100, 0, false},     // nothing asked
    };
    for (const Case& c : cases) {
        const uint8_t* run = p.contiguous(c.off, c.len);
        EXPECT_EQ(run != nullptr, c.given) << std::hex << c.off;
        for (uint32_t i = 0; run && i < c.len; i++)
            ASSERT_EQ(run[i], ram.u8(base + c.off + i)) << std::hex << c.off << " +" << i;
    }
}

TEST(PpuPages, ExtendedPaletteSpacesEqualTheSlotReads) {
    Ram ram;
    fill_banks(ram);
    test::PpuScene scene(ram);
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint8_t>> banks;
    };
    const Case cases[] = {
        {"E as BG ext A", {{4, bank_control(4)}}},
        {"F at slots 2-3, G at 0-1", {{5, bank_control(4, 1)}, {6, bank_control(4, 0)}}},
        {"E and F overlapping", {{4, bank_control(4)}, {5, bank_control(4, 0)}}},
        {"H as BG ext B, I as OBJ ext B, F as OBJ ext A", {{7, bank_control(2)}, {8, bank_control(3)}, {5, bank_control(5)}}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        for (int b = 0; b < 9; b++) scene.bank(b, 0);
        for (auto [b, v] : c.banks) scene.bank(b, v);
        for (const auto& [kind, length] : {std::pair{Mapping::bg_ext_a(0), 0x8000u}, std::pair{Mapping::bg_ext_b(), 0x8000u},
                                           std::pair{Mapping::obj_ext_a(), 0x2000u}, std::pair{Mapping::obj_ext_b(), 0x2000u}}) {
            const Pages p = Pages::space(ram.vram, kind, length);
            for (uint32_t off = 0; off < 0x10000; off += 0x1F1)
                ASSERT_EQ(p.u8(off), ram.vram.slot(kind, off)) << c.name << " " << kind.debug() << " +" << off;
        }
    }
}

}  // namespace
}  // namespace vl::ppu
