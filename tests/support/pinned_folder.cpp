/*
 * Tries the immutable flag through an open descriptor first, falls back to removing write
 * permission, and records which one took hold so that the destructor undoes only that.
 */
#include "support/pinned_folder.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vl::test {

namespace fs = std::filesystem;

PinnedFolder::PinnedFolder(const fs::path& dir) : dir_(dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Setting flags replaces the whole set, so the flags as found are kept for the destructor to
    // write back.
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0) {
        int pinned = flags_ | FS_IMMUTABLE_FL;
        immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &pinned) == 0;
    }
    if (!immutable_ && ::geteuid() != 0) {
        fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        read_only_ = true;
    }
}

PinnedFolder::~PinnedFolder() {
    if (immutable_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (read_only_) fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vl::test
