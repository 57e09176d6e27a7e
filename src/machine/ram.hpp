#pragma once
// The ARM9 address space of one console: main RAM, the two TCMs, palette RAM, OAM, the VRAM banks, the
// geometry engine, the cartridge bus and a byte store for every other address (the IO registers among them),
// plus the trap marks that tell the interpreter where natively served routines begin.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "gfx/gx.hpp"
#include "gfx/vram.hpp"
#include "machine/card_bus.hpp"
#include "machine/code_pages.hpp"
#include "machine/io_bytes.hpp"
#include "machine/virtual_rom.hpp"

namespace vl {

class Rom;
struct RamSnapshot;
struct RamDifference;

namespace ram {

constexpr uint32_t main_base = 0x02000000, main_size = 0x400000;
constexpr uint32_t dtcm_base = 0x027E0000, dtcm_size = 0x4000;
constexpr uint32_t itcm_base = 0x01FF8000, itcm_size = 0x8000;
constexpr uint32_t pal_base = 0x05000000, pal_size = 0x800;
constexpr uint32_t oam_base = 0x07000000, oam_size = 0x800;
constexpr uint32_t module_params_magic = 0xDEC00621;

constexpr bool in_dtcm(uint32_t a) { return a - dtcm_base < dtcm_size; }

// The offset in main RAM of an address of 0x02000000-0x02FFFFFF outside the DTCM window (mirrors included).
constexpr std::optional<uint32_t> main_offset(uint32_t a) {
    if (in_dtcm(a) || (a >> 24) != 0x02) return std::nullopt;
    return a & (main_size - 1);
}

}  // namespace ram

class Ram {
public:
    // The empty memory map: every region zero, nothing loaded, nothing mapped.
    Ram();
    // The memory map with the game's ARM9 image loaded (raw from fs/arm9.bin, or the program image with its
    // autoloads and BSS).
    explicit Ram(const Rom& rom);

    Ram(Ram&&) = default;
    Ram& operator=(Ram&&) = default;
    Ram(const Ram&) = delete;
    Ram& operator=(const Ram&) = delete;

    // One byte through the address decoding; no address faults.
    uint8_t u8(uint32_t addr) const {
        if (ram::in_dtcm(addr)) return at(dtcm, addr - ram::dtcm_base);
        if (addr - ram::main_base < 0x01000000) return at(main, addr & (ram::main_size - 1));
        return u8_other(addr);
    }
    // One byte stored through the address decoding; bank control registers remap their bank.
    void set_u8(uint32_t addr, uint8_t value);

    // `size` bytes (0 to 4) little-endian from addr upwards; the computed IO registers give their values.
    uint32_t read(uint32_t addr, uint32_t size) const;
    // The low `size` bytes of value stored from addr upwards, then the register side effects.
    void write(uint32_t addr, uint32_t value, uint32_t size);

    uint32_t u32(uint32_t addr) const { return read(addr, 4); }
    int32_t i32(uint32_t addr) const { return int32_t(read(addr, 4)); }
    void set_u16(uint32_t addr, uint16_t value) { write(addr, value, 2); }
    void set_u32(uint32_t addr, uint32_t value) { write(addr, value, 4); }

    // A word store with the core's rules: main RAM and DTCM directly, below 0x01000000 dropped (the core
    // would fault there), anything else through write.
    void w32(uint32_t addr, uint32_t value) {
        if (addr - ram::main_base <= ram::main_size - 4 && main.size() == ram::main_size) {
            for (uint32_t i = 0; i < 4; ++i) main[addr - ram::main_base + i] = uint8_t(value >> (8 * i));
            code_pages.main_written(addr - ram::main_base, 4);
        } else if (addr - ram::dtcm_base <= ram::dtcm_size - 4 && dtcm.size() == ram::dtcm_size) {
            for (uint32_t i = 0; i < 4; ++i) dtcm[addr - ram::dtcm_base + i] = uint8_t(value >> (8 * i));
        } else if (addr >= 0x01000000u) {
            write(addr, value, 4);
        }
    }

    // Bulk store: one block copy when the bytes lie inside main RAM, else byte by byte through set_u8.
    void put(uint32_t addr, std::span<const uint8_t> bytes);

    void set_trap(uint32_t addr);
    void unset_trap(uint32_t addr);
    // Whether an instruction fetch at pc hits a trap: one bit test inside main RAM, the set elsewhere
    // (the main-RAM mirrors included).
    bool trapped(uint32_t pc) const {
        const uint32_t off = pc - ram::main_base;
        if (off < ram::main_size) {
            const uint32_t w = off >> 7;
            return w < trap_bits.size() && ((trap_bits[w] >> ((pc >> 1) & 63)) & 1);
        }
        return !trap_set.empty() && trap_set.contains(pc);
    }

    // A saved copy of the guest-visible memory (snapshot.cpp).
    RamSnapshot snapshot() const;
    // Puts a snapshot of a Ram of the same region sizes back; the cartridge bus, the trap marks and the
    // timer and FIFO flags keep their current values.
    void restore(const RamSnapshot& s);
    // Where the memory now differs from the snapshot: main, dtcm, itcm, pal and oam with the bytes in
    // [window_lo, window_hi) left out, then each VRAM bank, then the IO bytes.
    std::vector<RamDifference> differences(const RamSnapshot& s, uint32_t window_lo, uint32_t window_hi) const;

    // The light copy for the presenter: palette, OAM, VRAM, IO bytes and the geometry engine; main RAM,
    // the TCMs and the trap marks are left empty (they read as 0).
    Ram display_copy() const;

    Gx gx;
    VirtualRom virtual_rom;
    CardBus card;
    std::vector<uint8_t> main;
    std::vector<uint8_t> pal;
    Vram vram;
    std::vector<uint8_t> oam;
    std::vector<uint8_t> itcm;
    std::vector<uint8_t> dtcm;
    std::vector<uint64_t> trap_bits;
    std::optional<uint32_t> crt0_entry;
    IoBytes io;
    std::unordered_set<uint32_t> trap_set;
    // Where the interpreter holds decoded code; every write to main RAM or the ITCM is reported to it.
    CodePages code_pages;
    uint32_t irq_request = 0;
    bool timer0_started = false;
    bool gx_fifo_irq = false;

private:
    struct Bare {};
    explicit Ram(Bare) {}

    static uint8_t at(const std::vector<uint8_t>& region, uint32_t off) {
        return off < region.size() ? region[off] : 0;
    }
    uint8_t u8_other(uint32_t addr) const;
    void load_image(const Rom& rom);
    void place_autoloads(std::span<const uint8_t> image, uint32_t load);

    // The IO registers with behaviour of their own (io_registers.cpp).
    // A register whose value is computed on read; none means the plain bytes.
    std::optional<uint32_t> computed_read(uint32_t addr, uint32_t size) const;
    // A write that goes to a hardware model instead of the byte store; true when it was taken.
    bool routed_write(uint32_t addr, uint32_t value, uint32_t size);
    // What a write does after its bytes are stored (DMA, geometry status, timer 0 start, card commands).
    void write_effects(uint32_t addr, uint32_t size);
    // Runs the whole transfer of DMA channel n when its control word is enabled, then disables it.
    void run_dma(uint32_t n);
};

}  // namespace vl
