/*
 * Gives the interpreter core fast access to memory by holding raw pointers into a Ram and touching
 * main RAM, and for words DTCM, without the full decoding. Whatever misses those tests, mirrors
 * included, goes to Ram and gets its register behaviour. Fast stores to main RAM must report to
 * code_pages themselves, as Ram does on its own path. The Ram must outlive the bus, and its region
 * vectors must not be resized or replaced meanwhile.
 */
#pragma once
// The ARM core's bus over the machine's memory map: main RAM, DTCM and the card data port are served
// directly, everything else through Ram's decoder.

#include <cstdint>
#include <cstring>

#include "machine/ram.hpp"

namespace vl {

class RamBus {
public:
    static constexpr uint32_t card_data_port = 0x04100010;

    explicit RamBus(Ram& ram)
        : ram_(ram),
          main_(ram.main.data()),
          dtcm_(ram.dtcm.data()),
          trap_bits_(ram.trap_bits.data()),
          code_pages_(&ram.code_pages),
          irq_request_(&ram.irq_request),
          gx_fifo_irq_(&ram.gx_fifo_irq) {
        // The fast paths index without bounds checks, so the sizes are settled once here.
        if (ram.main.size() != ram::main_size || ram.dtcm.size() != ram::dtcm_size ||
            ram.trap_bits.size() != ram::main_size / 128)
            broken_invariant("the core's bus needs a memory map with its regions");
    }

    uint32_t r32(uint32_t a) {
        // The unsigned subtraction wraps for addresses below the base, so one comparison checks
        // both ends. Using size - 4 keeps all four bytes inside: 0x023FFFFE goes to the decoder
        // instead.
        if (a - ram::main_base <= ram::main_size - 4) return load(main_ + (a - ram::main_base));
        if (a - ram::dtcm_base <= ram::dtcm_size - 4) return load(dtcm_ + (a - ram::dtcm_base));
        if (a == card_data_port) return card_word();
        return ram_.read(a, 4);
    }
    // False means the store was refused and nothing was written.
    bool w32(uint32_t a, uint32_t v) {
        if (a - ram::main_base <= ram::main_size - 4) {
            std::memcpy(main_ + (a - ram::main_base), &v, 4);
            code_pages_->main_written(a - ram::main_base, 4);
            return true;
        }
        // DTCM stores are not reported, as code_pages is told only of main RAM and ITCM writes.
        if (a - ram::dtcm_base <= ram::dtcm_size - 4) {
            std::memcpy(dtcm_ + (a - ram::dtcm_base), &v, 4);
            return true;
        }
        if (a < 0x01000000u) return false;
        ram_.write(a, v, 4);
        return true;
    }
    uint32_t r8(uint32_t a) {
        if (a - ram::main_base < ram::main_size) return main_[a - ram::main_base];
        return ram_.u8(a);
    }
    uint32_t r16(uint32_t a) {
        if (a - ram::main_base <= ram::main_size - 2) return load16(main_ + (a - ram::main_base));
        return ram_.read(a, 2);
    }
    uint32_t fetch16(uint32_t a) { return r16(a); }
    void w8(uint32_t a, uint32_t v) {
        if (a - ram::main_base < ram::main_size) {
            main_[a - ram::main_base] = uint8_t(v);
            code_pages_->main_written(a - ram::main_base, 1);
        } else {
            ram_.set_u8(a, uint8_t(v));
        }
    }
    void w16(uint32_t a, uint32_t v) {
        if (a - ram::main_base <= ram::main_size - 2) {
            const uint16_t h = uint16_t(v);
            std::memcpy(main_ + (a - ram::main_base), &h, 2);
            code_pages_->main_written(a - ram::main_base, 2);
        } else {
            ram_.write(a, v, 2);
        }
    }
    bool trapped(uint32_t pc) const {
        const uint32_t off = pc - ram::main_base;
        // The same word and bit as Ram::set_trap marks. Mirrors and other regions are looked up in
        // Ram's set.
        if (off < ram::main_size) return (trap_bits_[off >> 7] >> ((pc >> 1) & 63)) & 1;
        return ram_.trapped(pc);
    }
    // The pages of decoded code, which the stores above report to.
    CodePages& code_pages() const { return *code_pages_; }
    // The request word, or the geometry FIFO condition while IE bit 21 allows it.
    bool irq_pending() const {
        // 0x04000212 is the third byte of IE, so its bit 5 is bit 21 of the word (2 * 8 + 5).
        return *irq_request_ != 0 || (*gx_fifo_irq_ && (ram_.io.get(0x04000212) & 0x20));
    }

private:
    // memcpy allows any alignment. It takes the host's byte order, which agrees with Ram::read on
    // a little-endian host.
    static uint32_t load(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static uint32_t load16(const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    // Four bytes of the current card transfer; past its end the port reads 0xFF.
    uint32_t card_word() { return ram_.card.next_word(); }

    Ram& ram_;
    uint8_t* main_;
    uint8_t* dtcm_;
    const uint64_t* trap_bits_;
    CodePages* code_pages_;
    const uint32_t* irq_request_;
    const bool* gx_fifo_irq_;
};

}  // namespace vl
