#pragma once
// Keeps a folder where it is, so that tests can make a move into or out of it fail.

#include <filesystem>

namespace vl::test {

// Immutable where the system allows it (the administrator ignores permissions), else without write
// permission, which a folder needs to move to another parent. Undone by the destructor.
class PinnedFolder {
public:
    explicit PinnedFolder(const std::filesystem::path& dir);
    ~PinnedFolder();
    PinnedFolder(const PinnedFolder&) = delete;
    PinnedFolder& operator=(const PinnedFolder&) = delete;
    // False when neither way is open here: the folder can still move.
    bool pinned() const { return immutable_ || read_only_; }

private:
    std::filesystem::path dir_;
    int fd_ = -1;
    int flags_ = 0;
    bool immutable_ = false;
    bool read_only_ = false;
};

}  // namespace vl::test
