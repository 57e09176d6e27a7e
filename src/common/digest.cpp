/*
 * Computes SHA-1 through OpenSSL's one-shot call and formats digests and keys as text.
 */
#include "common/digest.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "common/error.hpp"

namespace vl {

Sha1 sha1(std::span<const uint8_t> data) {
    Sha1 out{};
    unsigned int len = 0;
    // A failed call or an unexpected length throws, so callers have no error to check.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 || len != out.size())
        broken_invariant("SHA-1 digest failed");
    return out;
}

std::string hex_lower(std::span<const uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(data.size() * 2);
    for (uint8_t b : data) {
        // High half first: 0x4F becomes "4f".
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::string hex16(uint64_t key) { return fmt::format("{:016x}", key); }

}  // namespace vl
