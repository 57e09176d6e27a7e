/*
 * Checks the conversion of a signed count of local seconds into calendar words, the caching of the
 * UTC offset, and the host's local time. The conversion runs on fixed values and the cache on
 * made-up time points with a counting query, so only the last test depends on the real clock.
 */
#include "machine/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace vl {
namespace {

using sdk::RtcWords;

TEST(Clock, WordsFromLocalSeconds) {
    struct Case {
        int64_t seconds;
        RtcWords words;
    };
    // The words are year modulo 100, month, day, weekday with Sunday as 0, hour, minute, second.
    // Negative input must round down: -1 is 23:59:59 on 31 December 1969.
    const Case cases[] = {
        {0, {70, 1, 1, 4, 0, 0, 0}},
        {951782400, {0, 2, 29, 2, 0, 0, 0}},  // 2000-02-29
        {-1, {69, 12, 31, 3, 23, 59, 59}},
        {4102444800, {0, 1, 1, 5, 0, 0, 0}},  // 2100-01-01
        {4107542400 - 1, {0, 2, 28, 0, 23, 59, 59}},  // 2100 has no 29 February
        {4107542400, {0, 3, 1, 1, 0, 0, 0}},
        {-2203845904, {0, 3, 1, 4, 12, 34, 56}},  // 1900-03-01 12:34:56
        {1781694061, {26, 6, 17, 3, 11, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(sdk::rtc_from_local_seconds(c.seconds), c.words) << c.seconds;
}

TEST(Clock, OffsetIsAskedAtMostOnceAMinute) {
    using namespace std::chrono;
    sdk::UtcOffsetCache cache;
    const auto t0 = sdk::UtcOffsetCache::Clock::time_point(hours(5));
    int queries = 0;
    std::optional<int64_t> answer = 32400;
    auto query = [&]() -> std::optional<int64_t> {
        ++queries;
        return answer;
    };
    // A failed first query gives UTC, and is not repeated within the minute.
    answer.reset();
    EXPECT_EQ(cache.get(t0, query), 0);
    answer = 32400;
    // The query would now succeed, so 0 shows that the failed attempt started the minute too.
    EXPECT_EQ(cache.get(t0 + seconds(30), query), 0);
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(cache.get(t0 + seconds(61), query), 32400);
    EXPECT_EQ(cache.get(t0 + seconds(121), query), 32400);  // exactly 60 s still counts
    EXPECT_EQ(queries, 2);
    answer.reset();
    // The last query was at 61 s, so this is 60.001 s later and asks again.
    EXPECT_EQ(cache.get(t0 + seconds(121) + milliseconds(1), query), 32400);  // a failure keeps the last
    EXPECT_EQ(queries, 3);
    answer = -19800;
    EXPECT_EQ(cache.get(t0 + seconds(200), query), -19800);
}

TEST(Clock, HostLocalSecondsFollowTheLibrary) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_TRUE(localtime_r(&now, &local));
    EXPECT_NEAR(double(sdk::host_local_seconds()), double(now + local.tm_gmtoff), 2.0);
}

}  // namespace
}  // namespace vl
