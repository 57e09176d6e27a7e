#pragma once
// The test process's standard error put on another file for a while, as a shell's "2>/dev/full" does for a
// program, and put back after.

namespace vl::test {

class StandardErrorOn {
public:
    // Standard error on `fd` (which stays the caller's) until the object goes.
    explicit StandardErrorOn(int fd);
    ~StandardErrorOn();
    StandardErrorOn(const StandardErrorOn&) = delete;
    StandardErrorOn& operator=(const StandardErrorOn&) = delete;

private:
    int saved_;
};

}  // namespace vl::test
