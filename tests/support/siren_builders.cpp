/*
 * Makes table packs by hand and loads reference data for the siren tests. The image builder
 * gathers one entry per call, which is then packed and parsed by the same from_pack that reads the
 * reference pack. Failures are reported as non-fatal, so the test continues and must cope with a
 * null pointer or empty data.
 */
#include "support/siren_builders.hpp"

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "common/files.hpp"

namespace vl::test {

// The address and size pairs all come first, then the contents in the same order without padding.
// A reader finds an entry by adding up the sizes before it, so both loops must keep one order.
std::vector<uint8_t> vltb_pack(const std::vector<PackEntry>& entries) {
    std::vector<uint8_t> out{'V', 'L', 'T', 'B'};
    bytes::put32(out, uint32_t(entries.size()));
    for (const PackEntry& e : entries) {
        bytes::put32(out, e.address);
        bytes::put32(out, uint32_t(e.bytes.size()));
    }
    for (const PackEntry& e : entries) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

SirenTableImage& SirenTableImage::i16s(uint32_t address, std::initializer_list<int> values) {
    PackEntry e{address, {}};
    // Narrowed to 16 bits: -1 is stored as 0xFFFF, and 40000 would become -25536.
    for (int v : values) bytes::put16(e.bytes, uint16_t(int16_t(v)));
    entries_.push_back(std::move(e));
    return *this;
}

SirenTableImage& SirenTableImage::i16s(uint32_t address, const std::vector<int16_t>& values) {
    PackEntry e{address, {}};
    for (int16_t v : values) bytes::put16(e.bytes, uint16_t(v));
    entries_.push_back(std::move(e));
    return *this;
}

SirenTableImage& SirenTableImage::u32s(uint32_t address, std::initializer_list<uint32_t> values) {
    PackEntry e{address, {}};
    for (uint32_t v : values) bytes::put32(e.bytes, v);
    entries_.push_back(std::move(e));
    return *this;
}

std::shared_ptr<const siren::Tables> SirenTableImage::tables() const {
    auto tables = siren::Tables::from_pack(pack());
    if (!tables) {
        ADD_FAILURE() << "hand-made pack refused: " << tables.error().message;
        return nullptr;
    }
    return std::make_shared<const siren::Tables>(std::move(*tables));
}

// The first digit is the top bit of the first word, and a last partial word is filled with zeros:
// "1010" gives 0xA000. Other characters are skipped, so digits may be grouped with spaces.
std::vector<uint16_t> bit_words(std::string_view bits) {
    std::vector<uint16_t> words;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (n % 16 == 0) words.push_back(0);
        if (c == '1') words.back() |= uint16_t(0x8000 >> (n % 16));
        ++n;
    }
    return words;
}

std::vector<uint8_t> g7221_reference(const std::string& name) {
    const std::string path = std::string(VL_REFERENCE_DIR) + "/g7221/" + name;
    auto data = files::read(path);
    if (!data) {
        ADD_FAILURE() << "cannot read " << path << ": " << data.error().message;
        return {};
    }
    return std::move(*data);
}

std::shared_ptr<const siren::Tables> g7221_reference_tables() {
    // Loaded once per process. A failed load is kept as null too, so it is not retried, and the
    // check below reports it on each call.
    static const std::shared_ptr<const siren::Tables> tables = [] {
        auto t = siren::Tables::from_pack(g7221_reference("tables.vltb"));
        return t ? std::make_shared<const siren::Tables>(std::move(*t)) : nullptr;
    }();
    if (!tables) ADD_FAILURE() << "the reference table pack is missing or refused";
    return tables;
}

}  // namespace vl::test
