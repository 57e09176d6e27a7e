#include "common/json_text.hpp"

#include <fmt/format.h>

namespace vl::json_text {

Result<nlohmann::json> parse(std::string_view text, const nlohmann::json::parser_callback_t& keep) {
    // The reader takes a NUL byte for the end of the text, so "{}\0junk" would pass; JSON never holds a
    // raw NUL byte, not even in a string.
    if (const size_t at = text.find('\0'); at != std::string_view::npos)
        return fail(fmt::format("NUL byte at {:#x}", at));
    try {
        return nlohmann::json::parse(text, keep);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

Result<nlohmann::json> parse(std::span<const uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vl::json_text
