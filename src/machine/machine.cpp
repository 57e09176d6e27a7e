#include "machine/machine.hpp"

#include <algorithm>
#include <span>

#include "common/files.hpp"
#include "common/guest_math.hpp"

namespace vl {

Machine::Machine(Rom image) : rom(std::move(image)), ram(rom) {
    ram.virtual_rom = VirtualRom::open(rom.root);
}

std::vector<std::string> Game::power_on() {
    Machine& m = machine;
    Ram& ram = m.ram;

    // The cartridge header copy, the chip id and the card size; a missing header leaves them as they are.
    if (const auto header = files::read(m.rom.root / "fs" / "header.bin")) {
        ram.put(0x027FFE00, std::span(*header).first(std::min<size_t>(header->size(), 0x170)));
        uint32_t chip = 0xC2;
        uint32_t card_size = 0;
        if (header->size() > 20) {
            const uint32_t c = (*header)[0x14];
            const uint32_t kib = uint32_t(0x80) << (c & 31);
            chip = ((std::max<uint32_t>(kib >> 10, 1) - 1) << 8) | 0xC2;
            card_size = shl32(0x20000, c);
        }
        m.chip_id = chip;
        ram.card.chip_id = chip;
        ram.card.card_size = card_size;
    }

    // Boot words the system library leaves for the game.
    ram.set_u16(0x027FFC40, 1);
    ram.set_u32(0x027FF800, m.chip_id);
    ram.set_u32(0x027FFC00, m.chip_id);
    ram.set_u32(0x02FFFF9C, 0);

    // The interrupt handler vector word.
    ram.set_u32(0x027E3FFC, 0x01FF80D0);

    return std::exchange(m.log, {});
}

}  // namespace vl
