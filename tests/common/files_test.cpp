// The bounded read of files from outside: a missing file told apart from one that cannot be read, and
// files that are not regular or are too large refused without waiting on them or reading them. The
// replacement of the player's files: through links, keeping permissions, never through a link planted at
// its temporary name nor through another user's link in a shared folder, tidying after killed writes; FIFOs
// and devices written into, never replaced; the program's own descriptors written through where they stand.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/given_fds.hpp"
#include "common/walk.hpp"
#include "support/file_tree.hpp"
#include "support/in_child.hpp"
#include "support/link_racer.hpp"
#include "support/process.hpp"
#include "support/read_watch.hpp"
#include "support/shared_link.hpp"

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

// Everything a FIFO's read end (opened without blocking) holds now.
std::vector<uint8_t> drain(int fd) {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

// Bytes that fit in a pipe's buffer, so that a write into one needs no reader running beside it.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i * 7 + 3);
    return out;
}

TEST(Files, AReplacementWritesIntoAFifoThatHasAReader) {
    const std::vector<uint8_t> bytes = pattern(3000);
    struct Case {
        const char* name;
        // Makes the FIFO (or pipe) under the folder, opens its read end and returns the path to write.
        std::function<fs::path(const fs::path&, int& read_end)> make;
    };
    const auto fifo = [](const fs::path& p, int& read_end) {
        EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
        read_end = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    };
    int write_end = -1;
    const Case cases[] = {
        {"a FIFO",
         [&](const fs::path& d, int& r) {
             fifo(d / "out.csv", r);
             return d / "out.csv";
         }},
        {"a link to a FIFO",
         [&](const fs::path& d, int& r) {
             fifo(d / "fifo", r);
             fs::create_symlink("fifo", d / "out.csv");
             return d / "out.csv";
         }},
        // As /dev/stdout is: a link whose text is no path.
        {"a pipe through /proc/self/fd",
         [&](const fs::path&, int& r) {
             int ends[2];
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
             given_fds::take_at_start();
             r = ends[0];
             write_end = ends[1];
             return fs::path(fmt::format("/proc/self/fd/{}", ends[1]));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path d = dir.path();
        int read_end = -1;
        const fs::path path = c.make(d, read_end);
        ASSERT_GE(read_end, 0);
        const auto before = names(d);
        const auto r = files::write_atomic(path, bytes);
        EXPECT_TRUE(r) << r.error().message;
        EXPECT_EQ(drain(read_end), bytes);
        EXPECT_TRUE(fs::is_fifo(path));
        EXPECT_EQ(names(d), before);
        ::close(read_end);
        if (write_end >= 0) ::close(std::exchange(write_end, -1));
    }
}

TEST(Files, AReplacementOfAFifoWithoutAReaderOrASocketFailsAtOnceAndLeavesIt) {
    test::TempDir dir;
    const fs::path d = dir.path();
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    fs::create_symlink("fifo", d / "link");
    fs::create_directory(d / "folder");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (d / "socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto before = names(d);

    const std::pair<fs::path, const char*> cases[] = {
        {d / "fifo", "nothing is reading the FIFO"},
        {d / "link", "nothing is reading the FIFO"},
        {d / "socket", "a socket is not written to"},
        {d / "folder", "Is a directory"},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path.string());
        const auto r = files::write_atomic(path, std::vector<uint8_t>{1, 2});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, text);
        EXPECT_EQ(names(d), before);
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / "fifo")));
    EXPECT_TRUE(fs::is_symlink(d / "link"));
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(d / "socket")));
    ::close(sock);
}

TEST(Files, AFifoReaderThatGoesAwayFailsTheWriteWithoutEndingTheProgram) {
    struct Case {
        const char* name;
        // Makes the FIFO (or pipe), opens its read end without blocking and returns the path to write and the
        // write end the test holds (-1: none).
        std::function<std::pair<fs::path, int>(const fs::path&, int& read_end)> make;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const fs::path& d, int& read_end) {
             EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
             read_end = ::open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return std::pair(d / "fifo", -1);
         }},
        // Written through the descriptor itself, which blocks and must stay so.
        {"a pipe on a descriptor of ours",
         [](const fs::path&, int& read_end) {
             int ends[2];
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
             given_fds::take_at_start();
             read_end = ends[0];
             EXPECT_EQ(::fcntl(read_end, F_SETFL, O_NONBLOCK), 0);
             return std::pair(fs::path(fmt::format("/dev/fd/{}", ends[1])), ends[1]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        int read_end = -1;
        const auto [path, write_end] = c.make(dir.path(), read_end);
        ASSERT_GE(read_end, 0);
        const auto before = names(dir.path());
        int wake[2];
        ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
        // The reader takes the first bytes and goes away while the rest still waits; it is woken in any case
        // once the write is over.
        std::thread reader([&, read_end = read_end] {
            pollfd fds[2] = {{read_end, POLLIN, 0}, {wake[0], POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0) {}
            if (fds[0].revents & POLLIN) {
                uint8_t some[100];
                (void)!::read(read_end, some, sizeof some);
            }
            ::close(read_end);
        });
        sigset_t mask_before, mask_after, pending;
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before), 0);

        // Far more than a pipe holds.
        const auto r = files::write_atomic(path, std::vector<uint8_t>(8 << 20, 0x5A));
        (void)!::write(wake[1], "x", 1);
        reader.join();
        ::close(wake[0]);
        ::close(wake[1]);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Broken pipe");
        EXPECT_TRUE(fs::is_fifo(path));
        EXPECT_EQ(names(dir.path()), before);
        if (write_end >= 0) {
            EXPECT_EQ(::fcntl(write_end, F_GETFL) & O_NONBLOCK, 0);
            ::close(write_end);
        }
        // No signal left waiting, none held back any longer.
        ASSERT_EQ(::sigpending(&pending), 0);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after), 0);
        EXPECT_EQ(sigismember(&mask_after, SIGPIPE), sigismember(&mask_before, SIGPIPE));
    }
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A path that leads to a descriptor of ours (a log the shell opened with ">>") is written through that
// descriptor: the log keeps its lines and its inode, and what is written after the table follows it.
TEST(Files, APathToADescriptorOfOursIsWrittenThroughIt) {
    const std::string earlier = "earlier line one\nearlier line two\n";
    const std::string table = "module,addr,name\nstatic,02000000,main\n";
    struct Case {
        const char* name;
        // The path to write, given the folder and the descriptor.
        std::function<fs::path(const fs::path&, int)> path;
        bool append;  // else opened for writing at offset 8
    };
    const auto proc_self = [](const fs::path&, int fd) { return fs::path(fmt::format("/proc/self/fd/{}", fd)); };
    const auto dev_fd = [](const fs::path&, int fd) { return fs::path(fmt::format("/dev/fd/{}", fd)); };
    const Case cases[] = {
        {"/proc/self/fd/N", proc_self, true},
        {"/dev/fd/N", dev_fd, true},
        {"/proc/<our pid>/fd/N",
         [](const fs::path&, int fd) { return fs::path(fmt::format("/proc/{}/fd/{}", ::getpid(), fd)); }, true},
        {"/proc/thread-self/fd/N",
         [](const fs::path&, int fd) { return fs::path(fmt::format("/proc/thread-self/fd/{}", fd)); }, true},
        {"a link of ours to /dev/fd/N",
         [](const fs::path& d, int fd) {
             fs::create_symlink(fmt::format("/dev/fd/{}", fd), d / "profile.csv");
             return d / "profile.csv";
         },
         true},
        {"/proc/self/fd/N, not appending", proc_self, false},
        {"/dev/fd/N, not appending", dev_fd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path d = dir.path();
        const fs::path log = d / "run.log";
        ASSERT_TRUE(files::write(log, std::vector<uint8_t>(earlier.begin(), earlier.end())));
        const int fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC | (c.append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        // As a shell's ">> run.log" hands it over.
        given_fds::take_at_start();
        const off_t at = c.append ? 0 : 8;
        ASSERT_EQ(::lseek(fd, at, SEEK_SET), at);
        const int flags = ::fcntl(fd, F_GETFL);
        struct stat before {};
        ASSERT_EQ(::fstat(fd, &before), 0);
        const fs::path path = c.path(d, fd);
        const auto entries = names(d);

        const auto r = files::write_atomic(path, std::vector<uint8_t>(table.begin(), table.end()));
        ASSERT_TRUE(r) << r.error().message;
        // What is written next follows the table.
        ASSERT_EQ(::write(fd, "after\n", 6), 6);
        std::string want = earlier;
        if (c.append) want += table + "after\n";
        else want.replace(8, std::string::npos, table + "after\n");
        EXPECT_EQ(text_of(files::read(log).value()), want);
        struct stat after {};
        ASSERT_EQ(::stat(log.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(::fcntl(fd, F_GETFL), flags);
        EXPECT_EQ(names(d), entries);
        ASSERT_EQ(::close(fd), 0);
    }
}

TEST(Files, APathToADescriptorOfOursThatTakesNoWritesFails) {
    test::TempDir dir;
    const fs::path d = dir.path();
    ASSERT_TRUE(files::write(d / "log", std::vector<uint8_t>{'x'}));
    const int read_only = ::open((d / "log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    const int closed = ::open((d / "log").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(::close(closed), 0);
    fs::create_symlink(fmt::format("/dev/fd/{}", closed), d / "closed.csv");
    const auto entries = names(d);
    const std::pair<fs::path, std::string> cases[] = {
        {fmt::format("/proc/self/fd/{}", closed), fmt::format("descriptor {} is not open", closed)},
        {fmt::format("/dev/fd/{}", closed), fmt::format("descriptor {} is not open", closed)},
        {d / "closed.csv", fmt::format("descriptor {} is not open", closed)},
        {fmt::format("/proc/self/fd/{}", read_only),
         fmt::format("descriptor {} is not open for writing", read_only)},
        {fmt::format("/dev/fd/{}", read_only), fmt::format("descriptor {} is not open for writing", read_only)},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path.string());
        const auto r = files::write_atomic(path, std::vector<uint8_t>{1, 2});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, text);
        EXPECT_EQ(names(d), entries);
        EXPECT_EQ(files::read(d / "log").value(), std::vector<uint8_t>{'x'});
    }
    ::close(read_only);
}

TEST(Files, AReplacementWritesIntoADeviceAndLeavesItADevice) {
    test::TempDir dir;
    const fs::path d = dir.path();
    // The system's null device, made afresh here: the real /dev/null must never be at stake.
    if (::mknod((d / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    fs::create_symlink("null", d / "link");
    for (const fs::path& path : {d / "null", d / "link"}) {
        SCOPED_TRACE(path.string());
        const auto r = files::write_atomic(path, pattern(3000));
        EXPECT_TRUE(r) << r.error().message;
        struct stat st {};
        ASSERT_EQ(::lstat((d / "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
        EXPECT_EQ(names(d), (std::set<std::string>{"link", "null"}));
    }
}

using test::folder_owner;
using test::not_followed;
using test::shared_folder_with_link;
using test::stranger;
using test::with_a_shared_link_to_documents;

// In a sticky folder that everyone may write to, a link is followed only when it is ours or the folder
// owner's, as the system itself has it (also for the administrator); whatever the system's switch for that
// rule says, a stranger's link never points a write at a file of ours.
TEST(Files, ALinkAnotherUserMadeInASharedFolderIsNotFollowed) {
    const uid_t us = ::geteuid();
    struct Case {
        const char* name;
        mode_t folder_mode;
        uid_t link_owner;
        bool through_ours;  // reached through a link of ours in a plain folder
        bool followed;
        bool fifo = false;  // the link leads to a FIFO of ours that a reader holds, not to a file
    };
    const Case cases[] = {
        {"a stranger's link in a sticky folder everyone may write to", 01777, stranger, false, false},
        {"a stranger's link there to a FIFO of ours", 01777, stranger, false, false, true},
        {"the same reached through a link of ours", 01777, stranger, true, false},
        {"our own link there", 01777, us, false, true},
        {"our own link there, reached through a link of ours", 01777, us, true, true},
        {"the folder owner's link there", 01777, folder_owner, false, true},
        {"a stranger's link in a folder that is only sticky", 01755, stranger, false, true},
        {"a stranger's link in a folder everyone may write to, not sticky", 0777, stranger, false, true},
    };
    const std::vector<uint8_t> victim_bytes{9, 9, 9}, bytes{1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path d = dir.path();
        const fs::path victim = d / "home" / "victim.sav";
        fs::create_directories(victim.parent_path());
        int read_end = -1;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(victim.c_str(), 0644), 0);
            read_end = ::open(victim.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(read_end, 0);
        } else {
            ASSERT_TRUE(files::write(victim, victim_bytes));
        }
        const fs::path link = d / "shared" / "profile.csv";
        if (!shared_folder_with_link(link.parent_path(), c.folder_mode, "profile.csv", victim, c.link_owner))
            GTEST_SKIP() << "links of another user cannot be made here: " << std::strerror(errno);
        fs::create_directories(d / "plain");
        fs::create_symlink("../shared/profile.csv", d / "plain" / "profile.csv");
        const fs::path path = c.through_ours ? d / "plain" / "profile.csv" : link;
        struct stat victim_before {};
        ASSERT_EQ(::stat(victim.c_str(), &victim_before), 0);
        const auto home = names(d / "home"), shared = names(d / "shared"), plain = names(d / "plain");

        const auto target = walk::place(path);
        const auto r = files::write_atomic(path, bytes);
        if (c.followed) {
            ASSERT_TRUE(r) << r.error().message;
            ASSERT_TRUE(target) << target.error().message;
            EXPECT_EQ(target->path, victim);
            expect_written_through(path, victim, bytes);
        } else {
            // The link is named as the chain reached it.
            const fs::path named = c.through_ours ? d / "plain" / "../shared/profile.csv" : link;
            const std::string text = named.string() +
                                     " is a link that another user made in a folder everyone may write to; it is "
                                     "not followed";
            EXPECT_EQ(r ? "written" : r.error().message, text);
            EXPECT_EQ(target ? "followed to " + target->path.string() : target.error().message, text);
            if (c.fifo) {
                EXPECT_EQ(drain(read_end), std::vector<uint8_t>{});
            } else {
                EXPECT_EQ(files::read(victim).value(), victim_bytes);
            }
            struct stat victim_after {};
            ASSERT_EQ(::stat(victim.c_str(), &victim_after), 0);
            EXPECT_EQ(victim_after.st_ino, victim_before.st_ino);
        }
        // No temporary file anywhere, the links as they were.
        EXPECT_EQ(names(d / "home"), home);
        EXPECT_EQ(names(d / "shared"), shared);
        EXPECT_EQ(names(d / "plain"), plain);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_symlink(d / "plain" / "profile.csv"));
        if (read_end >= 0) ::close(read_end);
    }
}

// The set-up builds a translation where its output's links lead, by the same rule: a stranger's link in a
// shared folder is not followed, and nothing is made in the folder it leads to, beside it or removed from it.
TEST(Files, TheSetUpBuildsNoFolderWhereAStrangersLinkLeads) {
    const std::pair<uid_t, bool> cases[] = {{stranger, false}, {folder_owner, true}};
    for (const auto& [owner, followed] : cases) {
        SCOPED_TRACE(owner);
        test::TempDir dir;
        const fs::path d = dir.path();
        const fs::path victim = d / "home" / "victim";
        fs::create_directories(victim);
        ASSERT_TRUE(files::write(victim / "kept", std::vector<uint8_t>{1}));
        const fs::path link = d / "shared" / "content";
        if (!shared_folder_with_link(link.parent_path(), 01777, "content", victim, owner))
            GTEST_SKIP() << "links of another user cannot be made here: " << std::strerror(errno);
        const auto staged = folders::staging(link);
        if (followed) {
            ASSERT_TRUE(staged) << staged.error().message;
            EXPECT_EQ(staged->target, victim);
            EXPECT_EQ(staged->work, victim / "..partial");
            EXPECT_EQ(names(d / "home"), std::set<std::string>{"victim"});
            EXPECT_EQ(names(victim), (std::set<std::string>{"..partial", "kept"}));
        } else {
            ASSERT_FALSE(staged);
            EXPECT_NE(staged.error().message.find(link.string() + " is a link that another user made"),
                      std::string::npos)
                << staged.error().message;
            EXPECT_EQ(names(d / "home"), std::set<std::string>{"victim"});
            EXPECT_EQ(names(d / "shared"), std::set<std::string>{"content"});
            EXPECT_EQ(names(victim), std::set<std::string>{"kept"});
        }
    }
}

// Every link of a path is followed by the same rule wherever it stands: a stranger's link as a folder on the
// way, in a link's text, or before the "/" or "/." a link's text ends in, is not followed, and nothing is
// written where it leads; the folder owner's link there is.
// A file or FIFO that another user made in a shared folder, at the name a write replaces or writes into, is his:
// the write is refused naming it. His FIFO gets none of our bytes, and his file stays his, with its mode.
// The folder owner's are used as before.
TEST(Files, AFileOrFifoAnotherUserMadeInASharedFolderIsNotWrittenOrReplaced) {
    const std::vector<uint8_t> bytes{1, 2, 3};
    for (const bool fifo : {false, true}) {
        for (const uid_t owner : {stranger, folder_owner}) {
            SCOPED_TRACE(std::string(fifo ? "a FIFO" : "a file") +
                         (owner == stranger ? " of a stranger" : " of the owner"));
            test::TempDir dir;
            const fs::path shared = test::shared_folder(fs::path(dir.path()) / "shared");
            const fs::path his = shared / "export.sav";
            int read_end = -1;
            if (fifo) {
                ASSERT_EQ(::mkfifo(his.c_str(), 0666), 0);
                read_end = ::open(his.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(read_end, 0);
            } else {
                ASSERT_TRUE(files::write(his, std::vector<uint8_t>{9}));
                ASSERT_EQ(::chmod(his.c_str(), 0666), 0);
            }
            if (::lchown(his.c_str(), owner, gid_t(-1)) != 0 || ::chown(shared.c_str(), folder_owner, gid_t(-1)) != 0)
                GTEST_SKIP() << "what another user made cannot be made here: " << std::strerror(errno);
            const auto r = files::write_atomic(his, bytes);
            if (owner == stranger) {
                EXPECT_EQ(r ? "written" : r.error().message,
                          his.string() + " is a " + (fifo ? "FIFO" : "file") +
                              " that another user made in a folder everyone may write to; it is not used");
            } else {
                EXPECT_TRUE(r) << r.error().message;
            }
            if (fifo) {
                EXPECT_EQ(drain(read_end), owner == stranger ? std::vector<uint8_t>{} : bytes);
                ::close(read_end);
            } else {
                EXPECT_EQ(files::read(his).value(), owner == stranger ? std::vector<uint8_t>{9} : bytes);
            }
            EXPECT_EQ(names(shared), std::set<std::string>{"export.sav"});
        }
    }
}

// The player's letter (one byte, 9) in "Documents" in `d`, beside "shared", a folder everyone may write to (the
// folder owner's, sticky). Gives the letter's path.
fs::path letter_beside_a_shared_folder(const fs::path& d) {
    const fs::path letter = d / "Documents" / "letter.txt";
    fs::create_directories(letter.parent_path());
    EXPECT_TRUE(files::write(letter, std::vector<uint8_t>{9}));
    test::shared_folder(d / "shared");
    return letter;
}

// A relative path starts in the working folder. Standing in another user's folder in a shared one, or below it,
// the player's write is refused as the same path written whole is, and nothing changes where his links lead;
// the player's own folder there is his to write in. Each case stands in its folder in a child of its own.
TEST(Files, ARelativePathIsRefusedInAnotherUsersFolderAsItsWholePathIs) {
    test::TempDir dir;
    const fs::path d = dir.path();
    const fs::path letter = letter_beside_a_shared_folder(d);
    const fs::path shared = d / "shared";
    const fs::path his = shared / "his";
    fs::create_directories(his / "sub");
    fs::create_symlink(letter, his / "game.sav");
    fs::create_directories(shared / "mine");
    if (::lchown(his.c_str(), stranger, gid_t(-1)) != 0)
        GTEST_SKIP() << "what another user made cannot be made here: " << std::strerror(errno);
    const auto refused = [](const fs::path& folder) {
        return folder.string() +
               " is a folder that another user made in a folder everyone may write to; it is not used";
    };
    struct Case {
        fs::path in;
        const char* path;
        std::string result;
    };
    const Case cases[] = {
        {his, "game.sav", refused(his)},
        {his / "sub", "../game.sav", refused(his)},
        {his / "sub", "new.sav", refused(his)},
        {shared / "mine", "../his/game.sav", refused("../his")},
        {shared / "mine", "game.sav", "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.string() + ": " + c.path);
        const auto result = test::in_child([&] { return ::chdir(c.in.c_str()) == 0; }, [&] {
            const auto r = files::write_atomic(c.path, std::vector<uint8_t>{1, 2});
            return r ? std::string("written") : r.error().message;
        });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.result);
        EXPECT_EQ(files::read(letter).value(), std::vector<uint8_t>{9});
        EXPECT_EQ(names(his), (std::set<std::string>{"game.sav", "sub"}));
        EXPECT_TRUE(fs::is_empty(his / "sub"));
    }
    EXPECT_EQ(files::read(shared / "mine" / "game.sav").value(), (std::vector<uint8_t>{1, 2}));
}

// The same for a player who is not the administrator, where another user's folder above the working folder
// cannot be searched (he closed it once the player stood below it): the folders from there up are looked at
// from the root, which needs no search of his folder. A folder above the player's own that he cannot search,
// the administrator's, does not stand in the way, nor do two of them one above the other.
TEST(Files, ARelativePathIsRefusedWhereAFolderAboveItCannotBeSearched) {
    constexpr uid_t player = 1000;
    test::TempDir dir;
    const fs::path d = dir.path();
    fs::permissions(d, fs::perms(0755));
    const fs::path letter = letter_beside_a_shared_folder(d);
    const fs::path shared = d / "shared";
    const fs::path his = shared / "his";
    fs::create_directories(his / "a");
    fs::permissions(his / "a", fs::perms(0777));
    fs::create_symlink(letter, his / "a" / "game.sav");
    fs::create_directories(d / "closed" / "mine");
    fs::create_directories(d / "closed" / "closed" / "mine");
    for (const fs::path& p : {his, his / "a", his / "a" / "game.sav"}) {
        if (::lchown(p.c_str(), stranger, stranger) != 0)
            GTEST_SKIP() << "what another user made cannot be made here: " << std::strerror(errno);
    }
    for (const fs::path& p : {letter.parent_path(), letter, d / "closed" / "mine", d / "closed" / "closed" / "mine"})
        ASSERT_EQ(::chown(p.c_str(), player, player), 0);
    fs::permissions(his, fs::perms(0700));
    fs::permissions(d / "closed", fs::perms(0700));
    fs::permissions(d / "closed" / "closed", fs::perms(0700));
    struct Case {
        fs::path in;
        const char* path;
        std::string result;
    };
    const Case cases[] = {
        {his / "a", "game.sav",
         his.string() + " is a folder that another user made in a folder everyone may write to; it is not used"},
        {d / "closed" / "mine", "game.sav", "written"},
        {d / "closed" / "closed" / "mine", "game.sav", "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.string());
        const auto result = test::in_child(
            [&] {
                return ::chdir(c.in.c_str()) == 0 && ::setresgid(player, player, player) == 0 &&
                       ::setresuid(player, player, player) == 0;
            },
            [&] {
                const auto r = files::write_atomic(c.path, std::vector<uint8_t>{1, 2});
                return r ? std::string("written") : r.error().message;
            });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.result);
        EXPECT_EQ(files::read(letter).value(), std::vector<uint8_t>{9});
    }
    EXPECT_EQ(files::read(d / "closed" / "closed" / "mine" / "game.sav").value(), (std::vector<uint8_t>{1, 2}));
}

// In a user namespace every user it does not map shows as one id, the owner of a shared folder and a stranger
// who made a link there alike: the link is still not followed. Our own link there is.
TEST(Files, InAUserNamespaceAStrangersLinkIsNotTakenForTheFolderOwners) {
    test::TempDir dir;
    const fs::path d = dir.path();
    const fs::path documents = d / "Documents";
    fs::create_directories(documents);
    ASSERT_TRUE(files::write(documents / "letter.txt", std::vector<uint8_t>{9}));
    const fs::path shared = d / "shared";
    if (!shared_folder_with_link(shared, 01777, "n", documents, stranger))
        GTEST_SKIP() << "links of another user cannot be made here: " << std::strerror(errno);
    fs::create_symlink(documents, shared / "mine");
    const auto result = test::in_child([] { return test::own_user_namespace(1000); }, [&] {
        std::string out;
        for (const char* link : {"n", "mine"}) {
            const auto made = files::create_new(shared / link / "new.txt");
            const auto r = files::write_atomic(shared / link / "letter.txt", std::vector<uint8_t>{1});
            out += fmt::format("{}: {}; {}\n", link, made ? "made" : made.error().message,
                               r ? "written" : r.error().message);
        }
        return out;
    });
    if (!result) GTEST_SKIP() << "no user namespace can be made here";
    const std::string refused = not_followed(shared / "n");
    EXPECT_EQ(*result, "n: " + refused + "; " + refused + "\nmine: made; written\n");
    EXPECT_EQ(names(documents), (std::set<std::string>{"letter.txt", "new.txt"}));
    EXPECT_EQ(files::read(documents / "letter.txt").value(), std::vector<uint8_t>{1});
}

// What another user made in a shared folder is not used after the walk either: his file at the name of a file
// opened for writing is neither emptied nor written, and his leftover of a killed write, though named as
// ours, stays where ours goes. The folder owner's file is used as the player's own.
TEST(Files, AnotherUsersFileInASharedFolderIsNotOpenedOrTakenForALeftover) {
    test::TempDir dir;
    const fs::path shared = test::shared_folder(fs::path(dir.path()) / "shared");
    for (const uid_t owner : {stranger, folder_owner}) {
        SCOPED_TRACE(owner == stranger ? "a stranger's file" : "the folder owner's file");
        const fs::path his = shared / "his.bin";
        ASSERT_TRUE(files::write(his, std::vector<uint8_t>{9, 9}));
        ASSERT_EQ(::chmod(his.c_str(), 0666), 0);
        if (::lchown(his.c_str(), owner, gid_t(-1)) != 0)
            GTEST_SKIP() << "what another user made cannot be made here: " << std::strerror(errno);
        const Fd folder(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        auto opened = files::create_at(folder.get(), "his.bin", his);
        if (owner == stranger) {
            EXPECT_EQ(opened ? "opened" : opened.error().message,
                      his.string() +
                          " is a file that another user made in a folder everyone may write to; it is not used");
            EXPECT_EQ(opened ? Error::Kind::Other : opened.error().kind, Error::Kind::Foreign);
            EXPECT_EQ(files::read(his).value(), (std::vector<uint8_t>{9, 9}));
        } else {
            ASSERT_TRUE(opened) << opened.error().message;
            ASSERT_TRUE(files::write_all(opened->get(), std::vector<uint8_t>{1}));
            EXPECT_EQ(files::read(his).value(), std::vector<uint8_t>{1});
        }
        fs::remove(his);
    }
    const fs::path ours = shared / ("velmora.sav.tmp" + std::to_string(dead_pid()));
    const fs::path his = shared / ("velmora.sav.tmp" + std::to_string(dead_pid()));
    for (const fs::path& p : {ours, his}) {
        ASSERT_TRUE(files::write(p, std::vector<uint8_t>{7}));
        make_old(p);
    }
    ASSERT_EQ(::lchown(his.c_str(), stranger, gid_t(-1)), 0);
    ASSERT_TRUE(files::write_atomic(shared / "velmora.sav", std::vector<uint8_t>{5}));
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_EQ(files::read(his).value(), std::vector<uint8_t>{7});
}

TEST(Files, ALinkAnotherUserMadeOnTheWayIsNotFollowed) {
    struct Case {
        const char* name;
        // Makes the path to write, given the folder and the shared folder.
        std::function<fs::path(const fs::path&, const fs::path&)> path;
    };
    const auto our_link = [](const fs::path& at, const std::string& text) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(text, at);
        return at;
    };
    const Case cases[] = {
        {"a folder of the path", [](const fs::path&, const fs::path& s) { return s / "n" / "profile.csv"; }},
        {"a folder in the text of a link of ours",
         [&](const fs::path& d, const fs::path& s) {
             return our_link(d / "plain" / "profile.csv", (s / "n" / "profile.csv").string());
         }},
        {"a link of ours whose text ends in \"/\"",
         [&](const fs::path& d, const fs::path& s) {
             return our_link(d / "plain" / "out", (s / "n").string() + "/") / "profile.csv";
         }},
        {"a link of ours whose text ends in \"/.\"",
         [&](const fs::path& d, const fs::path& s) {
             return our_link(d / "plain" / "out", (s / "n").string() + "/.") / "profile.csv";
         }},
    };
    const std::vector<uint8_t> bytes{1, 2, 3, 4};
    for (const Case& c : cases) {
        with_a_shared_link_to_documents(c.name, [&](const fs::path& d, const fs::path& documents, uid_t owner) {
            const fs::path path = c.path(d, d / "shared");
            const auto before = test::file_tree(documents);
            const auto r = files::write_atomic(path, bytes);
            if (owner == stranger) {
                EXPECT_EQ(r ? "written" : r.error().message, not_followed(d / "shared" / "n"));
                EXPECT_EQ(test::file_tree(documents), before);
            } else {
                ASSERT_TRUE(r) << r.error().message;
                EXPECT_EQ(files::read(documents / "profile.csv").value(), bytes);
            }
        });
    }
}

// The set-up's output folder by the same rule: a stranger's link on the way to the folder "patch" leads to
// (in its text, before its "/" or "/.", or as a folder of a plain path) is not followed, and nothing is
// made in the folder it leads to.
TEST(Files, TheSetUpMakesNothingWhereAStrangersLinkOnTheWayLeads) {
    struct Case {
        const char* name;
        const char* text;  // the text of "patch" after the shared folder's "n"; none: "patch" is a plain folder there
        const char* end;   // where the owner's link takes the output, under the folder "n" leads to
    };
    const Case cases[] = {
        {"a link whose text ends in \"/\"", "/", ""},
        {"a link whose text ends in \"/.\"", "/.", ""},
        {"a folder in a link's text", "/out", "out"},
        {"a folder of a plain path", nullptr, "patch"},
    };
    for (const Case& c : cases) {
        with_a_shared_link_to_documents(c.name, [&](const fs::path& d, const fs::path& documents, uid_t owner) {
            const fs::path shared = d / "shared";
            fs::path dest = shared / "n" / "patch";
            if (c.text) {
                dest = d / "game" / "patch";
                fs::create_directories(dest.parent_path());
                fs::create_symlink((shared / "n").string() + c.text, dest);
            }
            const auto before = test::file_tree(documents);
            const auto staged = folders::staging(dest);
            if (owner == stranger) {
                ASSERT_FALSE(staged);
                EXPECT_EQ(staged.error().message, not_followed(shared / "n"));
                EXPECT_EQ(test::file_tree(documents), before);
            } else {
                ASSERT_TRUE(staged) << staged.error().message;
                const fs::path work = c.text ? documents / c.end / "..partial" : documents / "patch.partial";
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(work))) << work;
            }
        });
    }
}

// A folder on a file system whose flushes cost nothing, where there is one: a race needs many writes.
fs::path quick_folder() { return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(); }

// Another user who puts his link at the name between the write's look and its use gets nothing: what was
// looked at is what is acted on, and the player's FIFO behind his link never receives a byte.
TEST(Files, ALinkPutAtTheNameAfterTheLookIsNeverWrittenThrough) {
    test::TempDir dir(quick_folder(), "vl-race");
    const fs::path d = dir.path();
    // The other user must reach the shared folder.
    ASSERT_EQ(::chmod(d.c_str(), 0711), 0);
    const fs::path fifo = d / "home" / "fifo";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(read_end, 0);
    const fs::path shared = d / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path target = shared / "profile.csv";
    test::LinkRacer racer(target, fifo, stranger);
    if (!racer.running()) {
        ::close(read_end);
        GTEST_SKIP() << "no other user can race here: " << racer.why();
    }
    const std::vector<uint8_t> bytes = pattern(64);
    int into_fifo = 0, written = 0;
    for (int i = 0; i < 3000 && into_fifo == 0; ++i) {
        // Ours from the last round: the stranger cannot take it away in a sticky folder.
        if (struct stat st {}; ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target.c_str());
        const auto r = files::write_atomic(target, bytes);
        if (!drain(read_end).empty()) ++into_fifo;
        if (r) {
            ++written;
            struct stat st {};
            EXPECT_TRUE(::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        } else {
            EXPECT_EQ(r.error().message, not_followed(target));
        }
    }
    EXPECT_EQ(into_fifo, 0);
    EXPECT_GT(written, 0);
    ::close(read_end);
}

// The set-up's output folder, made where a link of the player's leads, is never made through a link another
// user puts at its name after the look.
TEST(Files, TheSetUpNeverMakesItsFolderThroughALinkPutThereAfterTheLook) {
    test::TempDir dir(quick_folder(), "vl-race");
    const fs::path d = dir.path();
    // The other user must reach the shared folder.
    ASSERT_EQ(::chmod(d.c_str(), 0711), 0);
    const fs::path victim = d / "home" / "Documents";
    fs::create_directories(victim);
    ASSERT_TRUE(files::write(victim / "letter.txt", std::vector<uint8_t>{9}));
    const fs::path shared = d / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path out = shared / "out";
    fs::create_directories(d / "game");
    fs::create_symlink(out, d / "game" / "patch");
    test::LinkRacer racer(out, victim, stranger);
    if (!racer.running()) GTEST_SKIP() << "no other user can race here: " << racer.why();
    const auto before = test::file_tree(victim);
    int through = 0, staged_count = 0;
    for (int i = 0; i < 2000 && through == 0; ++i) {
        // Ours from the last round: the stranger cannot take it away in a sticky folder.
        if (struct stat st {}; ::lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fs::remove_all(out);
        if (folders::staging(d / "game" / "patch")) ++staged_count;
        if (test::file_tree(victim) != before) {
            ++through;
            fs::remove_all(victim / "..partial");
        }
    }
    EXPECT_EQ(through, 0);
    EXPECT_GT(staged_count, 0);
}

}  // namespace
}  // namespace vl
