#pragma once
// Folder operations of the set-up steps that build a folder under a ".partial" name and move it into
// place when complete. Every failure is an Io error carrying the system's own text.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/fd.hpp"

namespace vl::folders {

// The destination with its extension replaced by "partial" (content -> content.partial).
std::filesystem::path partial_path(const std::filesystem::path& dest);

// Where a new output for `dest` is built so that its entries can be renamed into place. The folders are held
// open as the walk found them (O_PATH), and every step of the build acts through them: nothing put at a name
// on their paths afterwards is followed.
struct Staging {
    // The folder `dest` leads to: `dest` itself, or the end of the chain of links it starts (made when it does
    // not exist yet), as walk::place follows it (a link or folder another user made in a shared folder,
    // anywhere on the way, fails the staging). The output is replaced there, so that a link the player made
    // stays a link.
    std::filesystem::path target;
    // The work folder, new and empty. For a link always "<target>/..partial": beside the folder a link leads
    // to lie the player's own folders, or others' (/tmp), and nothing there is touched. For a plain `dest`
    // "<dest>.partial" beside it when that place is on its mount and can be made there (always so when `dest`
    // does not exist yet), else "<dest>/..partial" (a mount point, or a parent the program may not write
    // to). No path of a translation holds "..", so no entry of a new output can have that name.
    std::filesystem::path work;
    // The folder that holds the work folder, and the work folder's name there.
    Fd holder;
    std::string work_name;
    // The work folder itself.
    Fd work_dir;
    // The target folder; none (-1) when `dest` is no folder yet: the work folder then takes the name
    // `target_name` in `holder`.
    Fd target_dir;
    std::string target_name;
};

// Makes the work folder for `dest` exclusively, after removing what an earlier build left there. Only a
// real folder of the effective user at that name is taken for a leftover; anything else there (a link, a
// file, another user's folder) is left as it is and fails with its path. A "<dest>.partial" of ours that an
// earlier build left beside a link is removed too. A link that leads to something other than a folder
// fails with "Not a directory" and its path: nothing of the player's is replaced by a folder. Folders
// missing on the way are made one at a time, each in the folder looked at.
Result<Staging> staging(const std::filesystem::path& dest);

// Flushes the whole file system that holds the open folder to disk: one call for every file written there.
Result<void> flush_files(int dir);

// Flushes the open folder's own entries (renames into it, removals from it) to disk.
Result<void> flush_entries(int dir);

// Creates the folder with any missing parents, one at a time, each in the folder looked at; links on the
// way are followed as walk::place follows them.
Result<void> make(const std::filesystem::path& dir);

// The same, giving the folder open (O_PATH) as the walk came to it: what is made in it afterwards goes through
// this descriptor, never through a link put on its path since.
Result<Fd> make_open(const std::filesystem::path& dir);

// The folder `name` in the open folder, made when missing; never a link, nor a folder that another user made
// there when the folder is a shared one (kind Foreign, naming `path` when it is given).
Result<Fd> make_at(int dir, const std::string& name, const std::filesystem::path& path = {});

// The names in the open folder but `skip`, sorted by their bytes.
Result<std::vector<std::string>> entries(int dir, const std::string& skip = {});

// Removes the folder with all its contents; a missing folder is not an error. The path is resolved once, as
// walk::place resolves it, and the folder removed through the one that holds it: a link at its name is removed
// itself, and a link or folder on the way that another user made in a shared folder fails the removal.
Result<void> remove_tree(const std::filesystem::path& dir);

// Removes `name` in the open folder with all its contents, following no link; nothing there is not an error.
// What another user made in a shared folder, at any depth, is left and fails the removal (kind Foreign).
Result<void> remove_tree_at(int folder, const std::string& name);

// Creates the parent folders of `path` as make does, then writes the bytes with one write into a file of that
// name in the folder the walk came to, as files::create_at opens it.
Result<void> write_file(const std::filesystem::path& path, std::span<const uint8_t> data);

// While one lives on a thread, write_file holds the folder it last walked to for the next file into the same
// folder, as long as the path still leads there: an extraction writes thousands of files into few folders, and
// walking each one's path anew would halve its speed. The folder is let go when the last one ends.
class HoldFolders {
public:
    HoldFolders();
    ~HoldFolders();
    HoldFolders(const HoldFolders&) = delete;
    HoldFolders& operator=(const HoldFolders&) = delete;
};

// Writes the bytes to a new file at `rel` (a checked relative path) in the open work folder, making the
// folders on its way; nothing there is followed, and the file is created exclusively. A file `rel` already
// names (a path listed twice) is removed first; a folder of that name fails the write.
Result<void> write_new(int work, const std::filesystem::path& rel, std::span<const uint8_t> data);

// Renames `from` to `to` in the open folder in one step, after removing whatever `to` holds.
Result<void> replace_at(int folder, const std::string& from, const std::string& to);

// Removes `dest` when it exists, then renames `work` to `dest` in one step; both are resolved once, as
// walk::place resolves them, and acted on through the folders that hold them.
Result<void> replace(const std::filesystem::path& work, const std::filesystem::path& dest);

// Moves each entry at the top of the open folder `work` into the open folder `dest`; an entry of the same
// name already there is moved into the folder `held` in `work` (made when needed; no other entry of `work`
// may have its name). Everything else in `dest` stays as it is. On a failure the entries moved so far are put
// back where they were.
Result<void> move_in(int work, int dest, const std::string& held);

}  // namespace vl::folders
