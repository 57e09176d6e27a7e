/*
 * Turns the interpreter's per-halfword instruction counters into a report of which routines used
 * the most instructions. Machine::profile_flush packs the nonzero counters into a segment together
 * with the overlays loaded at that moment, so counts belong to the right code only if they are
 * flushed before the overlay list changes. write then drives the rest: it parses the labels,
 * optionally dumps raw totals, and has rows charge each counted address to the nearest label at or
 * below it. The resulting table feeds both the CSV and the console summary.
 */
#include "machine/profile.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <fmt/format.h>

#include "common/diagnostic.hpp"
#include "common/files.hpp"
#include "common/hex.hpp"
#include "common/text_encoding.hpp"

namespace vl {

void Machine::profile_flush() {
    if (!profile_counts) return;
    std::vector<uint32_t>& counters = *profile_counts;
    ProfileSegment segment;
    // The counter index encodes the address: the first 0x200000 entries are main RAM halfwords,
    // the rest ITCM ones. Index 0x10 gives 0x02000020 and index 0x200001 gives 0x01FF8002. Each
    // counter is zeroed as it is taken, so the next segment holds only what ran since this flush.
    for (size_t i = 0; i < counters.size(); ++i) {
        if (counters[i] == 0) continue;
        const uint32_t address = i < 0x200000 ? 0x02000000u + 2 * uint32_t(i) : 0x01FF8000u + 2 * uint32_t(i - 0x200000);
        segment.counts.emplace_back(address, counters[i]);
        counters[i] = 0;
    }
    // With nothing counted no segment is added, so repeated flushes do not pile up empty ones.
    if (segment.counts.empty()) return;
    segment.overlays = loaded_overlays;
    profile_segments.push_back(std::move(segment));
}

}  // namespace vl

namespace vl::profile {
namespace {

// Text with n separators gives n + 1 pieces, empty ones included, and empty text gives one empty
// piece. The pieces are views into s and must not outlive its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(from));
            return out;
        }
        out.push_back(s.substr(from, at - from));
        from = at + 1;
    }
}

// An overlay record is read as id, start and exclusive end. The first record that covers the
// address wins, and an address in none of them, ITCM included, is "static". Id 7 gives "ov07",
// which must match the module field of the labels file exactly.
std::string module_of(const ProfileSegment& segment, uint32_t address) {
    for (const auto& rec : segment.overlays)
        if (rec[1] <= address && address < rec[2]) return fmt::format("ov{:02}", rec[0]);
    return "static";
}

void report_failure(std::string_view what, const std::filesystem::path& path, const Error& e) {
    diagnostic::line(fmt::format("{}: could not write {}: {}\n", what, path.string(), e.message));
}

// Left-aligned in `width` characters. {fmt} would count a wide character as two columns.
std::string padded(std::string_view text, size_t width) {
    std::string out(text);
    // The min stops the unsigned subtraction from wrapping: text longer than width is returned
    // uncut with no padding.
    out.append(width - std::min(width, utf8_length(text)), ' ');
    return out;
}

Result<void> write_text(const std::filesystem::path& path, const std::string& text) {
    return files::write_atomic(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::map<std::string, std::vector<Label>> parse_labels(std::string_view text) {
    std::map<std::string, std::vector<Label>> labels;
    const auto lines = split(text, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Only a carriage return that stood before a line feed goes.
        if (i + 1 < lines.size() && line.ends_with('\r')) line.remove_suffix(1);
        const auto fields = split(line, ',');
        if (fields.size() < 5) continue;
        const auto address = hex::parse_u32(fields[1]);
        if (!address) continue;
        // Field 3 is read past. A field after the fifth is ignored.
        labels[std::string(fields[0])].push_back(Label{std::string(fields[2]), *address, std::string(fields[4])});
    }
    // The binary search in rows needs this order.
    for (auto& [module, list] : labels)
        std::stable_sort(list.begin(), list.end(), [](const Label& a, const Label& b) { return a.address < b.address; });
    return labels;
}

std::vector<Row> rows(std::span<const ProfileSegment> segments,
                      const std::map<std::string, std::vector<Label>>& labels) {
    // Keyed by module as well as address, because different overlays can occupy the same addresses
    // at different times.
    std::map<std::pair<std::string, uint32_t>, Row> functions;
    for (const ProfileSegment& segment : segments) {
        for (const auto& [address, count] : segment.counts) {
            std::string module = module_of(segment, address);
            const Label* label = nullptr;
            if (const auto it = labels.find(module); it != labels.end()) {
                const auto& list = it->second;
                // upper_bound finds the first label past the address, so the one before it is the
                // function. With labels at 0x02000100 and 0x02000200, address 0x020001F0 goes to
                // the first. Among labels of equal address the last in file order is taken. Labels
                // carry no end, so everything after the last label of a module counts towards it.
                const auto after = std::upper_bound(list.begin(), list.end(), address,
                                                    [](uint32_t a, const Label& l) { return a < l.address; });
                if (after != list.begin()) label = &*std::prev(after);
            }
            // An address before the first label of its module, or in a module without labels,
            // stands for itself and gets a row of its own.
            const uint32_t function = label ? label->address : address;
            // The key takes a copy of module, which is why the string can still be moved into the
            // new row below.
            auto [entry, fresh] = functions.try_emplace({module, function});
            if (fresh) {
                entry->second.module = std::move(module);
                entry->second.address = function;
                entry->second.name = label ? label->name : fmt::format("unlabelled_{:08x}", address);
                entry->second.source = label ? label->source : "?";
            }
            entry->second.instructions += count;
        }
    }
    std::vector<Row> out;
    out.reserve(functions.size());
    for (auto& [key, row] : functions) out.push_back(std::move(row));
    // The map handed the rows over in key order, and the stable sort keeps that order among equal
    // counts.
    std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.instructions > b.instructions; });
    return out;
}

std::string csv(std::span<const Row> rows) {
    std::string out = "module,addr,name,source,instructions\n";
    for (const Row& r : rows)
        fmt::format_to(std::back_inserter(out), "{},{:08x},{},{},{}\n", r.module, r.address, r.name, r.source,
                       r.instructions);
    return out;
}

std::string summary(std::span<const Row> rows, const std::filesystem::path& out) {
    uint64_t total = 0;
    for (const Row& r : rows) total += r.instructions;
    std::string text = fmt::format("profile: {} functions ran as the game's code, {} instructions -> {}\n",
                                   rows.size(), total, out.string());
    struct Group {
        uint64_t functions = 0;
        uint64_t instructions = 0;
    };
    std::map<std::pair<std::string, std::string>, Group> groups;
    for (const Row& r : rows) {
        // All overlays are pooled into one group per source, while the CSV keeps them apart.
        Group& g = groups[{r.module == "static" ? "static" : "overlays", r.source}];
        ++g.functions;
        g.instructions += r.instructions;
    }
    // The share is taken of the grand total: 250 of 1000 instructions prints as 25.00%. The max
    // keeps the divisor from being zero.
    for (const auto& [key, g] : groups)
        fmt::format_to(std::back_inserter(text), "  {} {} {:5} functions {:6.2f}% of instructions\n",
                       padded(key.first, 8), padded(key.second, 22), g.functions,
                       double(g.instructions) * 100.0 / double(std::max<uint64_t>(total, 1)));
    return text;
}

std::string raw_dump(std::span<const ProfileSegment> segments) {
    // Overlays are ignored here, so counts of two overlays that ran at the same address are added
    // together.
    std::map<uint32_t, uint64_t> totals;
    for (const ProfileSegment& segment : segments)
        for (const auto& [address, count] : segment.counts) totals[address] += count;
    std::string out;
    for (const auto& [address, total] : totals) fmt::format_to(std::back_inserter(out), "{:08x},{}\n", address, total);
    return out;
}

void write(std::span<const ProfileSegment> segments, const std::filesystem::path& labels_path,
           const std::filesystem::path& out) {
    // An unreadable labels file is not an error: the map stays empty and each counted address
    // becomes an "unlabelled_" row.
    const auto labels_text = files::read_text(labels_path);
    const auto labels = labels_text ? parse_labels(*labels_text) : std::map<std::string, std::vector<Label>>{};

    // A dump that cannot be written loses only itself: the profile is still written.
    if (const char* raw = std::getenv("VL_PROFILE_RAW")) {
        if (const auto written = write_text(raw, raw_dump(segments)); !written)
            report_failure("raw profile", raw, written.error());
    }

    const std::vector<Row> table = rows(segments, labels);
    // Returning here keeps the summary from naming a file that was not written.
    if (const auto written = write_text(out, csv(table)); !written) {
        report_failure("profile", out, written.error());
        return;
    }
    std::fputs(summary(table, out).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace vl::profile
