#pragma once
// Error values, results and broken invariants shared by every module.

#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace vl {

// What went wrong, as one line of text. `kind` is for callers that branch on the cause;
// most errors leave it at Other. Missing and TooLarge come from the bounded read of a file (files.hpp),
// Foreign from a path through a link or folder that another user made in a shared folder (walk.hpp).
struct Error {
    enum class Kind { Other, Io, NotThisGame, Damaged, Missing, TooLarge, Foreign };

    std::string message;
    Kind kind = Kind::Other;

    Error() = default;
    explicit Error(std::string text, Kind k = Kind::Other) : message(std::move(text)), kind(k) {}

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that gives a Result.
inline std::unexpected<Error> fail(std::string text, Error::Kind kind = Error::Kind::Other) {
    return std::unexpected(Error(std::move(text), kind));
}

// Thrown only by broken_invariant; the top of each thread catches it and prints the text.
class BrokenInvariant : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void broken_invariant(const std::string& text);

}  // namespace vl
