/*
 * Reads hexadecimal text digit by digit into 64 bits; the narrower readers wrap that one loop and
 * so refuse whatever it refuses.
 */
#include "common/hex.hpp"

namespace vl::hex {

std::optional<uint64_t> parse_u64(std::string_view s) {
    // Only one plus is dropped, so a lone "+" is left empty and refused.
    if (s.starts_with("+")) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char ch : s) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return std::nullopt;
        if (v >> 60) return std::nullopt;  // one more digit would pass 2^64
        v = v << 4 | uint64_t(d);
    }
    return v;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
    const auto v = parse_u64(s);
    if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
    return uint32_t(*v);
}

std::optional<uint32_t> parse_address(std::string_view s) {
    while (s.starts_with("0x")) s.remove_prefix(2);
    // The prefix goes before the sign: "0x+10" gives 16, "+0x10" is refused.
    return parse_u32(s);
}

}  // namespace vl::hex
