// Real-time clock over virtual time.
#include <hal/rtc.h>

#include <core/check.h>
#include <core/log.h>
#include <kernel/kernel.h>

#include "../common/calendar_i.h"
#include "board_state.h"

namespace {

// Keeps the date and time as an offset between calendar microseconds and virtual time, so nothing
// has to tick. The offset, the weekday shift and the marker sit in the backup domain; setting the
// clock rewrites the offset, and reading adds the current virtual time to it.
// kova_hal_rtc_init_early has to run before kova_hal_rtc_init, since it may reset the domain that
// holds the marker.
constexpr int64_t kUsPerSecond = 1000000;
constexpr DateTime kDefaultDateTime = {
    .hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2025, .weekday = 3};

// Seconds of the clock's calendar (two-digit years: 2000 to 2099).
uint32_t clock_seconds() {
    const board::detail::BackupDomain& d = board::detail::backup_domain();
    const int64_t us = d.rtc_base_us + int64_t(board::detail::now_us());
    // A negative sum would wrap to a huge unsigned value, so it reads as second 0.
    return us <= 0 ? 0 : uint32_t(us / kUsPerSecond);
}

void set_clock(const DateTime& datetime) {
    const uint32_t timestamp = hal_calendar::clock_timestamp(datetime);
    board::detail::BackupDomain& d = board::detail::backup_domain();
    // Setting 1000 s at virtual time 3 s stores 997000000, and a read at 5 s then gives 1002 s.
    d.rtc_base_us = int64_t(timestamp) * kUsPerSecond - int64_t(board::detail::now_us());
    d.rtc_weekday_shift = uint8_t(hal_calendar::weekday_shift(datetime, timestamp));
}

}  // namespace

extern "C" {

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
    // A marker already in place means the clock was set earlier, so its time is kept.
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
    hal_calendar::from_timestamp(clock_seconds(), board::detail::backup_domain().rtc_weekday_shift, datetime);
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

}  // extern "C"
