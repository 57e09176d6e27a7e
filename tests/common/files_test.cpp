// The bounded read of files from outside: a missing file told apart from one that cannot be read, and
// files that are not regular or are too large refused without waiting on them or reading them. The
// replacement of the player's files: through links, keeping permissions, never through a link planted at
// its temporary name, tidying after killed writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "support/process.hpp"
#include "support/read_watch.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

// Makes a file of `size` bytes without writing them (a sparse file: nothing is stored, nothing read back).
void sparse_file(const fs::path& p, off_t size) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST(Files, TheBoundedReadTellsMissingFromUnreadable) {
    test::TempDir dir;
    const fs::path d = dir.path();
    const std::vector<uint8_t> four{1, 2, 3, 4};
    ASSERT_TRUE(files::write(d / "four", four));
    fs::create_directory(d / "folder");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", d / "zero");
    fs::create_symlink(d / "gone", d / "dangling");

    struct Case {
        fs::path path;
        uint64_t limit;
        std::optional<std::vector<uint8_t>> bytes;  // none: refused with the kind and text below
        Error::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {d / "four", 4, four, {}, ""},
        {d / "four", 3, std::nullopt, Error::Kind::TooLarge, "File too large"},
        {d / "none", 4, std::nullopt, Error::Kind::Missing, "No such file or directory"},
        {d / "dangling", 4, std::nullopt, Error::Kind::Missing, "No such file or directory"},
        // A path through a file: nothing can be there.
        {d / "four" / "x", 4, std::nullopt, Error::Kind::Missing, "Not a directory"},
        {d / "folder", 4, std::nullopt, Error::Kind::Io, "Is a directory"},
        // Opening a FIFO without a writer would wait for one; reading a device would never end.
        {d / "fifo", 4, std::nullopt, Error::Kind::Io, "not a regular file"},
        {"/dev/zero", 4, std::nullopt, Error::Kind::Io, "not a regular file"},
        {d / "zero", 4, std::nullopt, Error::Kind::Io, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + " limit " + std::to_string(c.limit));
        const auto r = files::read_regular(c.path, c.limit);
        if (c.bytes) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, *c.bytes);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, c.kind);
            EXPECT_EQ(r.error().message, c.text);
        }
    }
    EXPECT_EQ(files::read_regular(d / "four", 1 << 20).value(), four);
}

TEST(Files, AFileOverTheLimitIsRefusedWithoutReadingIt) {
    test::TempDir dir;
    const fs::path small = fs::path(dir.path()) / "small.bin";
    const fs::path big = fs::path(dir.path()) / "big.bin";
    sparse_file(small, 16);
    sparse_file(big, off_t(1) << 30);
    test::ReadWatch small_watch(small), big_watch(big);
    ASSERT_TRUE(small_watch.ok() && big_watch.ok());

    const auto r = files::read_regular(big, 1 << 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::TooLarge);
    EXPECT_FALSE(big_watch.read());
    // The watch does see a read of a file within the limit.
    EXPECT_EQ(files::read_regular(small, 16).value(), std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(small_watch.read());
}

TEST(Files, TheLimitHoldsForFilesWhoseSizeIsNotKnownAhead) {
    // The system's status files say they hold 0 bytes and hold more.
    const fs::path status = "/proc/self/status";
    struct stat st {};
    ASSERT_EQ(::stat(status.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0);
    const auto whole = files::read_regular(status, 1 << 20);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->size(), 100u);
    const auto cut = files::read_regular(status, 100);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, Error::Kind::TooLarge);
}

// Permission bits in octal, as a failure shows them best.
std::string octal(fs::perms perms) { return fmt::format("{:o}", unsigned(perms)); }
std::string mode(const fs::path& p) { return octal(fs::symlink_status(p).permissions()); }

// The bytes at the end of the chain, every link of the chain still a link, and no temporary file of this
// process beside any of them.
void expect_written_through(const fs::path& path, const fs::path& target, const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(files::read(target).value_or(std::vector<uint8_t>{}), bytes);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    const std::string tmp = ".tmp" + std::to_string(::getpid());
    for (fs::path p = path;; p = p.parent_path() / fs::read_symlink(p)) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(p.string() + tmp))) << p;
        if (p.lexically_normal() == target.lexically_normal()) break;
        ASSERT_TRUE(fs::is_symlink(p)) << p;
    }
}

TEST(Files, AReplacementWritesThroughLinksAndKeepsPermissions) {
    struct Case {
        const char* name;
        // Makes the files under the folder; returns the path written and the file that must receive it.
        std::function<std::pair<fs::path, fs::path>(const fs::path&)> make;
        std::optional<fs::perms> want;  // none: as a new file is made
    };
    const std::vector<uint8_t> old{1, 2, 3}, bytes{7, 8};
    constexpr auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
    // Group-writable: no mask turns the mode of a new file into this one.
    constexpr auto shared_mode = private_mode | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read;
    const auto file = [&](const fs::path& p, fs::perms perms) {
        EXPECT_TRUE(files::write(p, old));
        fs::permissions(p, perms);
    };
    const Case cases[] = {
        {"a private file stays private",
         [&](const fs::path& d) {
             file(d / "game" / "velmora.sav", private_mode);
             return std::pair(d / "game" / "velmora.sav", d / "game" / "velmora.sav");
         },
         private_mode},
        {"a shared file stays shared",
         [&](const fs::path& d) {
             file(d / "game" / "velmora.sav", shared_mode);
             return std::pair(d / "game" / "velmora.sav", d / "game" / "velmora.sav");
         },
         shared_mode},
        {"a relative link into another folder",
         [&](const fs::path& d) {
             file(d / "synced" / "velmora.sav", private_mode);
             fs::create_symlink("../synced/velmora.sav", d / "game" / "velmora.sav");
             return std::pair(d / "game" / "velmora.sav", d / "synced" / "velmora.sav");
         },
         private_mode},
        {"an absolute link",
         [&](const fs::path& d) {
             file(d / "synced" / "velmora.sav", shared_mode);
             fs::create_symlink(d / "synced" / "velmora.sav", d / "game" / "velmora.sav");
             return std::pair(d / "game" / "velmora.sav", d / "synced" / "velmora.sav");
         },
         shared_mode},
        {"a link to a save not made yet",
         [&](const fs::path& d) {
             fs::create_symlink("../synced/new.sav", d / "game" / "velmora.sav");
             return std::pair(d / "game" / "velmora.sav", d / "synced" / "new.sav");
         },
         std::nullopt},
        {"a chain of links, each relative to its own folder",
         [&](const fs::path& d) {
             file(d / "synced" / "deep" / "end.sav", private_mode);
             fs::create_symlink("deep/end.sav", d / "synced" / "middle.sav");
             fs::create_symlink("../synced/middle.sav", d / "game" / "velmora.sav");
             return std::pair(d / "game" / "velmora.sav", d / "synced" / "deep" / "end.sav");
         },
         private_mode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path d = dir.path();
        fs::create_directories(d / "game");
        fs::create_directories(d / "synced" / "deep");
        ASSERT_TRUE(files::write(d / "new", old));
        const auto [path, target] = c.make(d);
        const auto written = files::write_atomic(path, bytes);
        ASSERT_TRUE(written) << written.error().message;
        expect_written_through(path, target, bytes);
        EXPECT_EQ(mode(target), c.want ? octal(*c.want) : mode(d / "new"));
        EXPECT_EQ(files::read(path).value(), bytes);
    }
}

TEST(Files, AReplacementThroughALinkLoopFailsAndWritesNothing) {
    test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_symlink("b", d / "a");
    fs::create_symlink("a", d / "b");
    const std::vector<uint8_t> bytes{1};
    const auto r = files::write_atomic(d / "a", bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Too many levels of symbolic links");
    EXPECT_TRUE(fs::is_symlink(d / "a"));
    EXPECT_TRUE(fs::is_symlink(d / "b"));
    EXPECT_EQ(std::distance(fs::directory_iterator(d), {}), 2);
}

// The id of a process that has ended.
pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Makes the entry (not what a link leads to) an hour old.
void make_old(const fs::path& p) {
    const timespec hour_ago{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hour_ago, hour_ago};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(Files, AReplacementRemovesOnlyTheLeftoversOfItsOwnKilledWrites) {
    test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "game");
    fs::create_directories(d / "synced");
    const std::string dead = std::to_string(dead_pid());
    const std::string dead_too = std::to_string(dead_pid());
    const std::string live = std::to_string(::getppid());
    const std::vector<uint8_t> leftover(512, 0xAA);
    fs::create_symlink("../synced/velmora.sav", d / "game" / "velmora.sav");

    // Left by killed writes: beside the file the link leads to, and beside the link (written before links
    // were followed).
    const std::vector<fs::path> gone = {d / "synced" / ("velmora.sav.tmp" + dead),
                                        d / "game" / ("velmora.sav.tmp" + dead_too),
                                        // made when the usual name was taken
                                        d / "synced" / ("velmora.sav.tmp" + dead + "-0f3a9c7e")};
    std::vector<fs::path> kept = {
        d / "synced" / ("velmora.sav.tmp" + live),          // another instance writing right now
        d / "synced" / ("settings.json.tmp" + dead),        // another file's
        d / "synced" / ("velmora.sav.tmp" + dead + "x"),    // not a name the writer makes
        d / "synced" / ("velmora.sav.tmp0" + dead),
        d / "synced" / "velmora.sav.tmp",
        d / "synced" / "velmora.sav.tmp-1",
        d / "synced" / "velmora.sav.bak",
        d / "synced" / ("xvelmora.sav.tmp" + dead),
        d / "synced" / ("velmora.sav.tmp" + dead + "0000000000"),
        d / "synced" / ("velmora.sav.tmp" + dead + "-0f3a9c7"),
        d / "synced" / ("velmora.sav.tmp" + dead + "-0F3A9C7E"),
        d / "synced" / ("velmora.sav.tmp" + dead + "-0f3a9c7e-"),
        d / "synced" / ("velmora.sav.tmp" + dead + "-"),
        d / "synced" / "velmora.sav.tmp-0f3a9c7e",
        d / "synced" / ("velmora.sav.tmp" + live + "-0f3a9c7e"),
    };
    for (const fs::path& p : gone) ASSERT_TRUE(files::write(p, leftover));
    for (const fs::path& p : kept) ASSERT_TRUE(files::write(p, leftover));
    // Our names, but not files a write makes.
    const fs::path folder = d / "game" / ("velmora.sav.tmp" + dead);
    fs::create_directory(folder);
    const fs::path link = d / "synced" / ("velmora.sav.tmp" + dead_too);
    fs::create_symlink("velmora.sav.bak", link);
    kept.push_back(folder);
    kept.push_back(link);
    for (const fs::path& p : gone) make_old(p);
    for (const fs::path& p : kept) make_old(p);
    // A dead writer's file just made may be a writer elsewhere that shares the folder.
    const fs::path fresh = d / "game" / ("velmora.sav.tmp" + std::to_string(dead_pid()));
    ASSERT_TRUE(files::write(fresh, leftover));
    kept.push_back(fresh);

    const std::vector<uint8_t> bytes{5, 6};
    ASSERT_TRUE(files::write_atomic(d / "game" / "velmora.sav", bytes));
    expect_written_through(d / "game" / "velmora.sav", d / "synced" / "velmora.sav", bytes);
    for (const fs::path& p : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const fs::path& p : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
        if (fs::is_regular_file(fs::symlink_status(p))) {
            EXPECT_EQ(files::read(p).value(), leftover) << p;
        }
    }
}

// The names in a folder.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

TEST(Files, AReplacementNeverFollowsALinkPlantedAtItsTemporaryName) {
    const std::string tmp = ".tmp" + std::to_string(::getpid());
    const std::vector<uint8_t> victim_bytes{9, 9, 9}, bytes{1, 2, 3, 4};
    struct Case {
        const char* name;
        bool target_there;
        const char* planted_to;  // what the link at the temporary name leads to
    };
    const Case cases[] = {
        {"a link to another file, over a save", true, "victim"},
        {"a link to another file, no save yet", false, "victim"},
        {"a link to a file not made yet", true, "made-by-the-link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path d = dir.path();
        const fs::path target = d / "profile.csv";
        ASSERT_TRUE(files::write(d / "victim", victim_bytes));
        if (c.target_there) {
            ASSERT_TRUE(files::write(target, victim_bytes));
        }
        const fs::path planted = target.string() + tmp;
        fs::create_symlink(c.planted_to, planted);
        const auto before = names(d);

        const auto r = files::write_atomic(target, bytes);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(files::read(target).value_or(std::vector<uint8_t>{}), bytes);
        EXPECT_EQ(files::read(d / "victim").value(), victim_bytes);
        ASSERT_TRUE(fs::is_symlink(planted));
        EXPECT_EQ(fs::read_symlink(planted).string(), c.planted_to);
        // Nothing made beside them, no temporary file of another name left.
        auto after = before;
        after.insert("profile.csv");
        EXPECT_EQ(names(d), after);
    }
}

}  // namespace
}  // namespace vl
