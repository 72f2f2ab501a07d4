#pragma once
// Serial ports handed out one owner at a time; the debug log keeps its port while it is free.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalSerialIdUsart1 = 0,
    KovaHalSerialIdUsart2 = 1,
    KovaHalSerialIdUsart3 = 2,
    KovaHalSerialIdUart4 = 3,
    KovaHalSerialIdUart5 = 4,
    KovaHalSerialIdUsart6 = 5,
    KovaHalSerialIdMax = 6,  // also: no port
} KovaHalSerialId;

// Puts the log on port `id` at `baud_rate` (9600 to 4000000); KovaHalSerialIdMax detaches it.
void kova_hal_serial_control_set_logging_config(KovaHalSerialId id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
