#include "machine/card_bus.hpp"

#include <algorithm>
#include <span>

#include "machine/virtual_rom.hpp"

namespace vl {

void CardBus::command(const std::array<uint8_t, 8>& c, uint32_t length_code, const VirtualRom& rom) {
    const uint32_t len = card::transfer_length(length_code);
    data.assign(len, 0xFF);
    pos = 0;
    if (c[0] == card::cmd_chip_id) {
        data.clear();
        for (uint32_t i = 0; i < len / 4; ++i)
            for (uint32_t k = 0; k < 4; ++k) data.push_back(uint8_t(chip_id >> (8 * k)));
        return;
    }
    if (c[0] != card::cmd_read) return;

    uint32_t a = uint32_t(c[1]) << 24 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 8 | c[4];
    // Reads past the card wrap, except into the appended translation files.
    const bool in_patch = !rom.patched.empty() && a >= rom.patch_start;
    if (a > card_size - 1 && !in_patch) a &= card_size - 1;
    // The secure area is never readable in this mode; the card answers from 0x8000 on.
    if (a < 0x8000) a = 0x8000 + (a & 0x1FF);

    // A transfer never leaves its 4 KiB page: past the page end it starts over at the page start.
    uint32_t done = 0;
    uint32_t from = a;
    uint32_t piece = std::min(len, 0x1000 - (a & 0xFFF));
    while (done < len) {
        rom.read_into(from, std::span(data).subspan(done, piece));
        done += piece;
        from = a & ~0xFFFu;
        piece = std::min(len - done, 0x1000u);
    }
}

uint32_t CardBus::next_word() {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint64_t i = pos + k;
        v |= uint32_t(i < data.size() ? data[size_t(i)] : 0xFF) << (8 * k);
    }
    pos += 4;
    return v;
}

}  // namespace vl
