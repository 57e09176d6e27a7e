/*
 * Runs the natives that answer for the game's hour, date and period of day, and checks which
 * source a value comes from: the manual fields, the stored fields or the real-time-clock record.
 * Clock lays out the memory they read through pointers, and table rows give the pokes, arguments
 * and expected outcome of a call. The last two tests cover a date written into a short buffer and
 * the raw functions called directly.
 */
#include "natives/clock.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "support/native_rig.hpp"

namespace vl::test {
namespace {

using ext::Arg;

constexpr uint32_t get_hour = 0x0205F2AC, get_year = 0x0205F4B0, get_month = 0x0205F53C, get_day = 0x0205F5C8,
                   get_period = 0x0205F728, get_date = 0x0205F97C, period_from_hour = 0x0205EBF4;

// The clock object G, the real-time-clock record R and the flags object F in the arena; the period
// thresholds (t = 4; u = 6, 10, 16, 19, 22) in the static image.
struct Clock {
    NativeRig rig;
    // g_var points straight at G, while r_pair and f_pair hold their object's address in the
    // second word, at + 4. out has room for the four words of a date: year, month, day, weekday.
    uint32_t g_var, g, r_pair, r, f_pair, f, out;

    Clock() {
        g_var = rig.var(0x0205F2D4);
        g = rig.alloc(100);
        r_pair = rig.var(0x02053014, 8);
        r = rig.alloc(60);
        f_pair = rig.alloc(8);
        rig.lit(0x020536BC, f_pair).lit(0x02053800, f_pair);
        f = rig.alloc(0x100);
        out = rig.alloc(16);
        rig.lit(0x0205EC34, 0x020F0000).lit(0x0205EC38, 0x020F0100);
        const std::array<uint8_t, 1> t = {4};
        // An hour below 4 is period 5, hours 4 and 5 are period 0, and from there each threshold
        // reached adds one: 6 gives 1, 21 gives 4, 22 gives 5. Hours 22 to 3 thus share one period
        // across midnight.
        const std::array<uint8_t, 5> u = {6, 10, 16, 19, 22};
        rig.image().bytes(0x020F0051, t).bytes(0x020F0100, u);
        rig.start();
        rig.poke(g_var, g);
        rig.poke(r_pair + 4, r);
        rig.poke(f_pair + 4, f);
    }

    // RTC date and time as the record holds them.
    std::vector<Poke> rtc(uint32_t yy, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
                          uint32_t wd = 0) const {
        // The fields hold plain numbers, not packed decimals. get_date adds the word at g + 92 to
        // the weekday: 6 + 3 = 9 comes back as 2, but 6 - 8 = -2 stays negative, as 0xFFFFFFFE.
        return {{r + 44, yy}, {r + 48, mo}, {r + 52, d}, {r + 32, h}, {r + 36, mi}, {r + 40, s}, {r + 56, wd}};
    }
};

// Pokes of b come after those of a, and the rows need the later one to win: manual sets hour 7,
// and one row appends {g + 60, 12} to ask for the period of hour 12.
std::vector<Poke> operator+(std::vector<Poke> a, const std::vector<Poke>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(GameClock, Table) {
    struct Row {
        uint32_t addr;
        NativeCase c;
    };
    // Lends only its addresses to the rows. They hold on a fresh Clock as long as the constructor
    // allocates in the same order with the same sizes.
    Clock probe;
    const Clock& k = probe;
    const uint32_t g = k.g, f = k.f;
    // Signed seconds stored as a 32-bit word, so -1800 is 0xFFFFF8F8. They shift the RTC hour but
    // not the RTC year, which stays 26 even with -0x7FFFFFFF.
    auto offset = [&](int32_t s) { return std::vector<Poke>{{g + 8, uint32_t(s)}}; };
    // The stored switch at g + 12 is on as well, so hour 7 shows that the manual switch at g
    // outranks it.
    const std::vector<Poke> manual = {{g, 1}, {g + 12, 1}, {g + 60, 7}, {g + 72, 11}, {g + 76, 12}, {g + 80, 13},
                                      {g + 84, 3}};
    const std::vector<Poke> stored = {{g + 12, 1}, {g + 32, 9}, {g + 44, 21}, {g + 48, 2}, {g + 52, 23}, {g + 56, 4}};
    // With g + 12 left at 0 the flags decide: bit 0x08000000 at f + 20 picks the stored fields,
    // provided the byte at f + 0xE0 is 0.
    const std::vector<Poke> stored_fields = {{g + 32, 9}, {g + 44, 21}, {g + 48, 2}, {g + 52, 23}, {g + 56, 4}};
    const std::vector<Poke> stored_mode = {{f + 20, 0x08000000}, {f + 0xE0, 0, 1}};
    const std::vector<Poke> rtc_noon = k.rtc(26, 5, 17, 12, 0, 0, 0);
    // The RTC hour comes from a count of seconds clamped to the years 2000 to 2099. An invalid
    // field makes the count -1 before the offset is added: -1 + 3601 = 3600 is hour 1, -1 + 3600 =
    // 3599 is hour 0, and without an offset the -1 is clamped to hour 0. The sources use hours 7,
    // 9 and 12, so the result alone tells them apart.
    const Row rows[] = {
        // The source.
        {get_hour, {"manual comes first", {}, manual + stored_fields + rtc_noon, {}, 7}},
        {get_hour, {"stored next", {}, stored + rtc_noon, {}, 9}},
        {get_hour, {"stored by the flags' time mode", {}, stored_fields + stored_mode + rtc_noon, {}, 9}},
        {get_hour, {"the flag byte keeps the RTC", {},
                    stored_fields + stored_mode + rtc_noon + std::vector<Poke>{{f + 0xE0, 1, 1}}, {}, 12}},
        {get_hour, {"no flags object keeps the RTC", {},
                    stored_fields + stored_mode + rtc_noon + std::vector<Poke>{{k.f_pair + 4, 0}}, {}, 12}},
        // RTC hours.
        {get_hour, {"2000-01-01 00:30:00 less 1800 s", {}, k.rtc(0, 1, 1, 0, 30, 0) + offset(-1800), {}, 0}},
        {get_hour, {"2000-01-01 00:30:00 plus 1800 s", {}, k.rtc(0, 1, 1, 0, 30, 0) + offset(1800), {}, 1}},
        {get_hour, {"clamped at the first second", {}, k.rtc(0, 1, 1, 3, 30, 0) + offset(-0x7FFFFFFF), {}, 0}},
        {get_hour, {"2099-12-31 23:00 plus two hours is clamped", {}, k.rtc(99, 12, 31, 23, 0, 0) + offset(7200),
                    {}, 23}},
        {get_hour, {"one second past the end of 2099 is clamped", {}, k.rtc(99, 12, 31, 23, 59, 58) + offset(2), {},
                    23}},
        {get_hour, {"back across midnight", {}, k.rtc(0, 3, 1, 0, 0, 0) + offset(-1), {}, 23}},
        {get_hour, {"offset across midnight", {}, k.rtc(26, 5, 17, 23, 30, 0) + offset(3600), {}, 0}},
        {get_hour, {"an invalid date counts as -1 s", {}, k.rtc(26, 13, 17, 12, 0, 0) + offset(3601), {}, 1}},
        {get_hour, {"an invalid hour counts as -1 s", {}, k.rtc(26, 5, 17, 24, 0, 0) + offset(3600), {}, 0}},
        {get_hour, {"an invalid second", {}, k.rtc(26, 5, 17, 10, 0, 60), {}, 0}},
        {get_hour, {"day 0 is invalid", {}, k.rtc(26, 5, 0, 10, 0, 0) + offset(7200), {}, 1}},
        {get_hour, {"year 100 is invalid", {}, k.rtc(100, 5, 1, 10, 0, 0), {}, 0}},
        {get_hour, {"day 31 of a short month is valid", {}, k.rtc(26, 2, 31, 10, 59, 59) + offset(1), {}, 11}},
        // Date fields.
        {get_year, {"manual year", {}, manual + rtc_noon, {}, 11}},
        {get_month, {"manual month", {}, manual + rtc_noon, {}, 12}},
        {get_day, {"manual day", {}, manual + rtc_noon, {}, 13}},
        {get_year, {"stored year", {}, stored + rtc_noon, {}, 21}},
        {get_month, {"stored month", {}, stored + rtc_noon, {}, 2}},
        {get_day, {"stored day", {}, stored + rtc_noon, {}, 23}},
        {get_year, {"RTC year within the century", {}, rtc_noon + offset(-0x7FFFFFFF), {}, 26}},
        {get_month, {"RTC month", {}, rtc_noon, {}, 5}},
        {get_day, {"RTC day", {}, rtc_noon, {}, 17}},
        // Periods.
        {period_from_hour, {"below t", words({3}), {}, {}, 5}},
        {period_from_hour, {"at t", words({4}), {}, {}, 0}},
        {period_from_hour, {"at u0", words({6}), {}, {}, 1}},
        {period_from_hour, {"below u4", words({21}), {}, {}, 4}},
        {period_from_hour, {"at u4", words({22}), {}, {}, 5}},
        {period_from_hour, {"24", words({24}), {}, {}, 5}},
        {period_from_hour, {"a negative hour is below t", words({0xFFFFFFFF}), {}, {}, 5}},
        {period_from_hour, {"no argument is hour 0", {}, {}, {}, 5}},
        {get_period, {"the period of the current hour", {}, manual + std::vector<Poke>{{g + 60, 12}}, {}, 2}},
        {get_period, {"the period of an RTC hour", {}, k.rtc(26, 5, 17, 19, 0, 0), {}, 4}},
        // Whole dates.
        {get_date, {"manual date to an address", words({k.out}), manual,
                    {{k.out, 11}, {k.out + 4, 12}, {k.out + 8, 13}, {k.out + 12, 3}}}},
        {get_date, {"stored date", words({k.out}), stored,
                    {{k.out, 21}, {k.out + 4, 2}, {k.out + 8, 23}, {k.out + 12, 4}}}},
        {get_date, {"RTC weekday plus its offset", words({k.out}),
                    k.rtc(26, 5, 17, 1, 0, 0, 6) + std::vector<Poke>{{g + 92, 3}},
                    {{k.out, 26}, {k.out + 4, 5}, {k.out + 8, 17}, {k.out + 12, 2}}}},
        {get_date, {"a negative weekday sum is kept", words({k.out}),
                    k.rtc(26, 5, 17, 1, 0, 0, 6) + std::vector<Poke>{{g + 92, uint32_t(-8)}},
                    {{k.out, 26}, {k.out + 4, 5}, {k.out + 8, 17}, {k.out + 12, 0xFFFFFFFE}}}},
        {get_date, {"address 0 receives nothing", words({0}), manual, {}}},
        {get_date, {"no argument receives nothing", {}, manual, {}}},
    };
    for (const Row& r : rows) {
        Clock fresh;
        run_case(fresh.rig, r.addr, r.c);
    }
}

// A date has four words, but only as many are written as the buffer has slots: year 26 and month 5
// arrive, day and weekday are dropped.
TEST(GameClock, DateIntoABufferOfTwoSlots) {
    Clock k;
    k.rig.poke(k.rtc(26, 5, 17, 1, 0, 0, 6));
    std::vector<Arg> args = {Arg::buffer({std::nullopt, std::nullopt})};
    EXPECT_EQ(k.rig.call(get_date, args), 0u);
    EXPECT_EQ(args[0].slots, (std::vector<std::optional<uint32_t>>{26u, 5u}));
}

TEST(GameClock, SourceAndRawValues) {
    Clock k;
    Machine& m = k.rig.machine();
    k.rig.poke(k.rtc(26, 5, 17, 14, 0, 0, 2));
    EXPECT_EQ(natives::clock_source(m), natives::ClockSource::Rtc);
    EXPECT_EQ(natives::clock_hour_raw(m), 14u);
    EXPECT_EQ(natives::clock_weekday_raw(m), 2u);
    EXPECT_EQ(natives::time_period_raw(m, 14), 2u);
    // Switches are added and not cleared, so each step shows one source outranking those before
    // it: stored over RTC, then manual over both.
    k.rig.poke(k.g + 12, 1);
    EXPECT_EQ(natives::clock_source(m), natives::ClockSource::Stored);
    k.rig.poke(k.g, 1);
    EXPECT_EQ(natives::clock_source(m), natives::ClockSource::Manual);
    // Reached from game code.
    k.rig.poke(k.g + 60, 18);
    EXPECT_EQ(k.rig.call_from_code(get_hour, {}), 18u);
    EXPECT_EQ(k.rig.call_from_code(get_period, {}), 3u);
    EXPECT_TRUE(k.rig.machine().calls_by_name.empty());
}

}  // namespace
}  // namespace vl::test
