#pragma once
// Tells whether a file was read from while it was watched, so that a test can show that a file was refused
// without being read (the system reports every read of it, whatever process or thread made it).

#include <filesystem>

namespace vl::test {

class ReadWatch {
public:
    explicit ReadWatch(const std::filesystem::path& file);
    ~ReadWatch();
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;
    bool ok() const { return fd_ >= 0 && watch_ >= 0; }
    // Whether any bytes were read from the file since the watch began.
    bool read();

private:
    int fd_ = -1;
    int watch_ = -1;
    bool seen_ = false;
};

}  // namespace vl::test
