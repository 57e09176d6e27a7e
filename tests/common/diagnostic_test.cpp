// Diagnostic lines on a standard error stream that refuses them: lost, and nothing else happens.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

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

}  // namespace
}  // namespace vl
