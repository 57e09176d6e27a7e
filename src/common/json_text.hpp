#pragma once
// JSON files and blocks read whole: one value and nothing after it but blanks.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace vl::json_text {

// The text as one JSON value; the error is the reader's message. Text after the value other than blanks
// is refused, a NUL byte included.
Result<nlohmann::json> parse(std::string_view text);
Result<nlohmann::json> parse(std::span<const uint8_t> bytes);

}  // namespace vl::json_text
