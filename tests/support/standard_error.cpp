/*
 * Keeps a duplicate of standard error while another file takes its place, then restores and closes
 * it.
 */
#include "support/standard_error.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vl::test {

// The duplicate is close-on-exec, so programs started meanwhile don't inherit it.
StandardErrorOn::StandardErrorOn(int fd) : saved_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
    ::dup2(fd, STDERR_FILENO);
}

StandardErrorOn::~StandardErrorOn() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

}  // namespace vl::test
