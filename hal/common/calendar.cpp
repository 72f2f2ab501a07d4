// Calendar helpers of the RTC interface and the boards' conversions between seconds and dates.
#include "calendar_i.h"

#include <core/check.h>

namespace {

// Converts between seconds since 1970 and calendar fields, by counting whole years and months from
// 1970. The clock keeps two-digit years, so dates pass through 20YY in both directions, and the
// weekday travels separately as a shift from the one the date gives. A board gets that shift from
// weekday_shift and hands it back to from_timestamp.
constexpr uint32_t kSecondsPerDay = 86400;
// 1970-01-01 was a Thursday; weekdays count 1 (Monday) to 7 (Sunday).
constexpr uint32_t kEpochWeekday = 4;

uint8_t calendar_weekday(uint32_t timestamp) {
    // Day 0 gives (0 + 4 - 1) % 7 + 1 = 4, Thursday.
    return uint8_t((timestamp / kSecondsPerDay + kEpochWeekday - 1) % 7 + 1);
}

}  // namespace

namespace hal_calendar {

void from_timestamp(uint32_t timestamp, uint32_t weekday_shift, DateTime* out) {
    uint32_t days = timestamp / kSecondsPerDay;
    const uint32_t seconds = timestamp % kSecondsPerDay;
    uint16_t year = 1970;
    for (;;) {
        const uint32_t year_days = datetime_is_leap_year(year) ? 366 : 365;
        // Leaves days below the length of the year, which keeps the month loop from running past
        // December.
        if (days < year_days) break;
        days -= year_days;
        year++;
    }
    const bool leap = datetime_is_leap_year(year);
    uint8_t month = 1;
    // For 29 February 2000, days is 59 here; January takes 31, and the 28 left is below 29, so the
    // month is 2 and the day 29.
    while (days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        month++;
    }
    out->hour = uint8_t(seconds / 3600);
    out->minute = uint8_t(seconds / 60 % 60);
    out->second = uint8_t(seconds % 60);
    out->day = uint8_t(days + 1);
    out->month = month;
    // A timestamp in 1970 therefore reads as 2070, while its weekday still comes from the real
    // timestamp.
    out->year = uint16_t(2000 + year % 100);
    out->weekday = uint8_t((calendar_weekday(timestamp) - 1 + weekday_shift) % 7 + 1);
}

uint32_t clock_timestamp(const DateTime& datetime) {
    DateTime stored = datetime;
    stored.year = uint16_t(2000 + datetime.year % 100);
    return datetime_datetime_to_timestamp(&stored);
}

uint32_t weekday_shift(const DateTime& datetime, uint32_t timestamp) {
    // The remainder can be negative in C++, hence the added 7: Monday (1) against Saturday (6)
    // gives -5, then 2.
    return uint32_t(((int(datetime.weekday) - int(calendar_weekday(timestamp))) % 7 + 7) % 7);
}

}  // namespace hal_calendar

extern "C" {

const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    kova_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1];
}

uint32_t datetime_datetime_to_timestamp(DateTime* datetime) {
    kova_check(datetime);
    uint32_t days = 0;
    for (uint16_t year = 1970; year < datetime->year; year++) days += datetime_is_leap_year(year) ? 366 : 365;
    const bool leap = datetime_is_leap_year(datetime->year);
    for (uint8_t month = 1; month < datetime->month; month++)
        days += datetime_get_days_per_month(leap, month);
    days += datetime->day - 1u;
    return days * kSecondsPerDay + datetime->hour * 3600u + datetime->minute * 60u + datetime->second;
}

}  // extern "C"
