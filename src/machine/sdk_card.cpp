// The cartridge routines of the system library: battery-save requests, ROM reads and the chip id.

#include <algorithm>
#include <vector>

#include "machine/machine.hpp"
#include "machine/sdk.hpp"

namespace vl::sdk {
namespace {

// The literal of CARDi_ReadRom that holds the address of the cartridge base offset.
constexpr uint32_t card_base_literal = 0x02014CB0;
// Large guest transfers move in pieces, so no guest length decides an allocation.
constexpr uint32_t chunk = 0x10000;

// Save position of byte i of a transfer at save offset o. Positions wrap at the save size the game knows;
// a shorter save is padded by the shell before boot, and a position past its end reads 0xFF.
uint32_t save_pos(uint32_t o, uint32_t i) { return uint32_t((uint64_t(o) + i) % machine::save_size); }

void copy_cartridge(Machine& m, uint32_t offset, uint32_t dst, uint32_t length) {
    std::vector<uint8_t> piece;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(chunk, length - done);
        piece.resize(n);
        m.ram.virtual_rom.read_into(offset + done, piece);
        m.ram.put(dst + done, piece);
        done += n;
    }
    m.card_reads.push_back({offset, length});
}

}  // namespace

uint32_t card_request(Machine& m, Subsystems&, Args a) {
    Ram& ram = m.ram;
    const uint32_t work = arg(a, 0);
    const uint32_t request = arg(a, 1);
    ram.write(work + 4, (ram.read(work + 4, 4) & ~0x20u) | 0x02u, 4);
    const uint32_t block = ram.read(work, 4);
    const uint32_t src = ram.read(block + 12, 4);
    const uint32_t dst = ram.read(block + 16, 4);
    const uint32_t n = ram.read(block + 20, 4);

    std::vector<uint8_t>& save = m.save;
    auto in_save = [&](uint32_t p) { return p < save.size(); };
    bool failed = false;
    switch (request) {
    case 6: {
        std::vector<uint8_t> piece;
        for (uint32_t done = 0; done < n;) {
            const uint32_t k = std::min(chunk, n - done);
            piece.resize(k);
            for (uint32_t i = 0; i < k; ++i) {
                const uint32_t p = save_pos(src, done + i);
                piece[i] = in_save(p) ? save[p] : 0xFF;
            }
            ram.put(dst + done, piece);
            done += k;
        }
        break;
    }
    case 7:
    case 8:
        for (uint32_t i = 0; i < n; ++i)
            if (const uint32_t p = save_pos(dst, i); in_save(p)) save[p] = ram.u8(src + i);
        m.save_dirty = true;
        break;
    case 9:
        for (uint32_t i = 0; i < n && !failed; ++i) {
            const uint32_t p = save_pos(dst, i);
            failed = !in_save(p) || save[p] != ram.u8(src + i);
        }
        break;
    case 10:
    case 11:
    case 15:
        for (uint32_t i = 0; i < n; ++i)
            if (const uint32_t p = save_pos(dst, i); in_save(p)) save[p] = 0xFF;
        m.save_dirty = true;
        break;
    case 12:
        std::fill(save.begin(), save.end(), uint8_t(0xFF));
        m.save_dirty = true;
        break;
    case 13:
        if (dst != 0) ram.set_u8(dst, 0);
        break;
    default: break;
    }
    ram.write(block, failed ? 1 : 0, 4);
    ++m.card_commands[request];
    return failed ? 0 : 1;
}

uint32_t card_id(Machine& m, Subsystems&, Args) {
    m.ram.card.chip_id = m.chip_id;
    return m.chip_id;
}

uint32_t card_status(Machine&, Subsystems&, Args) { return 0x20; }

uint32_t card_read_rom_cpu(Machine& m, Subsystems&, Args a) {
    const uint32_t length = arg(a, 3);
    copy_cartridge(m, arg(a, 2), arg(a, 1), length);
    return length;
}

uint32_t card_read_rom(Machine& m, Subsystems& hook, Args a) {
    const uint32_t base = m.ram.read(m.lit(card_base_literal), 4);
    copy_cartridge(m, arg(a, 1) + base, arg(a, 2), arg(a, 3));
    if (const uint32_t cb = arg(a, 4); cb != 0) call_back(m, hook, cb & ~1u, {arg(a, 5)});
    return 1;
}

}  // namespace vl::sdk
