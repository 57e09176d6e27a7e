// SIGINT and SIGTERM in a child process of the test (the handlers are process-wide): the flag in play, an end
// with status 1 during the set-up, and a guarded step finished before that end.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/signals.hpp"

namespace vl::game {
namespace {

class Signals : public testing::TestWithParam<int> {
protected:
    // The threadsafe style starts the test binary afresh for the child, so the child does not
    // inherit handlers or a flag changed earlier in this process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Status 7 means the handler raised the flag and returned, 8 that the signal left it down. The
// set-up scope is opened and closed before the raise, so its end has to bring back the flag-only
// behaviour.
TEST_P(Signals, RaiseTheFlagAndTheProgramGoesOnOutsideTheSetUp) {
    EXPECT_EXIT(
        {
            std::atomic<bool>& stop = stop_on_signals();
            { const ExitOnSignals set_up_done; }
            raise(GetParam());
            std::_Exit(stop.load() ? 7 : 8);
        },
        testing::ExitedWithCode(7), "");
}

TEST_P(Signals, EndTheProgramWithStatusOneDuringTheSetUpAndAsItStartsWhenOneCameBefore) {
    EXPECT_EXIT(
        {
            stop_on_signals();
            const ExitOnSignals set_up;
            raise(GetParam());
            std::_Exit(8);
        },
        testing::ExitedWithCode(1), "");
    // Here the signal comes before the scope and merely raises the flag; the constructor has to
    // notice it and exit, or the child would reach status 8.
    EXPECT_EXIT(
        {
            stop_on_signals();
            raise(GetParam());
            const ExitOnSignals set_up;
            std::_Exit(8);
        },
        testing::ExitedWithCode(1), "");
}

// The signal arrives inside the held step, so the message on stderr proves the step ran on. The
// exit with status 1 must then come as the hold is released, before the line with status 8.
TEST_P(Signals, WaitForAHeldStepToFinishBeforeEndingTheProgram) {
    EXPECT_EXIT(
        {
            stop_on_signals();
            const ExitOnSignals set_up;
            {
                const HoldSignals step;
                raise(GetParam());
                std::fputs("the step finished\n", stderr);
            }
            std::_Exit(8);
        },
        testing::ExitedWithCode(1), "the step finished");
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, Signals, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "sigint" : "sigterm");
                         });

}  // namespace
}  // namespace vl::game
