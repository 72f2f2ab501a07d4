#pragma once
// Real-time clock (1 Hz from the 32.768 kHz crystal) and calendar helpers.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;    // 1-based
    uint8_t month;  // 1 = January
    uint16_t year;  // full year
    uint8_t weekday;
} DateTime;

// The first backup register of the tamper block holds this once the clock has been set.
#define KOVA_HAL_RTC_MARKER 0x10F1u

void kova_hal_rtc_init_early(void);
void kova_hal_rtc_deinit_early(void);
void kova_hal_rtc_init(void);
// Not from an interrupt; `datetime` must not be null.
void kova_hal_rtc_get_datetime(DateTime* datetime);
void kova_hal_rtc_set_datetime(DateTime* datetime);
// Seconds since 1970-01-01 00:00:00 of the current date-time.
uint32_t kova_hal_rtc_get_timestamp(void);

// Rows: common year, leap year.
extern const uint8_t datetime_days_per_month[2][12];

bool datetime_is_leap_year(uint16_t year);
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);
// Seconds since 1970-01-01 00:00:00 UTC; the weekday is ignored and the fields are not validated.
uint32_t datetime_datetime_to_timestamp(DateTime* datetime);

#ifdef __cplusplus
}
#endif
