/*
 * Reads the game's date and time straight from guest memory without changing the clock object or
 * the real-time-clock record. clock_source chooses between hand-set, stored and real-time-clock
 * values again at each read. Year, month and day then go through field, while hour and weekday
 * have functions of their own, because under the real-time clock they add an offset from the clock
 * object. The time-of-day period follows from an hour and threshold bytes in the static image. The
 * port functions at the end wrap these helpers.
 */
#include "natives/clock.hpp"

#include <algorithm>
#include <array>

#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/flags.hpp"
#include "natives/ports.hpp"

namespace vl::natives {
namespace {

constexpr uint32_t clock_lit = 0x0205F2D4;  // holds the address of the clock object's pointer
constexpr uint32_t rtc_lit = 0x02053014;    // a variable pair; the record's address is its second word
// Tested in the word at +20 of the flags object, the one flags.cpp calls word_a.
constexpr uint32_t stored_mode_bit = 0x08000000;
// 36525 days of 86400 seconds, less one. It exceeds the int32 range, so the clock sums are made in
// int64.
constexpr int64_t last_second = 0xBC19137F;  // 2099-12-31 23:59:59 counted from 2000-01-01 00:00:00

// Clock object fields.
constexpr uint32_t manual_on = 0, offset_seconds = 8, stored_on = 12, weekday_offset = 92;
// These offsets match the record's fields below, and the manual fields lie 28 bytes higher, for
// example hour 32 and 60.
constexpr uint32_t stored_hour = 32, stored_year = 44, stored_month = 48, stored_day = 52, stored_weekday = 56;
constexpr uint32_t manual_hour = 60, manual_year = 72, manual_month = 76, manual_day = 80, manual_weekday = 84;
// Real-time-clock record fields.
constexpr uint32_t rtc_hour = 32, rtc_minute = 36, rtc_second = 40, rtc_year = 44, rtc_month = 48, rtc_day = 52,
                   rtc_weekday = 56;

uint32_t clock_object(const Machine& m) { return m.ram.u32(m.lit(clock_lit)); }
uint32_t rtc_record(const Machine& m) { return m.ram.u32(m.lit(rtc_lit) + 4); }

// A byte of the static image (the period thresholds are constants of the program, not of game memory).
uint8_t image_byte(const Machine& m, uint32_t addr) { return uint8_t(m.lit(addr & ~3u) >> (8 * (addr & 3))); }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar; days past the month's end run on.
int64_t days_from_civil(int64_t y, int64_t mo, int64_t d) {
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the end of the counted year. For 2000-01-01, y becomes 1999, era 4, yoe 399, doy 306 and
    // doe 146037, giving day 10957.
    y -= mo <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
    // yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The real-time clock in seconds since 2000-01-01 00:00:00, -1 for an invalid date or time.
int64_t rtc_seconds(const Machine& m) {
    const uint32_t r = rtc_record(m);
    const uint32_t yy = m.ram.u32(r + rtc_year), mo = m.ram.u32(r + rtc_month), d = m.ram.u32(r + rtc_day);
    const uint32_t h = m.ram.u32(r + rtc_hour), mi = m.ram.u32(r + rtc_minute), s = m.ram.u32(r + rtc_second);
    // The fields are unsigned, so a negative value fails the upper bounds too. Day 31 passes in
    // every month.
    if (yy > 99 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return -1;
    // Counting from the first of the month lets a day past its end run on: 30 February 2001
    // becomes 2 March.
    const int64_t days = days_from_civil(2000 + yy, mo, 1) + (d - 1) - days_from_civil(2000, 1, 1);
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// A field of the active source: its offset in the clock object when manual or stored, in the record when RTC.
uint32_t field(const Machine& m, uint32_t manual, uint32_t stored, uint32_t rtc) {
    switch (clock_source(m)) {
        case ClockSource::Manual: return m.ram.u32(clock_object(m) + manual);
        case ClockSource::Stored: return m.ram.u32(clock_object(m) + stored);
        case ClockSource::Rtc: break;
    }
    return m.ram.u32(rtc_record(m) + rtc);
}

}  // namespace

// The order is the priority: the manual switch wins over the stored one, and both win over the
// mode bit. That bit selects the stored date only while the byte at +0xE0 is zero.
ClockSource clock_source(const Machine& m) {
    const uint32_t g = clock_object(m);
    if (m.ram.u32(g + manual_on) != 0) return ClockSource::Manual;
    if (m.ram.u32(g + stored_on) != 0) return ClockSource::Stored;
    const uint32_t f = flags_object(m, 0x020536BC);
    const uint8_t b = m.ram.u8(flags_object(m, 0x02053800) + 0xE0);
    // A null flags object is ruled out before its word at +20 is read.
    if (f != 0 && (m.ram.u32(f + 20) & stored_mode_bit) != 0 && b == 0) return ClockSource::Stored;
    return ClockSource::Rtc;
}

uint32_t clock_hour_raw(const Machine& m) {
    switch (clock_source(m)) {
        case ClockSource::Manual: return m.ram.u32(clock_object(m) + manual_hour);
        case ClockSource::Stored: return m.ram.u32(clock_object(m) + stored_hour);
        case ClockSource::Rtc: break;
    }
    // The offset is signed and may cross midnight: 23:30 is 84600 seconds, and with an offset of
    // 3600 the remainder is 1800, hour 0. The clamp keeps the sum from going negative, so an
    // invalid record with a zero offset gives hour 0.
    const int64_t s = std::clamp<int64_t>(rtc_seconds(m) + m.ram.i32(clock_object(m) + offset_seconds), 0,
                                          last_second);
    return uint32_t(s % 86400 / 3600);
}

uint32_t clock_weekday_raw(const Machine& m) {
    switch (clock_source(m)) {
        case ClockSource::Manual: return m.ram.u32(clock_object(m) + manual_weekday);
        case ClockSource::Stored: return m.ram.u32(clock_object(m) + stored_weekday);
        case ClockSource::Rtc: break;
    }
    // The unsigned sum wraps and is then taken as signed. 5 + 4 gives 9 and returns 2, while a
    // negative sum is below 7 and is returned as it stands.
    const int32_t e = int32_t(m.ram.u32(rtc_record(m) + rtc_weekday) + m.ram.u32(clock_object(m) + weekday_offset));
    return uint32_t(e < 7 ? e : e % 7);
}

uint32_t time_period_raw(const Machine& m, uint32_t hour) {
    // Hours before this first byte belong to period 5, which thus spans midnight. Otherwise the
    // first threshold above the hour decides: if the bytes were 4 here and 10, 12 at u, hour 3
    // would give 5 and hour 10 would give 1.
    const int32_t t = image_byte(m, m.lit(0x0205EC34) + 0x51);
    if (int32_t(hour) < t) return 5;
    const uint32_t u = m.lit(0x0205EC38);
    for (uint32_t k = 0; k < 5; ++k)
        if (hour < image_byte(m, u + k)) return k;
    return 5;
}

uint32_t clock_hour(Machine& m, Subsystems&, std::span<ext::Arg>) { return clock_hour_raw(m); }
uint32_t clock_year(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return field(m, manual_year, stored_year, rtc_year);
}
uint32_t clock_month(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return field(m, manual_month, stored_month, rtc_month);
}
uint32_t clock_day(Machine& m, Subsystems&, std::span<ext::Arg>) { return field(m, manual_day, stored_day, rtc_day); }
uint32_t clock_time_period(Machine& m, Subsystems&, std::span<ext::Arg>) {
    return time_period_raw(m, clock_hour_raw(m));
}
uint32_t time_period_from_hour(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    return time_period_raw(m, arg(args, 0));
}

uint32_t clock_get_date(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    // The four words are gathered before put_out writes, so a destination overlapping the clock's
    // memory can't alter a later field.
    const std::array<uint32_t, 4> date = {field(m, manual_year, stored_year, rtc_year),
                                          field(m, manual_month, stored_month, rtc_month),
                                          field(m, manual_day, stored_day, rtc_day), clock_weekday_raw(m)};
    put_out(m, args, 0, date);
    return 0;
}

namespace {
constexpr Port ports[] = {
    {"clock_hour", &clock_hour},
    {"clock_year", &clock_year},
    {"clock_month", &clock_month},
    {"clock_day", &clock_day},
    {"clock_time_period", &clock_time_period},
    {"clock_get_date", &clock_get_date},
    {"time_period_from_hour", &time_period_from_hour},
};
}  // namespace

const std::span<const Port> clock_ports{ports};

}  // namespace vl::natives
