#pragma once
// What descriptors a process holds beyond the standard three, for the tests that prove a child inherits only
// 0, 1 and 2: lists written as "<number> <target>" lines in the order of the numbers, by this process of
// itself or by a shell script that stands in for a program the one under test starts.

#include <filesystem>
#include <optional>
#include <string>

namespace vl::test {

// The descriptors this process holds above 2, but for the one it reads them through.
std::string own_descriptors();

// Writes an executable shell script at `script` that, whatever its arguments, writes the descriptors its shell
// holds above 2 into "<script>.fds" (whole, by a rename) and exits with status 0. The shell holds one of its
// own (the script it reads), so a list is compared with the one the script writes when run with only 0, 1 and
// 2 open (run_tool starts it so).
void write_descriptor_lister(const std::filesystem::path& script);

// The list the lister last wrote, taken away so that the next start's can be waited for; none while there is
// none.
std::optional<std::string> take_descriptor_list(const std::filesystem::path& script);

}  // namespace vl::test
