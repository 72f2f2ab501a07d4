/*
 * Declares timing and control calls for the processor core: microsecond delays, deadlines that can
 * be polled or waited on, a reset and a jump to another boot target.
 */
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;
    uint32_t value;
} KovaHalCortexTimer;

typedef enum {
    KovaHalCortexJumpDFU = 0,
    KovaHalCortexJumpSRAM = 1,
    KovaHalCortexJumpFlash = 2,
} KovaHalCortexJumpType;

void kova_hal_cortex_init_early(void);
uint32_t kova_hal_cortex_instructions_per_microsecond(void);
uint32_t kova_hal_cortex_get_cycle_count(void);
// The timer is a plain value with nothing to free; callers keep it and pass it to the expiry check
// or the wait.
KovaHalCortexTimer kova_hal_cortex_timer_get(uint32_t timeout_us);
bool kova_hal_cortex_timer_is_expired(KovaHalCortexTimer cortex_timer);
void kova_hal_cortex_timer_wait(KovaHalCortexTimer cortex_timer);
void kova_hal_cortex_delay_us(uint32_t microseconds);
// A call does not come back, so the compiler may drop statements placed after it.
[[noreturn]] void kova_hal_cortex_system_reset(void);
void kova_hal_cortex_jump(KovaHalCortexJumpType type);

// Host build: a memory barrier and the current exception number (0 in thread mode).
uint32_t kova_hal_cortex_exception_number(void);

#ifdef __cplusplus
}
#endif
