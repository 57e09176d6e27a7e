#pragma once
// The instruction profile: the game's routines that ran in the interpreter, by the instructions spent in
// them, named from a labels file ("module,address,name,unused,source" lines).

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.hpp"

namespace vl::profile {

inline constexpr size_t counter_count = 0x204000;  // main RAM's halfwords, then the ITCM window's

struct Label {
    std::string name;
    uint32_t address = 0;
    std::string source;
};

// Module key -> labels sorted by address (equal addresses in file order). Lines with fewer than five
// fields or an address that is not plain hexadecimal are skipped.
std::map<std::string, std::vector<Label>> parse_labels(std::string_view text);

struct Row {
    std::string module;
    uint32_t address = 0;
    std::string name;
    std::string source;
    uint64_t instructions = 0;
};

// The rows of the profile: per (module, function address), most instructions first, ties in key order.
std::vector<Row> rows(std::span<const ProfileSegment> segments,
                      const std::map<std::string, std::vector<Label>>& labels);

// The CSV: a header line, then one line per row.
std::string csv(std::span<const Row> rows);

// The console summary: the totals line, then one line per (static / overlays, source) group.
std::string summary(std::span<const Row> rows, const std::filesystem::path& out);

// The raw dump: every address once with its total over all segments, ascending.
std::string raw_dump(std::span<const ProfileSegment> segments);

// Writes the raw dump when VL_PROFILE_RAW names a path, then the profile CSV, and prints the summary on the
// standard output. A file that cannot be written gives one line on the standard error stream.
void write(std::span<const ProfileSegment> segments, const std::filesystem::path& labels,
           const std::filesystem::path& out);

}  // namespace vl::profile
