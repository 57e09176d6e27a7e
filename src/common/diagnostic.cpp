#include "common/diagnostic.hpp"

#include <unistd.h>

#include <cstdint>
#include <span>

#include "common/files.hpp"

namespace vl::diagnostic {

void line(std::string_view text) {
    // Straight to the descriptor: {fmt}'s print throws when the stream refuses a line, and stdio's would leave
    // the stream's error flag set.
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    (void)files::write_stream(STDERR_FILENO, bytes);
}

}  // namespace vl::diagnostic
