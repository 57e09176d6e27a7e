#pragma once
// Host time and the real-time clock: the host's local wall-clock time in seconds, and the seven clock words
// the game reads, computed from such a count.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vl::sdk {

// Year of the century, month, day, weekday (0 = Sunday), hour, minute, second.
using RtcWords = std::array<uint32_t, 7>;

// Seconds since 1970-01-01 00:00 of the host's local time (UTC seconds plus the host's UTC offset).
int64_t host_local_seconds();

// The clock words of a local time in seconds since 1970-01-01 00:00 (proleptic Gregorian, any sign).
RtcWords rtc_from_local_seconds(int64_t seconds);

// The host's UTC offset, asked of the system at most once a minute. A failed query keeps the last known
// offset (0 before any) and is repeated only after another minute.
class UtcOffsetCache {
public:
    using Clock = std::chrono::steady_clock;
    using Query = std::function<std::optional<int64_t>()>;

    int64_t get(Clock::time_point now, const Query& query);

private:
    std::mutex lock_;
    std::optional<std::pair<Clock::time_point, int64_t>> cached_;
};

// The offset of the host's local time from UTC now, in seconds, from the C library.
std::optional<int64_t> query_utc_offset();

}  // namespace vl::sdk
