#pragma once
// A path resolved once, folder by folder from descriptors, so that what is done with it afterwards acts
// through the folders that were looked at: nothing put at a name after the look is ever followed. Every link
// on the way, wherever it stands, is followed by the system's rule for folders that others may write to,
// whatever /proc/sys/fs/protected_symlinks says and whoever runs the program: in a sticky folder that
// everyone may write to (/tmp, /dev/shm), a link that is neither ours nor the folder owner's is not
// followed, also as the last name when the link itself is the place. Else anyone could point a write of ours
// at any file we may write. Nothing else of such another user there is used either: his folder on the way or as
// the last name (its links are his to make, and whatever we made or removed in it would go where they lead),
// nor his file, FIFO or device at the last name (his FIFO would give him what we write, and his file's mode
// would pass to the file that replaces it). Each fails the walk naming it (kind Foreign). A relative path
// starts in the working folder, which is looked at, with the folders above it, as a walk from the root would.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/fd.hpp"

namespace vl::walk {

struct How {
    // A link at the last name is followed; else the link itself is the place.
    bool follow_last = true;
    // Folders missing on the way are made, one at a time in the folder looked at (the last name never is).
    bool make = false;
    // A last name in one of the process's own descriptor folders (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
    // the folder of any of its threads: /proc/self/task/<tid>/fd/N) ends the walk there.
    bool descriptors = false;
};

// Where the path's last name stands.
struct Place {
    // The folder that holds `name`, open with O_PATH; every later step acts through it.
    Fd folder;
    // The last name; empty when the path names `folder` itself (it ends in "/", "." or "..").
    std::string name;
    // The path as the walk came to it, each link replaced by its text: for messages.
    std::filesystem::path path;
    // What has the name, looked at once and not followed; none when nothing is there.
    std::optional<struct stat> seen;
    // The walk came to this descriptor of the process.
    std::optional<int> descriptor;
    // The name is a link of the system's own whose text is no path (a pipe in another process's
    // /proc/<pid>/fd): only the system can follow it, from `folder`, where nobody else can put links.
    // `seen` is then what it leads to.
    bool system_link = false;
};

// Resolves the path. A chain of links longer than the system follows fails with its "Too many levels of
// symbolic links"; a folder missing on the way (when none is made) or a file on the way fails with the
// system's text.
Result<Place> place(const std::filesystem::path& path, How how = {});

// Whether the open folder is a sticky one that everyone may write to, where the rule above holds for what is
// in it (false when it cannot be looked at).
bool shared(int folder);

// Whether `st`, found in the open folder `folder`, is what another user made in a sticky folder that everyone
// may write to, which nothing here uses (false when the folder cannot be looked at).
bool strangers(int folder, const struct stat& st);

// Fails as the walk does (kind Foreign, naming `path`) when `st`, found in the open folder `folder` after the
// walk (a name made meanwhile, an entry of a folder), is what another user made in a shared folder.
Result<void> usable(int folder, const struct stat& st, const std::filesystem::path& path);

// The place of what a removal takes away: the path resolved with its last name not followed, or none when
// nothing can be there because a folder on the way is missing. A link or folder the rule refuses still fails.
Result<std::optional<Place>> to_remove(const std::filesystem::path& path);

}  // namespace vl::walk
