// Paths to the process's own descriptors are written through only where they lead to a descriptor it was
// given at start: never into a file it opened itself, also one that took a given number after it was closed,
// and never into the /dev/null that stands in for a standard descriptor that was closed at start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/given_fds.hpp"
#include "support/own_mounts.hpp"
#include "support/process.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) { return files::read_text(p).value_or("(unreadable)"); }

const std::string earlier = "earlier line\n";
const std::string table = "module,addr,name\n";

TEST(GivenFds, OnlyADescriptorGivenAtStartThatIsStillTheSameFileIsWrittenThrough) {
    struct Case {
        const char* name;
        // Opens the descriptor to write through, appending to `log`, and takes the note where the case has it.
        std::function<int(const fs::path& log, const fs::path& other)> make;
        bool written;
    };
    const auto open_log = [](const fs::path& p) { return ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); };
    const Case cases[] = {
        {"given at start",
         [&](const fs::path& log, const fs::path&) {
             const int fd = open_log(log);
             given_fds::take_at_start();
             return fd;
         },
         true},
        // The program's own file (its X connection, its recording) is never the player's output.
        {"opened after the note",
         [&](const fs::path& log, const fs::path&) {
             given_fds::take_at_start();
             return open_log(log);
         },
         false},
        {"a given number closed and taken by a new file",
         [&](const fs::path& log, const fs::path& other) {
             const int fd = open_log(other);
             given_fds::take_at_start();
             const int again = open_log(log);
             EXPECT_EQ(::dup2(again, fd), fd);
             ::close(again);
             return fd;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path log = fs::path(dir.path()) / "run.log";
        const fs::path other = fs::path(dir.path()) / "given.log";
        ASSERT_TRUE(files::write(log, std::vector<uint8_t>(earlier.begin(), earlier.end())));
        ASSERT_TRUE(files::write(other, std::vector<uint8_t>(earlier.begin(), earlier.end())));
        const int fd = c.make(log, other);
        ASSERT_GE(fd, 0);
        const std::string refused =
            fmt::format("descriptor {} is one the program opened itself; it is not written through", fd);
        for (const std::string& path : {fmt::format("/dev/fd/{}", fd), fmt::format("/proc/self/fd/{}", fd)}) {
            SCOPED_TRACE(path);
            const auto r = files::write_atomic(path, std::vector<uint8_t>(table.begin(), table.end()));
            EXPECT_EQ(r ? "written" : r.error().message, c.written ? "written" : refused);
            if (!r) {
                EXPECT_EQ(r.error().kind, Error::Kind::Io);
            }
        }
        EXPECT_EQ(text_of(log), c.written ? earlier + table + table : earlier);
        EXPECT_EQ(text_of(other), earlier);
        ::close(fd);
    }
}

// Each thread of the program shows the one table of its descriptors in a folder of its own under /proc: through
// any thread's folder, written from any thread, a pipe the program opened itself is refused and one it was given
// at start is written through.
TEST(GivenFds, EveryThreadsDescriptorFolderIsTheProgramsOwn) {
    struct Pipe {
        int read = -1;
        int write = -1;
    };
    const auto open_pipe = [] {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        return Pipe{ends[0], ends[1]};
    };
    const auto drain = [](int fd) {
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        return got;
    };
    const Pipe given = open_pipe();
    given_fds::take_at_start();
    const Pipe own = open_pipe();
    // Another thread, alive while the paths through its folder are written.
    std::promise<pid_t> started;
    std::promise<void> finish;
    std::thread other([&, done = finish.get_future()] {
        started.set_value(::gettid());
        done.wait();
    });
    const pid_t other_tid = started.get_future().get();
    const pid_t pid = ::getpid(), main_tid = ::gettid();
    struct Case {
        std::string folder;
        bool from_other;  // written by a thread of its own, while this one waits
    };
    const Case cases[] = {
        {fmt::format("/proc/self/task/{}/fd", other_tid), false},
        {fmt::format("/proc/{}/task/{}/fd", pid, other_tid), false},
        {fmt::format("/proc/{}/fd", other_tid), false},
        {fmt::format("/proc/{}/task/{}/fd", other_tid, other_tid), false},
        {fmt::format("/proc/self/task/{}/fd", main_tid), true},
        {fmt::format("/proc/{}/task/{}/fd", pid, main_tid), true},
        {"/proc/thread-self/fd", true},
    };
    const std::vector<uint8_t> line{'x', '\n'};
    const auto write = [&](const std::string& path, bool from_other) {
        if (!from_other) return files::write_atomic(path, line);
        return std::async(std::launch::async, [&] { return files::write_atomic(path, line); }).get();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + (c.from_other ? ", from another thread" : ""));
        const auto refused = write(fmt::format("{}/{}", c.folder, own.write), c.from_other);
        EXPECT_EQ(refused ? "written" : refused.error().message,
                  fmt::format("descriptor {} is one the program opened itself; it is not written through", own.write));
        EXPECT_EQ(drain(own.read), "");
        const auto written = write(fmt::format("{}/{}", c.folder, given.write), c.from_other);
        EXPECT_TRUE(written) << written.error().message;
        EXPECT_EQ(drain(given.read), "x\n");
    }
    finish.set_value();
    other.join();
    for (const int fd : {given.read, given.write, own.read, own.write}) ::close(fd);
}

// A descriptor folder of the program's bound elsewhere, away from the "self" of its proc file system (the
// process's folder, or a thread's, mounted in the player's folders), is still its own: through it, written
// from another thread than the one whose folder it is, a pipe the program opened itself is refused and one it
// was given at start is written through. Each binding is made in a child with a mount table of its own.
TEST(GivenFds, ADescriptorFolderBoundElsewhereIsStillTheProgramsOwn) {
    test::TempDir dir;
    const fs::path at = fs::path(dir.path()) / "bound";
    fs::create_directories(at);
    for (const char* bound : {"/proc/self", "/proc/thread-self"}) {
        SCOPED_TRACE(bound);
        const auto result = test::with_own_mount(at, bound, [&] {
            int given[2], own[2];
            if (::pipe2(given, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("no pipe");
            given_fds::take_at_start();
            if (::pipe2(own, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("no pipe");
            // This thread's folder, written from another: the writing thread's own would be known by what it is.
            const fs::path fds = std::string(bound) == "/proc/self" ? at / "task" / std::to_string(::gettid()) / "fd"
                                                                     : at / "fd";
            std::string out;
            for (const int fd : {own[1], given[1]}) {
                const auto r = std::async(std::launch::async, [&] {
                                   return files::write_atomic(fds / std::to_string(fd), std::vector<uint8_t>{'x'});
                               }).get();
                const std::string opened_itself =
                    fmt::format("descriptor {} is one the program opened itself; it is not written through", fd);
                char got[8];
                const ssize_t n = ::read(fd == own[1] ? own[0] : given[0], got, sizeof got);
                out += fmt::format("{}: {}, {} read\n", fd == own[1] ? "own" : "given",
                                   r ? "written" : r.error().message == opened_itself ? "refused" : r.error().message,
                                   n < 0 ? 0 : n);
            }
            return out;
        });
        if (!result) GTEST_SKIP() << "no mount can be made here";
        EXPECT_EQ(*result, "own: refused, 0 read\ngiven: written, 1 read\n");
    }
}

// A program started with 0, 1 or 2 closed has /dev/null there, so that the next file it opens (here one standing
// in for its X connection) takes another number; a path to that standard descriptor is refused with a message
// that names the stream, and nothing is written anywhere. The test's own standard descriptors must stay open:
// each case runs in a child.
TEST(GivenFds, AStandardDescriptorClosedAtStartHoldsDevNullAndIsNotWrittenThrough) {
    struct Case {
        int fd;
        const char* path;
        const char* stream;
    };
    const Case cases[] = {
        {0, "/dev/stdin", "standard input"},
        {1, "/dev/stdout", "standard output"},
        {2, "/dev/stderr", "standard error"},
        {1, "/dev/fd/1", "standard output"},
    };
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        test::TempDir dir;
        const fs::path own = fs::path(dir.path()) / "own.log";
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(c.fd);
            given_fds::take_at_start();
            struct stat at {};
            const bool is_null = ::fstat(c.fd, &at) == 0 && S_ISCHR(at.st_mode) && at.st_rdev == null.st_rdev;
            const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            const auto r = files::write_atomic(c.path, std::vector<uint8_t>(table.begin(), table.end()));
            const std::string said =
                fmt::format("{} at {}; own file {}; {}", is_null ? "/dev/null" : "no /dev/null", c.fd,
                            fd == c.fd ? "at that number" : "elsewhere", r ? "written" : r.error().message);
            (void)!::write(report[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(report[1]);
        std::string said;
        char buf[512];
        for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(said, fmt::format("/dev/null at {}; own file elsewhere; {} was closed when the program started; "
                                    "nothing is written to it",
                                    c.fd, c.stream));
        EXPECT_EQ(text_of(own), "");
    }
}

}  // namespace
}  // namespace vl
