#pragma once
// Whole-file reads and the safe replacement of files that hold the player's data.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/fd.hpp"

namespace vl::files {

// The whole file; the error text is the system's message (for example "No such file or directory").
Result<std::vector<uint8_t>> read(const std::filesystem::path& path);
Result<std::string> read_text(const std::filesystem::path& path);

// The whole of a file from outside (a save, an import, the settings), refused before a byte is read when
// it is not a regular file (a folder, a FIFO, a device: none is waited on) or holds more than `limit`
// bytes. A missing file (or a path through a file) fails with kind Missing, one over the limit with kind
// TooLarge; every other failure is an Io error with the system's text, so that a file that exists but
// cannot be read is never taken for a missing one.
Result<std::vector<uint8_t>> read_regular(const std::filesystem::path& path, uint64_t limit);

// Writes every byte to the open descriptor; a descriptor opened without blocking is waited on while it
// takes bytes, and given up after a minute without any.
Result<void> write_all(int fd, std::span<const uint8_t> data);

// Writes every byte to a descriptor whose reader may go away (standard error, a pipe), never waiting on one
// opened without blocking: a full one fails the write at once, with what it did not take. A reader that has
// gone fails the write too, and the signal it raises is held back for the calling thread and never ends the
// program. `taken`, when given, gets how many bytes were written, also when the write fails.
Result<void> write_stream(int fd, std::span<const uint8_t> data, size_t* taken = nullptr);

// Writes the bytes to the file directly.
Result<void> write(const std::filesystem::path& path, std::span<const uint8_t> data);

// A file made new, open for writing, with the folder it was made in.
struct NewFile {
    Fd file;
    Fd folder;
    std::string name;
    // Takes the file away again, so that a write that failed leaves nothing behind.
    void remove() const;
};

// Makes a new file at `path`. The path is resolved once, as walk::place resolves it (a link or folder another
// user made in a shared folder, anywhere on the way, fails with kind Foreign); with `make_folders` the folders
// missing on the way are made one at a time. The file is made exclusively in the last folder looked at:
// anything at its name already, a link included, fails with "File exists".
Result<NewFile> create_new(const std::filesystem::path& path, bool make_folders = false);

// Removes what is at `path`, a link itself rather than what it leads to, and a folder only when it is empty.
// The path is resolved once, as walk::to_remove resolves it; nothing there, a folder on the way missing
// included, is not an error.
Result<void> remove(const std::filesystem::path& path);

// Opens `name` in the open folder for writing from its start, never through a link and never waiting on it:
// made when missing, emptied when it is a regular file. Anything else at the name (a FIFO, a device, a
// folder), and whatever another user made there when the folder is a shared one (kind Foreign, as
// walk::usable has it, naming `path` when it is given), fails and is left as it is.
Result<Fd> create_at(int folder, const std::string& name, const std::filesystem::path& path = {});

// Writes to a temporary file in the same folder, flushes it and renames it over `path`,
// so a crash leaves either the old file or the new one. The path is resolved once, folder by folder, as
// walk::place resolves it (a link or folder another user made in a shared folder, anywhere on the path,
// fails the write before anything is written anywhere), and everything after acts through the last folder that was
// looked at: nothing put at a name after the look is followed. A link is written through: the file at the
// end of its chain (made when missing) is replaced in its own folder and the link stays; a replaced file
// keeps its permission bits. The temporary file is made new, never through a link, under a name nobody can
// guess when the usual one is taken. Temporary files of killed writes (their process gone, ten minutes
// untouched) are removed on the way.
// A path that leads to one of the program's own open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N, a
// thread's /proc/self/task/<tid>/fd/N, also on the way through the chain) is written through that descriptor
// where it stands: at its offset or appended as it was opened, its flags unchanged, never closed or replaced;
// a number that is not open, or not for writing, is an error. A pipe, socket or terminal there that takes
// nothing for a minute, or whose reader goes away, fails the write.
// Only a descriptor the program was given at start is written through: one it opened itself (its X
// connection, a recording) or a standard one that was closed at start fails the write (given_fds.hpp).
// Any other path that leads to a FIFO or a character device is written into where it stands, never
// replaced: a FIFO that nothing reads fails at once, and a reader that takes nothing for a minute or goes
// away fails the write. Any other kind of file (a folder, a socket) is an error.
Result<void> write_atomic(const std::filesystem::path& path, std::span<const uint8_t> data);

}  // namespace vl::files
