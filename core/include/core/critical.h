/*
 * Masks interrupts for a short stretch of code and then restores them.
 */
#pragma once
// Critical sections: the only way core code masks interrupts.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __KovaCriticalInfo;

__KovaCriticalInfo __kova_critical_enter(void);
void __kova_critical_exit(__KovaCriticalInfo info);

// Declares a local that the exit macro reads, so both belong in one scope.
#define KOVA_CRITICAL_ENTER() __KovaCriticalInfo __kova_critical_info = __kova_critical_enter()
#define KOVA_CRITICAL_EXIT() __kova_critical_exit(__kova_critical_info)

#ifdef __cplusplus
}
#endif
