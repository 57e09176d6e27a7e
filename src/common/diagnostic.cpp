#include "common/diagnostic.hpp"

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <span>

#include "common/files.hpp"

namespace vl::diagnostic {

namespace {

// One line at a time from all threads: a line longer than the stream takes in one go would else be torn by
// the lines of other threads.
std::mutex writing;
// The last line was taken only in part (a full stream that does not block): the next begins on a line of its own.
bool broken = false;

std::span<const uint8_t> bytes_of(std::string_view text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

void line(std::string_view text) {
    // Straight to the descriptor: {fmt}'s print throws when the stream refuses a line, and stdio's would leave
    // the stream's error flag set.
    const std::lock_guard hold(writing);
    size_t taken = 0;
    if (broken) {
        (void)files::write_stream(STDERR_FILENO, bytes_of("\n"), &taken);
        if (taken == 0) return;
        broken = false;
    }
    (void)files::write_stream(STDERR_FILENO, bytes_of(text), &taken);
    broken = taken > 0 && taken < text.size() && text.ends_with('\n');
}

}  // namespace vl::diagnostic
