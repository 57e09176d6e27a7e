// The bounded read of files from outside: a missing file told apart from one that cannot be read, and
// files that are not regular or are too large refused without waiting on them or reading them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace vl
