#pragma once
// System reset, reset of the wireless module, sleep permission.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void kova_hal_power_reset(void);
// Restarts the wireless module through its reset and SWO lines; with `to_dfu` into its bootloader.
void kova_hal_power_reset_917(bool to_dfu);
// True while no insomnia is held.
bool kova_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
