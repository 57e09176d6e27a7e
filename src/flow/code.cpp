/*
 * Reads little-endian values from the static image by guest address and decodes just enough ARM to
 * recover constants from it. Both scanners fetch through one bounds-checked reader and pass its
 * error on unchanged. They match raw instruction words in address order and follow no branches.
 */
#include "flow/code.hpp"

#include <fmt/format.h>

#include "common/guest_math.hpp"
#include "machine/rom.hpp"

namespace vl::flow::code {
namespace {

std::unexpected<Error> outside(uint32_t addr) {
    return fail(fmt::format("address {:#x} outside the static image", addr), Error::Kind::Damaged);
}

Result<uint32_t> read(const Rom& rom, uint32_t addr, uint32_t size) {
    // An address below the base wraps to a large index and fails the check; 64 bits keep i + size
    // from wrapping.
    const uint64_t i = uint32_t(addr - rom.static_base);
    if (i + size > rom.static_image.size()) return outside(addr);
    uint32_t v = 0;
    for (uint32_t k = 0; k < size; ++k) v |= uint32_t(rom.static_image[i + k]) << (8 * k);
    return v;
}

// An 8-bit immediate rotated right by twice the 4-bit rotation field.
uint32_t arm_immediate(uint32_t w) {
    const uint32_t imm = w & 0xFF;
    const uint32_t rot = ((w >> 8) & 0xF) * 2;
    // Rotation 0 is apart because a shift by 32 is undefined. 0xC01 has rotation 24 and gives
    // 0x100.
    return rot == 0 ? imm : (imm >> rot) | (imm << (32 - rot));
}

constexpr uint32_t scan_words = 64;

}  // namespace

Result<uint32_t> word(const Rom& rom, uint32_t addr) { return read(rom, addr, 4); }

Result<uint32_t> half(const Rom& rom, uint32_t addr) { return read(rom, addr, 2); }

Result<std::vector<std::optional<uint32_t>>> jump_table(const Rom& rom, uint32_t addr) {
    std::optional<uint32_t> bound;
    for (uint32_t k = 0; k < scan_words; ++k) {
        const uint32_t at = addr + 4 * k;
        const auto w = word(rom, at);
        if (!w) return std::unexpected(w.error());
        if (*w >> 28 == 0xE && ((*w >> 20) & 0xFF) == 0x35) {
            bound = arm_immediate(*w);  // CMP Rn, #imm; a later one replaces it
            continue;
        }
        if (*w >> 28 != 0x9 || ((*w >> 4) & 0xFFFFFF) != 0x08FF10) continue;  // ADDLS PC, PC, Rm, LSL #2
        if (!bound) return fail(fmt::format("jump table at {:#x} without a bound", at), Error::Kind::Damaged);

        // PC reads as the instruction's address plus 8, so case 0 is there; the word between is
        // the default's.
        const uint32_t start = at + 8;
        // LS includes equality, so a bound of 3 means four entries; 64 bits keep a bound of
        // 0xFFFFFFFF from wrapping to none.
        const uint64_t count = uint64_t(*bound) + 1;
        std::vector<std::optional<uint32_t>> entries;
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t entry = start + uint32_t(4 * i);
            const auto e = word(rom, entry);
            if (!e) return std::unexpected(e.error());  // a bound that runs the table off the image
            if (*e >> 24 == 0xEA)
                entries.push_back(entry + 8 + uint32_t(int64_t(sign_extend(*e, 24)) * 4));
            else
                entries.push_back(std::nullopt);
        }
        return entries;
    }
    return fail(fmt::format("no jump table in {:#x}", addr), Error::Kind::Damaged);
}

Result<std::optional<uint32_t>> first_literal(const Rom& rom, uint32_t addr) {
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t at = addr + 4 * k;
        const auto w = word(rom, at);
        if (!w) return std::unexpected(w.error());
        if ((*w & 0xFF7F0000) != 0xE51F0000) continue;  // LDR Rd, [PC, #+-imm12]
        const uint32_t offset = *w & 0xFFF;
        // Bit 23 chooses adding or subtracting: at 0x100 with offset 0x10, the literal is at 0x118
        // or 0xF8.
        const uint32_t literal = (*w >> 23 & 1) ? at + 8 + offset : at + 8 - offset;
        const auto v = word(rom, literal);
        if (!v) return std::unexpected(v.error());
        return std::optional<uint32_t>(*v);
    }
    // Finding no load is a success without a value, unlike a failed read.
    return std::optional<uint32_t>();
}

}  // namespace vl::flow::code
