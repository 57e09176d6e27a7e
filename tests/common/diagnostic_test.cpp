// Diagnostic lines on a standard error stream that refuses them: lost, and nothing else happens.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/diagnostic.hpp"
#include "support/standard_error.hpp"

namespace vl {
namespace {

// A full disk or a reader that has gone: the line is dropped without an exception, and without a signal that
// would end the program; the next stream that takes lines gets the next one whole.
TEST(Diagnostic, ALineTheErrorStreamRefusesIsLostAndNothingElseHappens) {
    struct Case {
        const char* name;
        std::function<int()> open;
    };
    const Case cases[] = {
        {"a full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
        {"a pipe whose reader has gone",
         [] {
             int ends[2] = {-1, -1};
             if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
             ::close(ends[0]);
             return ends[1];
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int refusing = c.open();
        ASSERT_GE(refusing, 0);
        {
            test::StandardErrorOn on(refusing);
            diagnostic::line("lost\n");
            diagnostic::line(std::string(100'000, 'x') + "\n");
        }
        ::close(refusing);
        sigset_t pending;
        ASSERT_EQ(::sigpending(&pending), 0);
        EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
    }
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    {
        test::StandardErrorOn on(ends[1]);
        diagnostic::line("kept\n");
    }
    char got[16] = {};
    EXPECT_EQ(::read(ends[0], got, sizeof got), 5);
    EXPECT_EQ(std::string(got), "kept\n");
    ::close(ends[0]);
    ::close(ends[1]);
}

// A pipe opened without blocking that is full (its reader reads nothing) refuses the line at once: the line is
// lost, and the thread that wrote it is not held. A wait would take a minute; twenty seconds is ample.
TEST(Diagnostic, AFullPipeThatDoesNotBlockIsNotWaitedOn) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string filler(4096, 'f');
    while (::write(ends[1], filler.data(), filler.size()) > 0) {
    }
    {
        test::StandardErrorOn on(ends[1]);
        auto written = std::async(std::launch::async, [] { diagnostic::line("lost\n"); });
        EXPECT_EQ(written.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

// Lines of many threads, each longer than a pipe takes in one write, come out whole, one after another. A line
// that a full stream took only in part is ended before the next, which then begins on a line of its own.
TEST(Diagnostic, LinesOfManyThreadsComeOutWholeAndAPartLineIsEnded) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string got;
    std::thread reader([&] {
        char buf[1 << 16];
        for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    });
    constexpr int threads = 8, lines = 20;
    constexpr size_t length = 20'000;
    {
        test::StandardErrorOn on(ends[1]);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                const std::string line = std::string(length - 1, char('a' + t)) + "\n";
                for (int i = 0; i < lines; ++i) diagnostic::line(line);
            });
        }
        for (std::thread& w : writers) w.join();
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    int whole = 0, torn = 0;
    for (size_t at = 0; at < got.size();) {
        const size_t end = std::min(got.find('\n', at), got.size());
        const std::string_view line(got.data() + at, end - at);
        if (line.size() == length - 1 && line.find_first_not_of(line[0]) == std::string_view::npos) ++whole;
        else ++torn;
        at = end + 1;
    }
    EXPECT_EQ(whole, threads * lines);
    EXPECT_EQ(torn, 0);

    // A pipe that does not block with two pages free takes two pages of a longer line.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const int size = ::fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(size, 8192);
    const std::string filler(size_t(size) - 8192, 'f');
    ASSERT_EQ(::write(ends[1], filler.data(), filler.size()), ssize_t(filler.size()));
    const auto drain = [&] {
        std::string out;
        char buf[1 << 16];
        for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        return out;
    };
    {
        test::StandardErrorOn on(ends[1]);
        diagnostic::line(std::string(length - 1, 'p') + "\n");
        EXPECT_EQ(drain(), filler + std::string(8192, 'p'));
        diagnostic::line("next\n");
        EXPECT_EQ(drain(), "\nnext\n");
        diagnostic::line("and on\n");
        EXPECT_EQ(drain(), "and on\n");
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace vl
