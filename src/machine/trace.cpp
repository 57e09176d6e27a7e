/*
 * Turns the trace setting into a configuration, and writes the recorded instructions to its file
 * once the machine reports the trace done. The configuration lives in the machine until
 * write_if_done takes it, so a trace is written at most once. A separate helper formats call
 * chains for messages.
 */
#include "machine/trace.hpp"

#include <fmt/format.h>

#include "common/diagnostic.hpp"
#include "common/files.hpp"
#include "common/hex.hpp"
#include "common/text_encoding.hpp"
#include "machine/machine.hpp"

namespace vl::trace {

std::optional<TraceConfig> parse_pclog(std::string_view value) {
    // Only valid UTF-8 text names a trace.
    if (utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size())) != value)
        return std::nullopt;
    std::vector<std::string_view> fields;
    size_t from = 0;
    // A trailing comma still yields an empty last field. The path ends at the next comma:
    // "1,2,a,b" traces to "a".
    for (;;) {
        const size_t comma = value.find(',', from);
        fields.push_back(value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (fields.size() < 3) return std::nullopt;
    const auto start = hex::parse_address(fields[0]);
    const auto stop = hex::parse_address(fields[1]);
    if (!start || !stop) return std::nullopt;
    return TraceConfig{*start, *stop, std::string(fields[2])};
}

std::string format_records(std::span<const std::array<uint32_t, 17>> records) {
    std::string out;
    // Each word takes at most 8 digits and one separator, so 17 * 9 = 153 bytes per record is
    // enough without regrowth.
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
    // Taking the configuration out makes the test above fail on later calls, so a failed write is
    // not retried either. Missing records count as none and give an empty file.
    const TraceConfig config = *std::exchange(m.trace_config, std::nullopt);
    const auto records = std::exchange(m.trace_records, std::nullopt).value_or(std::vector<std::array<uint32_t, 17>>{});
    const std::string text = format_records(records);
    // A failed write is not the game's business: it is reported and the game goes on.
    const auto written =
        files::write_atomic(config.path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const std::string line =
        written ? fmt::format("pclog: {} instructions -> {}\n", records.size(), config.path)
                : fmt::format("pclog: could not write {} instructions to {}: {}\n", records.size(), config.path,
                              written.error().message);
    diagnostic::line(line);
}

std::string chain_text(std::span<const uint32_t> chain) {
    std::string out;
    for (size_t i = 0; i < chain.size(); ++i) {
        // The separator goes before every entry but the first, and an empty chain gives an empty
        // string.
        if (i) out += " > ";
        fmt::format_to(std::back_inserter(out), "{:#x}", chain[i]);
    }
    return out;
}

}  // namespace vl::trace
