#pragma once
// Serial ports handed out one owner at a time; the debug log keeps its port while it is free.
#include <hal/serial.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates the service and its thread "SerialControlDriver"; once per run (hardware start-up).
void kova_hal_serial_control_init(void);

// The port's handle marked in use, or null when it is in use already. The log leaves the port first.
KovaHalSerialHandle* kova_hal_serial_control_acquire(KovaHalSerialId id);
// Deinitialises the port and frees it; the log returns to it if it is the log port.
void kova_hal_serial_control_release(KovaHalSerialHandle* handle);
bool kova_hal_serial_control_is_busy(KovaHalSerialId id);

// Puts the log on port `id` at `baud_rate` (9600 to 4000000); KovaHalSerialIdMax detaches it.
// Nothing happens before the service exists.
void kova_hal_serial_control_set_logging_config(KovaHalSerialId id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
