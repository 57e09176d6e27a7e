#include "support/own_mounts.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/in_child.hpp"

namespace vl::test {

namespace fs = std::filesystem;

namespace {

// In the child: a mount namespace of its own, nothing in it shared with the machine's, and the mount.
bool mount_privately(const fs::path& at, const fs::path& bind_from) {
    // Files keep their owner: the user is the namespace's administrator and its own self outside.
    if (::geteuid() != 0 && !own_user_namespace(0)) return false;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Copies of shared mounts would pass new mounts back to the machine's table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (bind_from.empty()) return ::mount("vl-test", at.c_str(), "tmpfs", 0, "mode=0755") == 0;
    return ::mount(bind_from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

std::optional<fs::path> other_file_system(const fs::path& than) {
    struct stat here {}, there {};
    if (::stat(than.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return std::nullopt;
    if (!S_ISDIR(there.st_mode) || here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0)
        return std::nullopt;
    return fs::path("/dev/shm");
}

std::optional<std::string> with_own_mount(const fs::path& at, const fs::path& bind_from,
                                          const std::function<std::string()>& body) {
    return in_child([&] { return mount_privately(at, bind_from); }, body);
}

}  // namespace vl::test
