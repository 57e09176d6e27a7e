#pragma once
// Builders of the game's own file forms: its archives and its scrambled script files.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vl::test {

struct ArcMember {
    std::string name;              // raw name bytes; only written when the archive has a name field
    std::vector<uint8_t> stored;   // the bytes as stored in the archive
    uint32_t unpacked = 0;         // the record's unpacked size, 0 for a plain member
};

// A member stored LZ10 (or LZ11) compressed with its record's unpacked size set.
ArcMember lz_member(std::string name, std::span<const uint8_t> data, bool lz11 = false);

// An archive: magic, count, records of 12 + name_field bytes, then the members one after another.
std::vector<uint8_t> build_archive(const std::vector<ArcMember>& members, size_t name_field = 0);

// Damaged archives for the import's limits: `records` records that all name one member (real archives name
// each member once), and `levels` such archives nested, each naming the one below, around `innermost`.
std::vector<uint8_t> fan_out_archive(size_t records, const ArcMember& member);
std::vector<uint8_t> fan_out_nest(size_t records, size_t levels, std::span<const uint8_t> innermost);

// A scrambled SBIN/TXRC file whose plain body is `body`.
std::vector<uint8_t> scrambled_script(const char magic[4], std::array<uint8_t, 3> key, uint8_t step,
                                      std::span<const uint8_t> body);

std::vector<uint8_t> text_bytes(const std::string& s);

}  // namespace vl::test
