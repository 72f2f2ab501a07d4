/*
 * Gives the runtime a shared set of results, timeouts and event flags.
 */
#pragma once
// Result codes, wait and flag conventions shared by the core runtime.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaWaitForever = 0xFFFFFFFFu,
} KovaWait;

// Failures are negative, so a test for below zero catches them.
typedef enum {
    KovaStatusOk = 0,
    KovaStatusError = -1,
    KovaStatusErrorTimeout = -2,
    KovaStatusErrorResource = -3,
    KovaStatusErrorParameter = -4,
    KovaStatusErrorNoMemory = -5,
    KovaStatusErrorISR = -6,
    KovaStatusReserved = 0x7FFFFFFF,
} KovaStatus;

// The error values have bit 31 set, so masking with KovaFlagError finds them: 0xFFFFFFFE &
// 0x80000000 is non-zero.
typedef enum {
    KovaFlagWaitAny = 0x00000000u,
    KovaFlagWaitAll = 0x00000001u,
    KovaFlagNoClear = 0x00000002u,
    KovaFlagError = 0x80000000u,
    KovaFlagErrorUnknown = 0xFFFFFFFFu,
    KovaFlagErrorTimeout = 0xFFFFFFFEu,
    KovaFlagErrorResource = 0xFFFFFFFDu,
    KovaFlagErrorParameter = 0xFFFFFFFCu,
    KovaFlagErrorISR = 0xFFFFFFFAu,
} KovaFlag;

#ifdef __cplusplus
}
#endif
