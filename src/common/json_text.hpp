#pragma once
// JSON files and blocks read whole: one value and nothing after it but blanks.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace vl::json_text {

// The text as one JSON value; the error is the reader's message. Text after the value other than blanks
// is refused, a NUL byte included. `keep`, when given, is the reader's callback: it sees every value as it
// is read and may leave it out.
Result<nlohmann::json> parse(std::string_view text, const nlohmann::json::parser_callback_t& keep = nullptr);
Result<nlohmann::json> parse(std::span<const uint8_t> bytes);

}  // namespace vl::json_text
