#include "machine/trace.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "common/files.hpp"
#include "machine/machine.hpp"

namespace vl::trace {
namespace {

std::optional<uint32_t> parse_address(std::string_view s) {
    while (s.starts_with("0x")) s.remove_prefix(2);
    if (s.starts_with("+")) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char ch : s) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return std::nullopt;
        v = v * 16 + uint64_t(d);
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return uint32_t(v);
}

}  // namespace

std::optional<TraceConfig> parse_pclog(std::string_view value) {
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (;;) {
        const size_t comma = value.find(',', from);
        fields.push_back(value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (fields.size() < 3) return std::nullopt;
    const auto start = parse_address(fields[0]);
    const auto stop = parse_address(fields[1]);
    if (!start || !stop) return std::nullopt;
    return TraceConfig{*start, *stop, std::string(fields[2])};
}

std::string format_records(std::span<const std::array<uint32_t, 17>> records) {
    std::string out;
    out.reserve(records.size() * 17 * 9);
    for (const auto& rec : records) {
        for (size_t i = 0; i < rec.size(); ++i) {
            if (i) out += ' ';
            fmt::format_to(std::back_inserter(out), "{:x}", rec[i]);
        }
        out += '\n';
    }
    return out;
}

void write_if_done(Machine& m) {
    if (!m.trace_config || !m.trace_done) return;
    const TraceConfig config = *std::exchange(m.trace_config, std::nullopt);
    const auto records = std::exchange(m.trace_records, std::nullopt).value_or(std::vector<std::array<uint32_t, 17>>{});
    const std::string text = format_records(records);
    // A failed write is not the game's business; the line below is printed all the same.
    (void)files::write(config.path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    std::fputs(fmt::format("pclog: {} instructions -> {}\n", records.size(), config.path).c_str(), stderr);
}

std::string chain_text(std::span<const uint32_t> chain) {
    std::string out;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i) out += " > ";
        fmt::format_to(std::back_inserter(out), "{:#x}", chain[i]);
    }
    return out;
}

}  // namespace vl::trace
