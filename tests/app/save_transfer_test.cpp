/*
 * Drives a save import and export through scripted dialogs on real files in a temporary folder,
 * and compares the dialogs shown, in order, with the bytes left on disk. An import goes through
 * fixed stages: choose a file, read and check it, confirm, back up the current save, call the
 * hold, write. Each failure case stops at one of these stages and expects the later ones to have
 * left no trace. The test supplies the hold callback, so counting its calls tells whether the
 * import got as far as the write.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/save_transfer.hpp"
#include "common/files.hpp"
#include "fakes.hpp"
#include "machine/machine.hpp"
#include "support/process.hpp"
#include "support/read_watch.hpp"

namespace vl::game {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The fake dialogs record each call as one line of text; this is the line for the open dialog,
// with its title and then its list of file endings. It comes first in the expected import
// listings, since nothing else is shown before a file is chosen.
const std::string open_save = "open Import a Velmora+ save: DS save sav SAV dsv bin";

// The recorded confirmation line. It holds only the backup's file name, while the message about a
// failed backup gives the full path.
std::string confirm(const std::string& backup) {
    return "ask Import save: Replace the current save with this one? The current save is kept as " + backup +
           ", and the game restarts.";
}

// Bytes that step by 7 from the salt and wrap at 256, so pattern(4, 1) is 1, 8, 15, 22. Two
// patterns with different salts differ at each position, so a mix of old and new contents cannot
// pass for either one.
Bytes pattern(size_t n, uint8_t salt) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + salt);
    return b;
}

// The bytes followed by a footer of 122 bytes ending in the marker.
Bytes with_footer(Bytes b) {
    // The marker is 16 bytes long, so 106 filler bytes bring the footer to 122.
    Bytes footer(122 - 16, 0xAB);
    const std::string marker = "|-DESMUME SAVE-|";
    footer.insert(footer.end(), marker.begin(), marker.end());
    b.insert(b.end(), footer.begin(), footer.end());
    return b;
}

// Makes the parent folders first, so tests can name nested paths directly. A failed assertion here
// marks the test as failed but returns only from this helper; the calling test runs on.
void write(const fs::path& p, const Bytes& bytes) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(files::write(p, bytes)) << p;
}

// A file that cannot be read gives no value, which compares unequal to any expected bytes, even to
// an empty vector. A missing file therefore fails a comparison and cannot be taken for an empty
// one.
std::optional<Bytes> read(const fs::path& p) {
    auto r = files::read(p);
    if (!r) return std::nullopt;
    return *r;
}

// The footer is cut only from a file whose ending is dsv in any letter case and whose last bytes
// are the marker. The size limit applies to what remains: 4095 bytes with a footer are 4217 on
// disk and still refused, while 4096 are accepted.
TEST(SaveImport, TheSaveInTheChosenFile) {
    struct Case {
        std::string name;
        std::string file;
        Bytes bytes;
        std::optional<Bytes> imported;  // none: refused as too small
    };
    const Bytes full = pattern(65536, 1);
    const Bytes small = pattern(4096, 2);
    const std::vector<Case> cases = {
        {"dsv with its footer", "x.dsv", with_footer(full), full},
        {"upper-case DSV", "X.DSV", with_footer(full), full},
        {"mixed-case Dsv", "x.Dsv", with_footer(small), small},
        {"dsv without the footer", "x.dsv", full, full},
        {"sav ending in the marker, whole", "x.sav", with_footer(small), with_footer(small)},
        {"bin taken whole", "x.bin", small, small},
        {"4096 bytes", "x.sav", small, small},
        {"4095 bytes", "x.sav", pattern(4095, 3), std::nullopt},
        {"dsv of 4095 after its footer", "x.dsv", with_footer(pattern(4095, 4)), std::nullopt},
        {"dsv whose marker is not at the end", "x.dsv", [&] {
             // One byte after the marker means it no longer ends the file, so all 4219 bytes (4096
             // + 122 + 1) are expected back, footer included.
             Bytes b = with_footer(small);
             b.push_back(0);
             return b;
         }(), [&] {
             Bytes b = with_footer(small);
             b.push_back(0);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vl::test::TempDir dir;
        const fs::path save = fs::path(dir.path()) / "saves" / "velmora.sav";
        const fs::path chosen = fs::path(dir.path()) / c.file;
        // The old save is longer than the imported ones, so the comparison after the import also
        // shows that the file is replaced as a whole: no tail of the old bytes stays behind and
        // nothing is padded.
        write(save, pattern(0x80000, 9));
        write(chosen, c.bytes);
        test::FakeDialogs dialogs;
        dialogs.files = {chosen};
        int holds = 0;
        const bool replaced = import_save(dialogs, save, [&] { ++holds; });
        EXPECT_EQ(replaced, c.imported.has_value());
        if (c.imported) {
            EXPECT_EQ(dialogs.shown, (std::vector<std::string>{open_save, confirm("velmora.sav.bak")}));
            EXPECT_EQ(read(save), c.imported);
            EXPECT_EQ(read(fs::path(dir.path()) / "saves" / "velmora.sav.bak"), pattern(0x80000, 9));
            EXPECT_EQ(holds, 1);
        } else {
            EXPECT_EQ(dialogs.shown,
                      (std::vector<std::string>{open_save, "Import: That file is too small to be a Velmora+ save."}));
            // A refusal comes before the confirmation, so the old save is intact, no backup exists
            // and the hold was not called.
            EXPECT_EQ(read(save), pattern(0x80000, 9));
            EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "saves" / "velmora.sav.bak"));
            EXPECT_EQ(holds, 0);
        }
    }
}

// The edge of the footer rule, tested on the extraction function alone. It applies no minimum size
// itself: a single byte of data is returned here, though an import would refuse it.
TEST(SaveImport, TheFooterNeedsTheWholeFooterBeforeIt) {
    const std::string marker = "|-DESMUME SAVE-|";
    // Zeros as filler here, 0xAB in with_footer: the footer is recognised by its marker, not by
    // the bytes before it.
    Bytes only_footer(122 - 16, 0);
    only_footer.insert(only_footer.end(), marker.begin(), marker.end());
    EXPECT_EQ(imported_save_data("a.dsv", only_footer).size(), 122u);  // 122 bytes: taken whole
    Bytes one_more = only_footer;
    one_more.insert(one_more.begin(), 0x5A);
    // 123 bytes less the footer of 122 leave just the byte put in front, which shows that the cut
    // is made at the end of the data.
    const auto data = imported_save_data("a.dsv", one_more);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0], 0x5A);
    // Only the last extension counts, and a name that is merely "dsv" has none, so both are taken
    // whole.
    EXPECT_EQ(imported_save_data("a.dsv.sav", one_more).size(), 123u);
    EXPECT_EQ(imported_save_data("dsv", one_more).size(), 123u);
}

// The backup's name is the save's name with its extension, if it has one, replaced by .sav.bak.
// For the usual name this looks like a plain suffix; slot.dat and slot show the difference, and
// both give the same backup.
TEST(SaveImport, TheBackupFollowsTheSavesName) {
    EXPECT_EQ(save_backup_path("/s/velmora.sav"), fs::path("/s/velmora.sav.bak"));
    EXPECT_EQ(save_backup_path("/s/slot.dat"), fs::path("/s/slot.sav.bak"));
    EXPECT_EQ(save_backup_path("/s/slot"), fs::path("/s/slot.sav.bak"));

    // A save chosen with --save: the confirmation names its real backup, and that is where the old save goes.
    vl::test::TempDir dir;
    const fs::path save = fs::path(dir.path()) / "slot.dat";
    const fs::path chosen = fs::path(dir.path()) / "new.sav";
    write(save, pattern(8192, 1));
    write(chosen, pattern(8192, 2));
    test::FakeDialogs dialogs;
    dialogs.files = {chosen};
    EXPECT_TRUE(import_save(dialogs, save, [] {}));
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{open_save, confirm("slot.sav.bak")}));
    EXPECT_EQ(read(fs::path(dir.path()) / "slot.sav.bak"), pattern(8192, 1));
    EXPECT_EQ(read(save), pattern(8192, 2));
    // A backup name fixed to the default save would show up here.
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "velmora.sav.bak"));
}

// The callback reads both files at the moment it is called. By then the backup must already hold
// the old bytes while the save is still unchanged; a hold made after the write would see salt 2 in
// the save.
TEST(SaveImport, TheHoldComesBeforeTheWriteAndAfterTheBackup) {
    vl::test::TempDir dir;
    const fs::path save = fs::path(dir.path()) / "velmora.sav";
    const fs::path chosen = fs::path(dir.path()) / "new.sav";
    write(save, pattern(4096, 1));
    write(chosen, pattern(4096, 2));
    test::FakeDialogs dialogs;
    dialogs.files = {chosen};
    std::optional<Bytes> at_hold, backup_at_hold;
    EXPECT_TRUE(import_save(dialogs, save, [&] {
        at_hold = read(save);
        backup_at_hold = read(fs::path(dir.path()) / "velmora.sav.bak");
    }));
    EXPECT_EQ(at_hold, pattern(4096, 1));
    EXPECT_EQ(backup_at_hold, pattern(4096, 1));
    EXPECT_EQ(read(save), pattern(4096, 2));
}

// One case for each way out before the write. The length of the expected listing shows how far
// each got: an unreadable or oversized file is reported without a confirmation, a failed backup
// only after one.
TEST(SaveImport, NothingChangesWhenItDoesNotGoThrough) {
    struct Case {
        std::string name;
        // Runs once the current save and new.sav exist, and sets the dialogs' replies. An empty
        // file reply is a cancelled dialog; without a listed answer the confirmation is accepted.
        std::function<void(const fs::path& dir, test::FakeDialogs&)> arrange;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"file dialog cancelled", [](const fs::path&, test::FakeDialogs& d) { d.files = {std::nullopt}; },
         {open_save}},
        {"confirmation cancelled",
         [](const fs::path& dir, test::FakeDialogs& d) {
             d.files = {dir / "new.sav"};
             d.answers = {false};
         },
         {open_save, confirm("velmora.sav.bak")}},
        {"unreadable file", [](const fs::path& dir, test::FakeDialogs& d) { d.files = {dir / "missing.sav"}; },
         {open_save, "Import: That file could not be read."}},
        {"larger than the game's save",
         [](const fs::path& dir, test::FakeDialogs& d) {
             // One byte above the limit, the smallest size that is refused.
             write(dir / "big.sav", pattern(machine::save_size + 1, 5));
             d.files = {dir / "big.sav"};
         },
         {open_save, "Import: That file is too large to be a Velmora+ save."}},
        {"backup cannot be written",
         [](const fs::path& dir, test::FakeDialogs& d) {
             // A folder with something in it where the backup goes: the copy cannot replace it.
             write(dir / "velmora.sav.bak" / "keep", pattern(1, 0));
             d.files = {dir / "new.sav"};
         },
         {open_save, confirm("velmora.sav.bak"), "BACKUP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vl::test::TempDir dir;
        const fs::path root(dir.path());
        const fs::path save = root / "velmora.sav";
        write(save, pattern(4096, 1));
        write(root / "new.sav", pattern(4096, 2));
        test::FakeDialogs dialogs;
        c.arrange(root, dialogs);
        int holds = 0;
        EXPECT_FALSE(import_save(dialogs, save, [&] { ++holds; }));
        // The message about the backup contains the temporary folder's path, which is not known
        // when the table is built. The table holds a placeholder that is replaced here.
        std::vector<std::string> want = c.shown;
        if (want.back() == "BACKUP") want.back() = "Import: The current save could not be kept as " +
                                                   (root / "velmora.sav.bak").string() + ": Is a directory";
        EXPECT_EQ(dialogs.shown, want);
        EXPECT_EQ(read(save), pattern(4096, 1));
        EXPECT_EQ(holds, 0);
    }
}

// Each of these must be turned away by what the file system says about it. Reading would block on
// the FIFO, never end on the device and take in a gigabyte from the large file.
TEST(SaveImport, FilesThatAreNoSaveAreRefusedWithoutBeingRead) {
    vl::test::TempDir dir;
    const fs::path root(dir.path());
    const fs::path save = root / "velmora.sav";
    write(save, pattern(4096, 1));
    // A 1 GiB file that stores nothing (sparse), a FIFO without a writer, a device and a folder.
    const fs::path big = root / "big.bin";
    {
        std::error_code ec;
        // The file has to exist before it can be resized; growing it then sets the length without
        // writing data.
        write(big, {});
        fs::resize_file(big, uint64_t(1) << 30, ec);
        ASSERT_FALSE(ec);
    }
    ASSERT_EQ(::mkfifo((root / "pipe.sav").c_str(), 0644), 0);
    fs::create_directories(root / "folder.sav");
    // The watch starts before the import and covers only the large file, the one case that an
    // ordinary read would get through unnoticed.
    vl::test::ReadWatch watch(big);
    ASSERT_TRUE(watch.ok());
    const std::pair<fs::path, std::string> cases[] = {
        {big, "That file is too large to be a Velmora+ save."},
        {root / "pipe.sav", "That file could not be read."},
        {"/dev/zero", "That file could not be read."},
        {root / "folder.sav", "That file could not be read."},
    };
    for (const auto& [chosen, text] : cases) {
        SCOPED_TRACE(chosen.string());
        test::FakeDialogs dialogs;
        dialogs.files = {chosen};
        int holds = 0;
        EXPECT_FALSE(import_save(dialogs, save, [&] { ++holds; }));
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{open_save, "Import: " + text}));
        EXPECT_EQ(read(save), pattern(4096, 1));
        EXPECT_EQ(holds, 0);
    }
    EXPECT_FALSE(watch.read());
}

// Without a backup there is no import. The chosen file is valid and the confirmation is accepted,
// so the refusal comes from copying the current save, and the message ends with the reason.
TEST(SaveImport, ACurrentSaveThatCannotBeReadIsNotReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& save)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& save) { ASSERT_EQ(::mkfifo(save.c_str(), 0644), 0); }, "not a regular file"},
        {"a folder", [](const fs::path& save) { write(save / "inside", pattern(1, 0)); }, "Is a directory"},
        {"longer than the game's save", [](const fs::path& save) { write(save, pattern(machine::save_size + 1, 1)); },
         "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vl::test::TempDir dir;
        const fs::path root(dir.path());
        const fs::path save = root / "velmora.sav";
        c.make(save);
        // Taken before the import and without following links, to show afterwards that the same
        // kind of object is still in place; a FIFO or a folder has no contents to compare.
        const auto type = fs::symlink_status(save).type();
        write(root / "new.sav", pattern(4096, 2));
        test::FakeDialogs dialogs;
        dialogs.files = {root / "new.sav"};
        int holds = 0;
        EXPECT_FALSE(import_save(dialogs, save, [&] { ++holds; }));
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{open_save, confirm("velmora.sav.bak"),
                                                           "Import: The current save could not be kept as " +
                                                               (root / "velmora.sav.bak").string() + ": " + c.reason}));
        EXPECT_EQ(fs::symlink_status(save).type(), type);
        EXPECT_FALSE(fs::exists(root / "velmora.sav.bak"));
        EXPECT_EQ(holds, 0);
    }
}

// Two missing folder levels must be made for the first save. With no earlier save there is nothing
// to keep, so no backup may appear.
TEST(SaveImport, WithoutASaveYetTheFolderIsMade) {
    vl::test::TempDir dir;
    const fs::path save = fs::path(dir.path()) / "a" / "b" / "velmora.sav";
    write(fs::path(dir.path()) / "new.dsv", with_footer(pattern(4096, 3)));
    test::FakeDialogs dialogs;
    dialogs.files = {fs::path(dir.path()) / "new.dsv"};
    EXPECT_TRUE(import_save(dialogs, save, [] {}));
    EXPECT_EQ(read(save), pattern(4096, 3));
    EXPECT_FALSE(fs::exists(save.parent_path() / "velmora.sav.bak"));
}

TEST(SaveImport, AFailedWriteIsShown) {
    vl::test::TempDir dir;
    // A regular file stands where the save's folder should be, so the save can be neither found
    // nor created. The backup step passes, as for a save that does not exist yet, and the failure
    // comes at the write.
    write(fs::path(dir.path()) / "file", pattern(1, 0));
    const fs::path save = fs::path(dir.path()) / "file" / "velmora.sav";
    write(fs::path(dir.path()) / "new.sav", pattern(4096, 3));
    test::FakeDialogs dialogs;
    dialogs.files = {fs::path(dir.path()) / "new.sav"};
    // Held for the write and released again when it fails, so the running game keeps saving.
    std::vector<std::string> calls;
    // The release callback is optional, and the other tests leave it out. The order matters: a
    // release missing after a failed write would leave the hold in force.
    EXPECT_FALSE(import_save(dialogs, save, [&] { calls.push_back("hold"); }, [&] { calls.push_back("release"); }));
    EXPECT_EQ(calls, (std::vector<std::string>{"hold", "release"}));
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{open_save, confirm("velmora.sav.bak"),
                                                       "Import: The save could not be written: Not a directory"}));
}

// An export reads the save from disk and leaves it unchanged. It checks that a save exists before
// asking where to put the copy.
TEST(SaveExport, CopiesTheSaveOnDisk) {
    vl::test::TempDir dir;
    const fs::path root(dir.path());
    const fs::path save = root / "saves" / "velmora.sav";
    {
        // No save yet: nothing more is asked.
        test::FakeDialogs dialogs;
        // A destination is ready, so a dialog opened by mistake would produce a file and an extra
        // recorded line.
        dialogs.files = {root / "out.sav"};
        export_save(dialogs, save);
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Export: There is no save yet."}));
        EXPECT_FALSE(fs::exists(root / "out.sav"));
    }
    write(save, pattern(0x80000, 4));
    {
        test::FakeDialogs dialogs;
        // With no file reply set the save dialog counts as cancelled, which ends the export
        // without a message.
        export_save(dialogs, save);  // cancelled
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"save Export the Velmora+ save: velmora.sav"}));
    }
    {
        // The copy replaces a file already there.
        write(root / "out.sav", pattern(10, 1));
        test::FakeDialogs dialogs;
        dialogs.files = {root / "out.sav"};
        export_save(dialogs, save);
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"save Export the Velmora+ save: velmora.sav"}));
        EXPECT_EQ(read(root / "out.sav"), pattern(0x80000, 4));
        EXPECT_EQ(read(save), pattern(0x80000, 4));
    }
    {
        test::FakeDialogs dialogs;
        // Unlike an import, an export does not make missing folders; the failed write is reported
        // instead.
        dialogs.files = {root / "missing" / "out.sav"};
        export_save(dialogs, save);
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"save Export the Velmora+ save: velmora.sav",
                                                           "Export: The save could not be written: No such file or "
                                                           "directory"}));
    }
}

}  // namespace
}  // namespace vl::game
