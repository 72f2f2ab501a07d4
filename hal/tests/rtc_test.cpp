/*
 * Covers date-to-timestamp conversion with its leap-year helpers, and a simulated clock that is
 * set, left to run and read back. The conversion tests are plain function calls; the clock tests
 * run inside the simulated system and copy results out through captured locals. Weekdays count
 * from Monday as 1 to Sunday as 7.
 */
#include "hal_fixture.h"

#include <hal/rtc.h>

#include <core/thread.h>

#include <cstdio>

namespace {

using RtcTest = hal_test::BoardTest;

// Takes the date in reading order, whereas the designated fields below must keep the order of
// their declaration. The weekday may be left out where only the timestamp matters.
DateTime make(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
              uint8_t weekday = 0) {
    return {.hour = hour,
            .minute = minute,
            .second = second,
            .day = day,
            .month = month,
            .year = year,
            .weekday = weekday};
}

std::string text(const DateTime& d) {
    // The longest text, with 65535 as the year and 255 elsewhere, takes 31 characters and the
    // terminator.
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%04u-%02u-%02u %02u:%02u:%02u wd%u", d.year, d.month, d.day,
                  d.hour, d.minute, d.second, d.weekday);
    return buffer;
}

TEST(DateTimeTest, TimestampOfDate) {
    struct Case {
        DateTime datetime;
        uint32_t timestamp;
    };
    // For 2000-03-01, 10957 days to the start of 2000 plus 31 and 29 make 11017, times 86400. The
    // last row lies beyond the signed 32-bit range, so the result has to stay unsigned.
    const Case cases[] = {
        {make(1970, 1, 1, 0, 0, 0), 0},
        {make(2000, 3, 1, 0, 0, 0), 951868800},  // after a 400-year leap day
        {make(2024, 2, 29, 12, 34, 56), 1709210096},
        {make(2025, 1, 1, 0, 0, 0, 3), 1735689600},
        {make(2038, 1, 19, 3, 14, 7), 2147483647},
        {make(2100, 3, 1, 0, 0, 0), 4107542400},  // 2100 has no leap day
    };
    for (const Case& c : cases) {
        DateTime datetime = c.datetime;
        EXPECT_EQ(datetime_datetime_to_timestamp(&datetime), c.timestamp) << text(c.datetime);
    }
}

TEST(DateTimeTest, LeapYearsAndMonthLengths) {
    for (uint16_t year : {1900, 2023, 2100, 2200}) EXPECT_FALSE(datetime_is_leap_year(year)) << year;
    for (uint16_t year : {1972, 2000, 2024, 2400}) EXPECT_TRUE(datetime_is_leap_year(year)) << year;
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(true, 1), 31);
    EXPECT_EQ(datetime_get_days_per_month(false, 4), 30);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);
}

TEST_F(RtcTest, FreshClockStartsAtDefaultDate) {
    uint32_t timestamp = 0;
    DateTime now{};
    auto result = test::run_in_system([&] {
        kova_hal_rtc_init_early();
        kova_hal_rtc_init();
        timestamp = kova_hal_rtc_get_timestamp();
        kova_hal_rtc_get_datetime(&now);
    });
    EXPECT_EQ(timestamp, 1735689600u);
    EXPECT_EQ(text(now), "2025-01-01 00:00:00 wd3");
    EXPECT_EQ(board::backup_register(board::kRtcMarkerRegister), 0x10F1u);
    EXPECT_NE(result.console.find(hal_test::info_line("KovaHalRtc", "Init OK")), std::string::npos);
}

TEST_F(RtcTest, ClockCountsAcrossDayMonthAndYearEnds) {
    struct Case {
        DateTime set;
        uint32_t seconds;
        const char* expected;
    };
    // In the last row 2125 comes back as 2025, and weekday 1 stays although 1 June 2025 is a
    // Sunday.
    const Case cases[] = {
        {make(2024, 2, 28, 23, 59, 59, 3), 2, "2024-02-29 00:00:01 wd4"},
        {make(2023, 2, 28, 23, 59, 59, 2), 1, "2023-03-01 00:00:00 wd3"},
        {make(2025, 12, 31, 23, 59, 30, 3), 45, "2026-01-01 00:00:15 wd4"},
        {make(2025, 1, 5, 23, 59, 59, 7), 1, "2025-01-06 00:00:00 wd1"},
        // The clock keeps the weekday it was given, and a two-digit year.
        {make(2125, 6, 1, 8, 0, 0, 1), 61, "2025-06-01 08:01:01 wd1"},
    };
    for (const Case& c : cases) {
        DateTime read{};
        auto result = test::run_in_system([&] {
            kova_hal_rtc_init_early();
            kova_hal_rtc_init();
            DateTime set = c.set;
            kova_hal_rtc_set_datetime(&set);
            // The extra half second keeps the read away from a second boundary: 45 s after
            // 23:59:30 must read 00:00:15, not 14 or 16.
            kova_delay_ms(c.seconds * 1000 + 500);
            kova_hal_rtc_get_datetime(&read);
        });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        EXPECT_EQ(text(read), c.expected) << text(c.set);
    }
}

TEST_F(RtcTest, ReadingFromInterruptOrIntoNullIsFatal) {
    auto from_interrupt = test::run_in_system([] {
        kova_hal_rtc_init_early();
        // The event fires outside the thread, as an interrupt would; the delay below lets
        // simulated time reach it before the body ends.
        sim::schedule_in(0, [] {
            sim::SystemScope system;
            DateTime datetime;
            kova_hal_rtc_get_datetime(&datetime);
        });
        kova_delay_ms(1);
    });
    EXPECT_TRUE(test::crashed_with(from_interrupt, "kova_check failed")) << from_interrupt.outcome.message;

    auto into_null = test::run_in_system([] { kova_hal_rtc_get_datetime(nullptr); });
    EXPECT_TRUE(test::crashed_with(into_null, "kova_check failed")) << into_null.outcome.message;
}

}  // namespace
