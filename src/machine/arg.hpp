#pragma once
// One argument of a call into game code.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vl::ext {

struct Arg {
    enum class Kind : uint8_t { Word, Zero, Buffer };

    Kind kind = Kind::Zero;
    uint32_t word = 0;                            // Word: passed as is
    std::vector<std::optional<uint32_t>> slots;  // Buffer: filled by the call

    static Arg of(uint32_t w) { return Arg{Kind::Word, w, {}}; }
    static Arg zero() { return Arg{}; }
    static Arg buffer(std::vector<std::optional<uint32_t>> s) { return Arg{Kind::Buffer, 0, std::move(s)}; }

    // The argument as a native reads it: its word, or 0 for anything that is not a word.
    uint32_t value() const { return kind == Kind::Word ? word : 0; }
};

}  // namespace vl::ext
