#pragma once
// The nine VRAM banks A to I and where each is mapped: the ARM9's view (BG, OBJ and LCDC regions with their
// mirrors) and the spaces the hardware engines read (texture image and palette, extended palettes).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vl {

struct Mapping {
    enum class Tag : uint8_t { Off, Cpu, TexImage, TexPalette, BgExtA, BgExtB, ObjExtA, ObjExtB, Arm7 };

    Tag tag = Tag::Off;
    // CPU address for Cpu, slot for TexImage, unit for TexPalette and BgExtA; 0 for the others.
    uint32_t payload = 0;

    static constexpr Mapping off() { return {Tag::Off, 0}; }
    static constexpr Mapping cpu(uint32_t addr) { return {Tag::Cpu, addr}; }
    static constexpr Mapping tex_image(uint32_t slot) { return {Tag::TexImage, slot}; }
    static constexpr Mapping tex_palette(uint32_t unit) { return {Tag::TexPalette, unit}; }
    static constexpr Mapping bg_ext_a(uint32_t unit) { return {Tag::BgExtA, unit}; }
    static constexpr Mapping bg_ext_b() { return {Tag::BgExtB, 0}; }
    static constexpr Mapping obj_ext_a() { return {Tag::ObjExtA, 0}; }
    static constexpr Mapping obj_ext_b() { return {Tag::ObjExtB, 0}; }
    static constexpr Mapping arm7() { return {Tag::Arm7, 0}; }

    constexpr bool has_payload() const {
        return tag == Tag::Cpu || tag == Tag::TexImage || tag == Tag::TexPalette || tag == Tag::BgExtA;
    }
    constexpr bool operator==(const Mapping& o) const {
        return tag == o.tag && (!has_payload() || payload == o.payload);
    }

    // "Off", "Cpu(100663296)", ...: the variant name with the payload of the four variants that carry one.
    std::string debug() const;
};

namespace vram {

constexpr size_t bank_count = 9;
constexpr std::array<size_t, bank_count> bank_sizes = {0x20000, 0x20000, 0x20000, 0x20000, 0x10000,
                                                       0x4000,  0x4000,  0x8000,  0x4000};

// The mapping that bank control byte `v` gives bank `bank` (0 = A ... 8 = I).
Mapping decode_control(size_t bank, uint8_t v);

// The bank index of a bank control register address (0x04000240-0x04000246, 0x04000248, 0x04000249),
// or -1 for any other address.
constexpr int control_bank(uint32_t addr) {
    if (addr >= 0x04000240 && addr <= 0x04000246) return int(addr - 0x04000240);
    if (addr == 0x04000248 || addr == 0x04000249) return int(addr - 0x04000241);
    return -1;
}

// The CPU-view address with the region's mirroring undone; 0 when the address is in no VRAM region.
uint32_t unmirror(uint32_t addr);

}  // namespace vram

class Vram {
public:
    Vram();

    // The ARM9's view of one byte of 0x06000000-0x068FFFFF: the OR of every bank mapped there; 0 elsewhere.
    uint8_t read(uint32_t addr) const;
    // Stores into every bank mapped at the address; dropped when none is.
    void write(uint32_t addr, uint8_t value);
    // One byte of a mapped space named by `kind` (for Cpu the payload must equal the bank's base).
    uint8_t slot(Mapping kind, size_t offset) const;
    // A flat copy of the CPU view from `base`: banks whose Cpu base lies inside the window, ORed; no mirroring.
    std::vector<uint8_t> window_copy(uint32_t base, size_t length) const;
    // A write of bank control byte `v` for bank `bank`.
    void control(size_t bank, uint8_t v) { mappings[bank] = vram::decode_control(bank, v); }

    std::array<std::vector<uint8_t>, vram::bank_count> banks;
    std::array<Mapping, vram::bank_count> mappings{};
};

}  // namespace vl
