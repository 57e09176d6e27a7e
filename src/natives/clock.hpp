#pragma once
// The game's calendar clock: the date, hour, weekday and time-of-day period from the hand-set fields, the
// stored date or the real-time-clock record plus an offset.

#include <cstdint>
#include <span>

#include "machine/arg.hpp"

namespace vl {
class Machine;
class Subsystems;
}  // namespace vl

namespace vl::natives {

uint32_t clock_hour(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t clock_year(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t clock_month(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t clock_day(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t clock_time_period(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
// Year, month, day and weekday to argument 0 (a buffer's slots, or four words at a non-zero address).
uint32_t clock_get_date(Machine& m, Subsystems& hook, std::span<ext::Arg> args);
uint32_t time_period_from_hour(Machine& m, Subsystems& hook, std::span<ext::Arg> args);

enum class ClockSource : uint8_t { Manual, Stored, Rtc };

ClockSource clock_source(const Machine& m);
uint32_t clock_hour_raw(const Machine& m);
uint32_t clock_weekday_raw(const Machine& m);
// The time-of-day period 0 to 5 of an hour, from the game's threshold bytes.
uint32_t time_period_raw(const Machine& m, uint32_t hour);

}  // namespace vl::natives
