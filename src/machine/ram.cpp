/*
 * Decodes the ARM9's addresses onto the memory regions, and fills those regions with the game's
 * program at start-up. Byte access is the base: read and write build on u8 and set_u8, adding the
 * registers that compute a value, divert a write or act once the bytes are stored. Writes to main
 * RAM and ITCM also notify code_pages, so that decoded code does not outlive the bytes it came
 * from. Loading copies the image into main RAM and, for the already unpacked program image, also
 * places its autoloads and clears its BSS.
 */
#include "machine/ram.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/diagnostic.hpp"
#include "common/files.hpp"
#include "machine/rom.hpp"

namespace vl {

using namespace ram;

// One trap bit per halfword of main RAM, 64 to a word: 0x400000 / 2 / 64 gives 32768 words.
Ram::Ram()
    : main(main_size, 0),
      pal(pal_size, 0),
      oam(oam_size, 0),
      itcm(itcm_size, 0),
      dtcm(dtcm_size, 0),
      trap_bits(main_size / 2 / 64, 0) {}

// Delegating first gives the regions their full size, which load_image relies on when it copies.
Ram::Ram(const Rom& rom) : Ram() { load_image(rom); }

// Reached from u8 once DTCM and main RAM are ruled out. The masks make each region repeat through
// its range: with a 32 KiB ITCM, 0x01FF8004 and 0x00000004 both reach offset 4. Addresses no
// region claims fall through to the IO byte store.
uint8_t Ram::u8_other(uint32_t addr) const {
    if (addr < 0x02000000) return at(itcm, addr & (itcm_size - 1));
    switch (addr >> 24) {
    case 0x05: return pal[addr & (pal_size - 1)];
    case 0x07: return oam[addr & (oam_size - 1)];
    case 0x06:
        if (addr < 0x06900000) return vram.read(addr);
        break;
    default: break;
    }
    return io.get(addr);
}

void Ram::set_u8(uint32_t addr, uint8_t value) {
    // Reads of an empty region give 0, but a store there would be lost, so it is a broken
    // invariant. A display_copy has such regions.
    auto store = [&](std::vector<uint8_t>& region, uint32_t off) {
        if (off >= region.size()) broken_invariant(fmt::format("store at {:#x} into an empty region", addr));
        region[off] = value;
    };
    // DTCM has to be tested first, since its window lies inside the 0x02 range and would otherwise
    // land in a main RAM mirror.
    if (in_dtcm(addr)) return store(dtcm, addr - dtcm_base);
    if ((addr >> 24) == 0x02) {
        store(main, addr & (main_size - 1));
        code_pages.main_written(addr & (main_size - 1), 1);
        return;
    }
    if (addr < 0x02000000) {
        store(itcm, addr & (itcm_size - 1));
        code_pages.itcm_written(addr & (itcm_size - 1), 1);
        return;
    }
    switch (addr >> 24) {
    case 0x05: pal[addr & (pal_size - 1)] = value; return;
    case 0x07: oam[addr & (oam_size - 1)] = value; return;
    case 0x06:
        if (addr < 0x06900000) return vram.write(addr, value);
        break;
    default: break;
    }
    io.set(addr, value);
    if (const int bank = vram::control_bank(addr); bank >= 0) vram.control(size_t(bank), value);
}

uint32_t Ram::read(uint32_t addr, uint32_t size) const {
    size = std::min<uint32_t>(size, 4);
    if (size == 0) return 0;
    if ((addr >> 24) == 0x04)
        if (const auto v = computed_read(addr, size)) return *v;
    uint32_t v = 0;
    // Going byte by byte lets an access be unaligned or cross from one region into another. Bytes
    // 0x11, 0x22 read as 0x2211.
    for (uint32_t i = 0; i < size; ++i) v |= uint32_t(u8(addr + i)) << (8 * i);
    return v;
}

void Ram::write(uint32_t addr, uint32_t value, uint32_t size) {
    size = std::min<uint32_t>(size, 4);
    if (size == 0) return;
    // A routed write ends here: its bytes are not stored by this method and write_effects does not
    // run.
    if ((addr >> 24) == 0x04 && routed_write(addr, value, size)) return;
    for (uint32_t i = 0; i < size; ++i) set_u8(addr + i, uint8_t(value >> (8 * i)));
    // Runs after the last byte is stored, so the effects see the complete value.
    write_effects(addr, size);
}

void Ram::put(uint32_t addr, std::span<const uint8_t> bytes) {
    // The block copy must land exactly where byte stores would: inside one 4 MiB copy of main RAM and
    // clear of the DTCM window, which sits inside the mirror and takes precedence there.
    const auto off = main_offset(addr);
    const uint64_t end = uint64_t(addr) + bytes.size();
    const bool clear_of_dtcm = end <= dtcm_base || addr >= dtcm_base + dtcm_size;
    if (off && main.size() == main_size && uint64_t(*off) + bytes.size() <= main_size && clear_of_dtcm) {
        if (!bytes.empty()) std::memcpy(main.data() + *off, bytes.data(), bytes.size());
        code_pages.main_written(*off, uint32_t(bytes.size()));
        return;
    }
    // Each set_u8 reports its own byte to code_pages. No register side effects run on either path.
    for (size_t i = 0; i < bytes.size(); ++i) set_u8(addr + uint32_t(i), bytes[i]);
}

void Ram::set_trap(uint32_t addr) {
    const uint32_t off = addr - main_base;
    if (off < main_size) {
        // Each bitmap word covers 128 bytes. For 0x02000086 the offset 0x86 gives word 1 and bit
        // 3. trapped uses the same arithmetic, so the two must change together.
        const uint32_t w = off >> 7;
        if (w >= trap_bits.size()) broken_invariant(fmt::format("trap at {:#x} without a trap bitmap", addr));
        trap_bits[w] |= uint64_t(1) << ((addr >> 1) & 63);
    } else {
        trap_set.insert(addr & ~1u);
    }
    // A block decoded earlier may run straight through this address, and would then pass the new
    // trap without testing it.
    code_pages.changed_at(addr);
}

void Ram::unset_trap(uint32_t addr) {
    const uint32_t off = addr - main_base;
    if (off < main_size) {
        const uint32_t w = off >> 7;
        if (w < trap_bits.size()) trap_bits[w] &= ~(uint64_t(1) << ((addr >> 1) & 63));
    } else {
        trap_set.erase(addr & ~1u);
    }
    // Decoded code stays valid: a block holds no trapped address after its first instruction, so it ends
    // before this one and the step loop tests the address itself.
}

Ram Ram::display_copy() const {
    // The Bare constructor skips allocating main RAM, the TCMs and the trap bitmap.
    Ram c{Bare{}};
    c.gx = gx;
    c.pal = pal;
    c.oam = oam;
    c.vram = vram;
    c.io = io;
    c.timer0_started = timer0_started;
    return c;
}

void Ram::load_image(const Rom& rom) {
    const auto header = files::read(rom.root / "fs" / "header.bin");
    auto arm9 = files::read(rom.root / "fs" / "arm9.bin");

    std::span<const uint8_t> image;
    uint32_t load;
    // 0x30 bytes of header cover the entry word at 0x24 and the load address at 0x28. Without both
    // files the static image is used and crt0_entry stays unset.
    const bool raw = header && arm9 && header->size() >= 0x30;
    if (raw) {
        image = *arm9;
        load = bytes::load32(header->data() + 0x28);
        crt0_entry = bytes::load32(header->data() + 0x24);
    } else {
        image = rom.static_image;
        load = rom.static_base;
    }

    // A load address below main RAM wraps to a huge offset, so the one check catches both ends.
    const uint32_t off = load - main_base;
    if (uint64_t(off) + image.size() > main_size)
        broken_invariant(fmt::format("ARM9 image of {:#x} bytes at {:#x} does not fit in main RAM", image.size(), load));
    if (!image.empty()) std::memcpy(main.data() + off, image.data(), image.size());

    // The game's own start-up code places the autoloads of a raw image.
    if (!raw) place_autoloads(image, load);
}

void Ram::place_autoloads(std::span<const uint8_t> image, uint32_t load) {
    // The image size doubles as "not found". The search moves a byte at a time and takes the first
    // match.
    size_t magic = image.size();
    for (size_t i = 0; i + 4 <= image.size(); ++i) {
        if (bytes::load32(image.data() + i) == module_params_magic) {
            magic = i;
            break;
        }
    }
    if (magic == image.size()) {
        diagnostic::line("ram: no module parameters in the static image\n");
        return;
    }
    if (magic < 28) broken_invariant("module parameters outside the static image");

    // Image bytes at a guest address; a range outside the image is a broken invariant.
    auto span_at = [&](uint32_t addr, uint64_t n, const char* what) {
        const uint64_t i = uint32_t(addr - load);
        if (i + n > image.size()) broken_invariant(fmt::format("{} at {:#x} outside the static image", what, addr));
        return image.subspan(size_t(i), size_t(n));
    };

    // The parameter block starts 28 bytes before the magic word; its first five words are used.
    const uint8_t* block = image.data() + magic - 28;
    const uint32_t list_start = bytes::load32(block);
    const uint32_t list_end = bytes::load32(block + 4);
    uint32_t data = bytes::load32(block + 8);
    const uint32_t bss_start = bytes::load32(block + 12);
    const uint32_t bss_end = bytes::load32(block + 16);

    // The 64-bit counter cannot wrap near the top of the address space. The blocks lie back to
    // back in the image, so data advances by each size, while the zeroed bss part takes no image
    // bytes.
    for (uint64_t e = list_start; e + 12 <= list_end; e += 12) {
        const auto entry = span_at(uint32_t(e), 12, "autoload entry");
        const uint32_t dest = bytes::load32(entry.data());
        const uint32_t size = bytes::load32(entry.data() + 4);
        const uint32_t bss = bytes::load32(entry.data() + 8);
        put(dest, span_at(data, size, "autoload block"));
        for (uint32_t i = 0; i < bss; ++i) set_u8(dest + size + i, 0);
        data += size;
    }
    for (uint32_t a = bss_start; a < bss_end; ++a) set_u8(a, 0);
}

}  // namespace vl
