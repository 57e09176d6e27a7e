#pragma once
// A piece of a test run in a forked child, for what must not touch the test program itself: a working folder,
// a mount or a user namespace of its own.

#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace vl::test {

// Runs `prepare`, then `body`, in a forked child. Returns the body's text, with a line added when the child
// ended by a signal or with a status other than 0, or nothing when `prepare` failed (what it needs cannot be
// had here). The child ends without the test program's exit handlers.
std::optional<std::string> in_child(const std::function<bool()>& prepare, const std::function<std::string()>& body);

// In the child: a user namespace of its own, in which the test's user and group are `inside` and every other
// user shows as the id of the unmapped (65534). False when none can be made here.
bool own_user_namespace(uid_t inside);

}  // namespace vl::test
