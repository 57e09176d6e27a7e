#pragma once
// The execution trace switched on by VL_PCLOG, and the call history printed in fault lines.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl {
class Machine;
struct TraceConfig;
}  // namespace vl

namespace vl::trace {

// "start,stop,path": both addresses hexadecimal with any number of leading "0x"; fields past the third
// are ignored; anything malformed gives no trace.
std::optional<TraceConfig> parse_pclog(std::string_view value);

// One line per record: the 17 words in lower-case hexadecimal without prefix, separated by spaces.
std::string format_records(std::span<const std::array<uint32_t, 17>> records);

// Writes the trace once the stop address was reached and takes it out of the machine for good.
void write_if_done(Machine& m);

// The entry addresses of the runs in progress, outermost first: "0x2034a08 > 0x20446c0".
std::string chain_text(std::span<const uint32_t> chain);

}  // namespace vl::trace
