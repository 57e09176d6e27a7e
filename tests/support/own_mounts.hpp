#pragma once
// File systems other than the test's own: a second one the machine already has, and mounts made in a
// child process that the machine's mount table never sees.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vl::test {

// A folder where tests may make their own folders, on a file system other than that of `than` (the
// tmpfs at /dev/shm on most Linux machines); nothing when the machine has none.
std::optional<std::filesystem::path> other_file_system(const std::filesystem::path& than);

// Runs `body` in a forked child with a mount namespace of its own (in a user namespace of its own too when
// not the administrator), after mounting at the existing folder `at` a fresh tmpfs, or the folder
// `bind_from` when it is given. Every mount is private to the child and ends with it. Returns the body's
// text ("" when all went well; the child's death by a signal is told the same way), or nothing when such a
// mount cannot be made here.
std::optional<std::string> with_own_mount(const std::filesystem::path& at, const std::filesystem::path& bind_from,
                                          const std::function<std::string()>& body);

}  // namespace vl::test
