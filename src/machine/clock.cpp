/*
 * Produces the host's local time as a count of seconds and splits such a count into calendar and
 * clock words. The count is UTC seconds plus an offset that one process-wide cache refreshes
 * through the C library; the split is integer arithmetic that keeps no state.
 */
#include "machine/clock.hpp"

#include <algorithm>
#include <ctime>

#include "common/guest_math.hpp"

namespace vl::sdk {

int64_t UtcOffsetCache::get(Clock::time_point now, const Query& query) {
    std::lock_guard guard(lock_);
    // The age is taken on the steady clock, so setting the system time neither expires nor
    // prolongs an entry.
    if (cached_ && now - cached_->first <= std::chrono::seconds(60)) return cached_->second;
    int64_t offset = cached_ ? cached_->second : 0;
    if (const auto fresh = query()) offset = *fresh;
    cached_ = {now, offset};
    return offset;
}

std::optional<int64_t> query_utc_offset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == std::time_t(-1) || !localtime_r(&now, &local)) return std::nullopt;
    return int64_t(local.tm_gmtoff);
}

int64_t host_local_seconds() {
    static UtcOffsetCache cache;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t utc = std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0);
    return utc + cache.get(UtcOffsetCache::Clock::now(), query_utc_offset);
}

RtcWords rtc_from_local_seconds(int64_t s) {
    // Floor division, so that times before 1970 still give a time of day in 0..86399.
    const int64_t t = rem_euclid(s, 86400);
    const int64_t days = (s - t) / 86400;

    // Civil date from a day count, in eras of 400 years starting on March 1.
    const int64_t z = days + 719468;
    // Rounds down for negative z, where division truncates: z = -1 gives -146097 / 146097 = -1,
    // and so doe = 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day 0 (1970-01-01) has z 719468, era 4, doe 135080, yoe 369 and doy 306; then mp 10, day 1,
    // month 1, year 369 + 1600 + 1.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    return {uint32_t(rem_euclid(year, 100)), uint32_t(month), uint32_t(day), uint32_t(rem_euclid(days + 4, 7)),
            uint32_t(t / 3600),          uint32_t((t / 60) % 60), uint32_t(t % 60)};
}

}  // namespace vl::sdk
