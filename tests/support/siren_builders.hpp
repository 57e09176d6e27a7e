#pragma once
// Builders for the voice decoder's tests: table packs, hand-made table images, bit streams, and
// access to the shared reference vectors.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sound/siren_tables.hpp"

namespace vl::test {

struct PackEntry {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// A VLTB pack: magic, count, the directory, then the bytes of each entry in order.
std::vector<uint8_t> vltb_pack(const std::vector<PackEntry>& entries);

// A table image built table by table: each call adds one pack entry at the given guest address.
class SirenTableImage {
public:
    SirenTableImage& i16s(uint32_t address, std::initializer_list<int> values);
    SirenTableImage& i16s(uint32_t address, const std::vector<int16_t>& values);
    SirenTableImage& u32s(uint32_t address, std::initializer_list<uint32_t> values);

    std::vector<uint8_t> pack() const { return vltb_pack(entries_); }
    // The tables of the pack; a pack the reader refuses fails the calling test.
    std::shared_ptr<const siren::Tables> tables() const;

private:
    std::vector<PackEntry> entries_;
};

// Words of a bit string ('0' and '1'; anything else is ignored), first bit in bit 15 of the first
// word; the last word is padded with zero bits.
std::vector<uint16_t> bit_words(std::string_view bits);

// A file of the shared G.722.1 reference folder; an unreadable file fails the calling test.
std::vector<uint8_t> g7221_reference(const std::string& name);

// The reference table pack, read once.
std::shared_ptr<const siren::Tables> g7221_reference_tables();

}  // namespace vl::test
