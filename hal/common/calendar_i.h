// The RTC's calendar, shared by the boards: two-digit years (2000 to 2099) over seconds since 1970,
// and a weekday kept as a shift from the one the date gives.
#pragma once

#include <hal/rtc.h>

#include <stdint.h>

namespace hal_calendar {

// The calendar of `timestamp`, its weekday moved on by `weekday_shift` days.
void from_timestamp(uint32_t timestamp, uint32_t weekday_shift, DateTime* out);

// Seconds of `datetime` as the clock keeps it (its year taken as 20YY).
uint32_t clock_timestamp(const DateTime& datetime);

// The shift that makes `timestamp`'s weekday the one `datetime` names.
uint32_t weekday_shift(const DateTime& datetime, uint32_t timestamp);

}  // namespace hal_calendar
