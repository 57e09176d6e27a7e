#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "support/descriptors.hpp"
#include "support/file_tree.hpp"
#include "support/game_archive.hpp"
#include "support/process.hpp"
#include "support/shared_link.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using vl::test::text_bytes;

// A file in a work folder is made new and nothing in the folder is followed: a link at its name is replaced
// by the file, a link on its way fails the write, and nothing a link leads to ever changes. A path written
// twice holds the later bytes.
TEST(Folders, FilesInAWorkFolderAreMadeNewWithoutFollowingLinks) {
    vl::test::TempDir tmp;
    const fs::path root = tmp.path();
    const fs::path work = root / "work";
    const fs::path outside = root / "outside";
    fs::create_directories(outside / "deep");
    ASSERT_TRUE(vl::files::write(outside / "victim", text_bytes("the player's own")));
    struct Case {
        std::string name;
        std::function<void()> before;
        std::string rel;
        std::string error;  // empty: the write succeeds
    };
    const auto file = [](const fs::path& p, const std::string& text) {
        ASSERT_TRUE(vl::files::write(p, text_bytes(text))) << p;
    };
    const Case cases[] = {
        {"nothing there", [] {}, "a/b/c.bin", ""},
        {"a link at the file's name", [&] { fs::create_symlink(outside / "victim", work / "x"); }, "x", ""},
        {"a dangling link at the file's name", [&] { fs::create_symlink(outside / "new", work / "x"); }, "x", ""},
        {"the same path again", [&] { file(work / "x", "an earlier and longer result"); }, "x", ""},
        {"a link to a folder on the way", [&] { fs::create_symlink(outside, work / "d"); }, "d/victim",
         "Not a directory"},
        {"a link deeper on the way",
         [&] {
             fs::create_directories(work / "a");
             fs::create_symlink(outside, work / "a" / "b");
         },
         "a/b/deep/c", "Not a directory"},
        {"a file on the way", [&] { file(work / "d", "a file"); }, "d/x", "Not a directory"},
        {"a folder at the name", [&] { fs::create_directories(work / "d" / "e"); }, "d", "Is a directory"},
    };
    const auto outside_before = vl::test::file_tree(outside);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        c.before();
        const vl::Fd dir(::open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(dir.get(), 0);
        const auto r = vl::folders::write_new(dir.get(), c.rel, text_bytes("new"));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / c.rel)));
            EXPECT_EQ(vl::files::read(work / c.rel), text_bytes("new"));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        }
        EXPECT_EQ(vl::test::file_tree(outside), outside_before);
        EXPECT_FALSE(fs::exists(outside / "new"));
    }
    // Nor is the work folder itself a link: one at its name is left alone, and nothing is made where it leads.
    fs::remove_all(work);
    fs::create_symlink(outside, root / "dest.partial");
    const auto staged = vl::folders::staging(root / "dest");
    ASSERT_FALSE(staged);
    EXPECT_EQ(vl::test::file_tree(outside), outside_before);
}

// Every missing folder of a path is made, however many; a link of the player's on the way is followed, and
// a file on the way or at the end is an error.
TEST(Folders, MakeMakesEveryMissingFolderOnTheWay) {
    vl::test::TempDir tmp;
    const fs::path root = tmp.path();
    fs::create_directories(root / "elsewhere");
    fs::create_symlink(root / "elsewhere", root / "linked");
    ASSERT_TRUE(vl::files::write(root / "file", text_bytes("a file")));
    fs::path deep = root / "deep";
    for (int i = 0; i < 24; ++i) deep /= "level" + std::to_string(i);
    struct Case {
        fs::path dir;
        fs::path made;      // the folder that must exist afterwards
        std::string error;  // empty: made
    };
    const Case cases[] = {
        {deep, deep, ""},
        {deep, deep, ""},
        {root / "linked" / "a" / "b", root / "elsewhere" / "a" / "b", ""},
        {root / "file" / "a", {}, "Not a directory"},
        {root / "file", {}, "File exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir.string());
        const auto r = vl::folders::make(c.dir);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.made)));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        }
    }
    EXPECT_TRUE(fs::is_symlink(root / "linked"));
    EXPECT_EQ(vl::files::read(root / "file"), text_bytes("a file"));
}

// The files of an extraction go into the folder their path leads to now: one removed and made again, or put
// elsewhere and replaced by a new one, between two files, gets the second file in the new folder, whether the
// folder is held between files or not. A held folder is let go when the holding ends.
TEST(Folders, WriteFileFollowsItsFolderWhenItIsMadeAgain) {
    const std::string before = vl::test::own_descriptors();
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        vl::test::TempDir tmp;
        const fs::path root = tmp.path();
        {
            std::optional<vl::folders::HoldFolders> hold;
            if (held) hold.emplace();
            ASSERT_TRUE(vl::folders::write_file(root / "x" / "one", text_bytes("1")));
            fs::remove_all(root / "x");
            ASSERT_TRUE(vl::folders::write_file(root / "x" / "two", text_bytes("2")));
            fs::rename(root / "x", root / "old");
            fs::create_directories(root / "x");
            ASSERT_TRUE(vl::folders::write_file(root / "x" / "three", text_bytes("3")));
            ASSERT_TRUE(vl::folders::write_file(root / "x" / "four", text_bytes("4")));
        }
        EXPECT_EQ(vl::test::file_tree(root), (std::map<std::string, Bytes>{{"old/", {}},
                                                                           {"old/two", text_bytes("2")},
                                                                           {"x/", {}},
                                                                           {"x/four", text_bytes("4")},
                                                                           {"x/three", text_bytes("3")}}));
        EXPECT_EQ(vl::test::own_descriptors(), before);
    }
}

// Taking away what is not there, also below a folder that is not there, is no error.
TEST(Folders, RemovingWhatIsNotThereIsNoError) {
    vl::test::TempDir tmp;
    const fs::path root = tmp.path();
    for (const fs::path& p : {root / "none", root / "missing" / "none", root / "missing" / "deeper" / "none"}) {
        SCOPED_TRACE(p.string());
        const auto tree = vl::folders::remove_tree(p);
        EXPECT_TRUE(tree) << tree.error().message;
        const auto file = vl::files::remove(p);
        EXPECT_TRUE(file) << file.error().message;
    }
}

// Nothing the program writes or removes goes through a folder or a link that another user made in a shared
// folder: the extraction's files, the folders it makes, the removal of a recording or an old work folder, the
// rename of a finished folder and the removal of the translation's record all refuse his folder (whose links
// are his to make) and his link, and nothing in his folder or where his link leads changes.
TEST(Folders, NoWriterUsesAFolderOrLinkAnotherUserMadeInASharedFolder) {
    const auto write = [](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(vl::files::write(p, text_bytes(text)));
    };
    struct Case {
        const char* name;
        // What the operation would find where it lands.
        std::function<void(const fs::path& there)> mirror;
        std::function<vl::Result<void>(const fs::path& s)> act;
    };
    const Case cases[] = {
        {"a file of an extraction", [&](const fs::path& t) { write(t / "a" / "one", "1"); },
         [](const fs::path& s) { return vl::folders::write_file(s / "a" / "two", text_bytes("2")); }},
        {"a folder made on the way", [](const fs::path&) {},
         [](const fs::path& s) { return vl::folders::make(s / "recordings" / "5"); }},
        {"a new file", [](const fs::path&) {},
         [](const fs::path& s) -> vl::Result<void> {
             auto made = vl::files::create_new(s / "dumps" / "a.png", true);
             if (!made) return std::unexpected(made.error());
             return {};
         }},
        {"a run's recording removed at the end",
         [&](const fs::path& t) { write(t / "recordings" / "5" / "kept", "k"); },
         [](const fs::path& s) { return vl::folders::remove_tree(s / "recordings" / "5"); }},
        {"a finished folder renamed into place",
         [&](const fs::path& t) {
             write(t / "content" / "kept", "k");
             write(t / "content.partial" / "new", "n");
         },
         [](const fs::path& s) { return vl::folders::replace(s / "content.partial", s / "content"); }},
        {"the translation's record removed", [&](const fs::path& t) { write(t / ".source", "digits"); },
         [](const fs::path& s) { return vl::files::remove(s / ".source"); }},
    };
    for (const Case& c : cases) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (link ? ", his link" : ", his folder"));
            vl::test::TempDir tmp;
            const fs::path d = tmp.path();
            const fs::path documents = d / "home" / "Documents";
            write(documents / "letter.txt", "a letter");
            const fs::path s = vl::test::shared_folder(d / "shared") / "s";
            if (link) {
                fs::create_symlink(documents, s);
            } else {
                fs::create_directories(s);
            }
            if (::lchown(s.c_str(), vl::test::stranger, gid_t(-1)) != 0)
                GTEST_SKIP() << "what another user made cannot be made here: " << std::strerror(errno);
            const fs::path there = link ? documents : s;
            c.mirror(there);
            const auto before = vl::test::file_tree(there);
            const auto r = c.act(s);
            EXPECT_EQ(r ? "done" : r.error().message,
                      link ? vl::test::not_followed(s)
                           : s.string() + " is a folder that another user made in a folder everyone may write to; it "
                                          "is not used");
            if (!r) {
                EXPECT_EQ(r.error().kind, vl::Error::Kind::Foreign);
            }
            EXPECT_EQ(vl::test::file_tree(there), before);
        }
    }
}

// Nor is what another user made in a shared folder used once the walk is done: his folder at the name of one
// to be made (a run's folder in recordings that are the player's link to /tmp) is not taken for ours, and a
// removal that comes to his file or folder, at any depth, leaves it and fails.
TEST(Folders, AnotherUsersFolderOrFileInASharedFolderIsNotTakenOrRemoved) {
    vl::test::TempDir tmp;
    const fs::path d = tmp.path();
    const fs::path shared = vl::test::shared_folder(d / "shared");
    fs::create_directories(shared / "5");
    if (::lchown((shared / "5").c_str(), vl::test::stranger, gid_t(-1)) != 0)
        GTEST_SKIP() << "what another user made cannot be made here: " << std::strerror(errno);
    const vl::Fd folder(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto made = vl::folders::make_at(folder.get(), "5", shared / "5");
    EXPECT_EQ(made ? "made" : made.error().message,
              (shared / "5").string() + " is a folder that another user made in a folder everyone may write to; it "
                                        "is not used");
    EXPECT_TRUE(fs::is_empty(shared / "5"));
    const auto ours = vl::folders::make_at(folder.get(), "6");
    EXPECT_TRUE(ours) << ours.error().message;

    // A folder of ours that everyone may write to, holding his file and, deeper, his folder.
    const fs::path runs = d / "runs";
    for (const char* his : {"his.txt", "deep/his"}) {
        SCOPED_TRACE(his);
        fs::remove_all(runs);
        fs::create_directories(runs / "deep");
        ASSERT_TRUE(vl::files::write(runs / "ours.txt", text_bytes("o")));
        if (std::string(his) == "his.txt") {
            ASSERT_TRUE(vl::files::write(runs / his, text_bytes("h")));
        } else {
            fs::create_directories(runs / his);
        }
        for (const fs::path& p : {runs, runs / "deep"}) fs::permissions(p, fs::perms(01777));
        ASSERT_EQ(::lchown((runs / his).c_str(), vl::test::stranger, gid_t(-1)), 0);
        const auto removed = vl::folders::remove_tree(runs);
        EXPECT_EQ(removed ? "removed" : removed.error().message,
                  (runs / his).string() + " is a " + (std::string(his) == "his.txt" ? "file" : "folder") +
                      " that another user made in a folder everyone may write to; it is not used");
        EXPECT_EQ(removed ? vl::Error::Kind::Other : removed.error().kind, vl::Error::Kind::Foreign);
        EXPECT_TRUE(fs::exists(runs / his));
    }
}

}  // namespace
