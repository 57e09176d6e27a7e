#pragma once
// Links that other users made in a folder everyone may write to (as /tmp), for the tests of the rule that such
// a link is followed only when it is ours or the folder owner's. Only the administrator can give a link away:
// elsewhere these report that they cannot, and the tests skip.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace vl::test {

// Two other users: the owner of a shared folder and a stranger who plants links in it.
inline constexpr uid_t folder_owner = 65533;
inline constexpr uid_t stranger = 65534;

// A folder everyone may write to, sticky, as /tmp: made at `folder`, and the folder owner's where that can be
// made (else the test's own, which is as good for the rule). Gives `folder`.
std::filesystem::path shared_folder(const std::filesystem::path& folder);

// A folder owned by `folder_owner` with the mode (01777 is the shared one, as /tmp), holding a link of
// `link_owner`'s named `name` to `to`. False when such a link cannot be made here.
bool shared_folder_with_link(const std::filesystem::path& folder, mode_t mode, const std::string& name,
                             const std::filesystem::path& to, uid_t link_owner);

// Runs `check` for a stranger's link and for the folder owner's in turn, each time in a new folder `d` that
// holds the player's documents (a letter in them) and a shared folder "shared" (01777, the folder owner's)
// with "n", the link to them; afterwards "shared" must hold "n" alone. Skips where such a link cannot be made.
void with_a_shared_link_to_documents(
    const std::string& name,
    const std::function<void(const std::filesystem::path& d, const std::filesystem::path& documents, uid_t owner)>&
        check);

// What a write or a set-up is refused with at a stranger's link.
std::string not_followed(const std::filesystem::path& link);

}  // namespace vl::test
