#pragma once
// The cartridge bus: a card command fills a transfer buffer at once, and the data port hands it out four
// bytes at a time.

#include <array>
#include <cstdint>
#include <vector>

namespace vl {

class VirtualRom;

namespace card {

constexpr uint32_t data_port = 0x04100010;
constexpr uint8_t cmd_read = 0xB7;
constexpr uint8_t cmd_chip_id = 0xB8;

// Bytes moved by a transfer of ROMCTRL length code 0-7.
constexpr uint32_t transfer_length(uint32_t code) {
    code &= 7;
    if (code == 0) return 0;
    if (code == 7) return 4;
    return 0x100u << code;
}

}  // namespace card

struct CardBus {
    std::vector<uint8_t> data;  // bytes of the current card transfer
    uint64_t pos = 0;           // read position in data
    uint32_t chip_id = 0;
    uint32_t card_size = 0;  // bytes; 0 when the header gives none

    // Runs the command of the eight command bytes with the ROMCTRL length code; replaces the transfer.
    void command(const std::array<uint8_t, 8>& c, uint32_t length_code, const VirtualRom& rom);
    // A 32-bit read of the data port: the next four bytes, each 0xFF at or past the end of the transfer.
    uint32_t next_word();
    // ROMCTRL's data-ready and busy bits stay up until the whole transfer has been read.
    bool busy() const { return pos < data.size(); }
};

}  // namespace vl
