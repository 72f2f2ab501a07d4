// Real-time clock over virtual time, and the calendar helpers.
#include <hal/rtc.h>

#include <core/check.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include "board_state.h"

namespace {

// Runs the calendar clock as an offset: the backup domain holds a base in microseconds, and adding
// the current virtual time gives the seconds since 1970. Setting the clock rewrites that base,
// while reading it splits the sum into date and time by walking years and months. The weekday is
// stored as a shift from the computed one, since a caller may set a weekday that does not match
// the date. Early init must run before the normal init, because it may reset the domain that holds
// the marker and the base.
constexpr int64_t kUsPerSecond = 1000000;
constexpr uint32_t kSecondsPerDay = 86400;
// 1970-01-01 was a Thursday; weekdays count 1 (Monday) to 7 (Sunday).
constexpr uint32_t kEpochWeekday = 4;

constexpr DateTime kDefaultDateTime = {
    .hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2025, .weekday = 3};

// Day 0 gives (0 + 4 - 1) % 7 + 1 = 4, Thursday; day 20089, 2025-01-01, gives 3, Wednesday.
uint8_t calendar_weekday(uint32_t timestamp) {
    return uint8_t((timestamp / kSecondsPerDay + kEpochWeekday - 1) % 7 + 1);
}

// Seconds of the clock's calendar (two-digit years: 2000 to 2099).
uint32_t clock_seconds() {
    const board::detail::BackupDomain& d = board::detail::backup_domain();
    const int64_t us = d.rtc_base_us + int64_t(board::detail::now_us());
    // A base that puts the clock at or before 1970 reads as 0 rather than wrapping in the unsigned
    // result.
    return us <= 0 ? 0 : uint32_t(us / kUsPerSecond);
}

void to_datetime(uint32_t timestamp, uint8_t weekday_shift, DateTime* out) {
    uint32_t days = timestamp / kSecondsPerDay;
    const uint32_t seconds = timestamp % kSecondsPerDay;
    uint16_t year = 1970;
    for (;;) {
        const uint32_t year_days = datetime_is_leap_year(year) ? 366 : 365;
        if (days < year_days) break;
        days -= year_days;
        year++;
    }
    const bool leap = datetime_is_leap_year(year);
    uint8_t month = 1;
    while (days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        month++;
    }
    out->hour = uint8_t(seconds / 3600);
    out->minute = uint8_t(seconds / 60 % 60);
    out->second = uint8_t(seconds % 60);
    out->day = uint8_t(days + 1);
    out->month = month;
    out->year = uint16_t(2000 + year % 100);
    out->weekday = uint8_t((calendar_weekday(timestamp) - 1 + weekday_shift) % 7 + 1);
}

void set_clock(const DateTime& datetime) {
    DateTime stored = datetime;
    stored.year = uint16_t(2000 + datetime.year % 100);
    const uint32_t timestamp = datetime_datetime_to_timestamp(&stored);
    board::detail::BackupDomain& d = board::detail::backup_domain();
    // Subtracting the current time makes clock_seconds return exactly this timestamp now and count
    // on from it.
    d.rtc_base_us = int64_t(timestamp) * kUsPerSecond - int64_t(board::detail::now_us());
    // The remainder can be negative in C++, so 7 is added before the second one. Setting Monday
    // (1) on a computed Wednesday (3) gives -2, stored as 5; to_datetime then yields (3 - 1 + 5) %
    // 7 + 1 = 1.
    d.rtc_weekday_shift = uint8_t(((int(datetime.weekday) - int(calendar_weekday(timestamp))) % 7 + 7) % 7);
}

}  // namespace

extern "C" {

const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

void kova_hal_rtc_init_early(void) {
    board::detail::BackupDomain& d = board::detail::backup_domain();
    if (!d.lse_running) {
        board::detail::backup_domain_reset();
        d.lse_running = true;
        board::detail::backup_domain_changed();
    }
}

void kova_hal_rtc_deinit_early(void) {}

void kova_hal_rtc_init(void) {
    // Prescalers 127 and 255 give 1 Hz from the crystal: the model counts whole seconds.
    board::detail::BackupDomain& d = board::detail::backup_domain();
    // The marker shares the backup registers with the clock, so the default date is loaded just
    // once and a date set earlier survives a restart.
    if (d.registers[board::kRtcMarkerRegister] != KOVA_HAL_RTC_MARKER) {
        d.registers[board::kRtcMarkerRegister] = KOVA_HAL_RTC_MARKER;
        set_clock(kDefaultDateTime);
        board::detail::backup_domain_changed();
    }
    KOVA_LOG_I("KovaHalRtc", "Init OK");
}

void kova_hal_rtc_get_datetime(DateTime* datetime) {
    kova_check(!kern_in_isr());
    kova_check(datetime);
    to_datetime(clock_seconds(), board::detail::backup_domain().rtc_weekday_shift, datetime);
}

void kova_hal_rtc_set_datetime(DateTime* datetime) {
    kova_check(datetime);
    set_clock(*datetime);
    board::detail::backup_domain_changed();
}

uint32_t kova_hal_rtc_get_timestamp(void) {
    DateTime datetime;
    kova_hal_rtc_get_datetime(&datetime);
    return datetime_datetime_to_timestamp(&datetime);
}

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
    // Years before 1970 add no days, so the result counts from 1970 at the earliest.
    for (uint16_t year = 1970; year < datetime->year; year++) days += datetime_is_leap_year(year) ? 366 : 365;
    const bool leap = datetime_is_leap_year(datetime->year);
    for (uint8_t month = 1; month < datetime->month; month++)
        days += datetime_get_days_per_month(leap, month);
    // Days count from 1 in the calendar but from 0 in the sum.
    days += datetime->day - 1u;
    return days * kSecondsPerDay + datetime->hour * 3600u + datetime->minute * 60u + datetime->second;
}

}  // extern "C"
