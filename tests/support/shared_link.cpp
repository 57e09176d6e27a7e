/*
 * Builds folders and links with chosen owners on the real file system, and runs a caller's check
 * against them. Changing owners needs privileges: the plain shared folder does without the change,
 * while the link builder reports failure and the runner turns that into a skip.
 */
#include "support/shared_link.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "common/files.hpp"
#include "support/process.hpp"

namespace vl::test {

namespace fs = std::filesystem;

fs::path shared_folder(const fs::path& folder) {
    fs::create_directories(folder);
    (void)::chown(folder.c_str(), folder_owner, gid_t(-1));
    // Set explicitly because the umask limits the mode a new folder gets.
    fs::permissions(folder, fs::perms(01777));
    return folder;
}

bool shared_folder_with_link(const fs::path& folder, mode_t mode, const std::string& name, const fs::path& to,
                             uid_t link_owner) {
    fs::create_directories(folder);
    fs::create_symlink(to, folder / name);
    // lchown changes the link itself where chown would follow it to the target. The chain stops at
    // the first failure, leaving its errno for the caller's skip message. A group of -1 means
    // unchanged.
    return ::lchown((folder / name).c_str(), link_owner, gid_t(-1)) == 0 &&
           ::chown(folder.c_str(), folder_owner, gid_t(-1)) == 0 && ::chmod(folder.c_str(), mode) == 0;
}

void with_a_shared_link_to_documents(
    const std::string& name,
    const std::function<void(const fs::path& d, const fs::path& documents, uid_t owner)>& check) {
    for (const uid_t owner : {stranger, folder_owner}) {
        SCOPED_TRACE(name + (owner == stranger ? ", a stranger's link" : ", the owner's link"));
        TempDir dir;
        const fs::path d = dir.path();
        const fs::path documents = d / "home" / "Documents";
        fs::create_directories(documents);
        ASSERT_TRUE(files::write(documents / "letter.txt", std::vector<uint8_t>{9}));
        // Returns from this helper only; the calling test's body goes on after it.
        if (!shared_folder_with_link(d / "shared", 01777, "n", documents, owner))
            GTEST_SKIP() << "links of another user cannot be made here: " << std::strerror(errno);
        check(d, documents, owner);
        std::set<std::string> shared;
        for (const auto& e : fs::directory_iterator(d / "shared")) shared.insert(e.path().filename().string());
        // Comparing the whole set catches both a removed link and a stray temporary file.
        EXPECT_EQ(shared, std::set<std::string>{"n"});
    }
}

std::string not_followed(const fs::path& link) {
    return link.string() + " is a link that another user made in a folder everyone may write to; it is not followed";
}

}  // namespace vl::test
