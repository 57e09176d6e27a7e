#pragma once
// Diagnostic lines on the standard error stream: a line the stream refuses (a full disk, a reader that has
// gone) is lost, and nothing else happens. No write of one ends a thread or the program.

#include <string_view>

namespace vl::diagnostic {

// Writes the text, a whole line with its newline, in one write where the stream takes it. Lines of many threads
// go one at a time; a line a full stream took only in part is ended before the next line begins.
void line(std::string_view text);

}  // namespace vl::diagnostic
