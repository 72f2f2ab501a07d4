/*
 * Declares the registration of interrupt handlers under the firmware's own identifiers instead of
 * the processor's vector numbers. A driver picks an identifier, a handler and a context pointer,
 * and optionally a priority; the context comes back as the handler's only argument.
 */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalInterruptIdSdMmc1 = 0,
    /* Channel n of this controller has identifier 1 + n, for example channel 11 has 12. Keep the
       sixteen entries consecutive so that a channel number can be turned into an identifier by
       addition. */
    KovaHalInterruptIdGPDMA1Channel0 = 1,
    KovaHalInterruptIdGPDMA1Channel1,
    KovaHalInterruptIdGPDMA1Channel2,
    KovaHalInterruptIdGPDMA1Channel3,
    KovaHalInterruptIdGPDMA1Channel4,
    KovaHalInterruptIdGPDMA1Channel5,
    KovaHalInterruptIdGPDMA1Channel6,
    KovaHalInterruptIdGPDMA1Channel7,
    KovaHalInterruptIdGPDMA1Channel8 = 9,
    KovaHalInterruptIdGPDMA1Channel9,
    KovaHalInterruptIdGPDMA1Channel10,
    KovaHalInterruptIdGPDMA1Channel11,
    KovaHalInterruptIdGPDMA1Channel12,
    KovaHalInterruptIdGPDMA1Channel13,
    KovaHalInterruptIdGPDMA1Channel14,
    KovaHalInterruptIdGPDMA1Channel15,
    KovaHalInterruptIdLPDMA1Channel0 = 17,
    KovaHalInterruptIdLPDMA1Channel1,
    KovaHalInterruptIdLPDMA1Channel2,
    KovaHalInterruptIdLPDMA1Channel3,
    KovaHalInterruptIdDMA2D = 21,
    KovaHalInterruptIdGPU2D = 22,
    KovaHalInterruptIdGPU2DError = 23,
    KovaHalInterruptIdUsart1 = 24,
    KovaHalInterruptIdUsart2 = 25,
    KovaHalInterruptIdUsart3 = 26,
    KovaHalInterruptIdUsart6 = 27,
    KovaHalInterruptIdUart4 = 28,
    KovaHalInterruptIdUart5 = 29,
    KovaHalInterruptIdRcc = 30,
    KovaHalInterruptIdLPUART1 = 31,
    KovaHalInterruptIdLPTIM1 = 32,
    KovaHalInterruptIdLPTIM2 = 33,
    KovaHalInterruptIdLPTIM3 = 34,
    KovaHalInterruptIdLPTIM4 = 35,
    KovaHalInterruptIdUCPD1 = 36,
    KovaHalInterruptIdUSBHS = 37,
    KovaHalInterruptIdTIM5 = 38,
    /* One above the last identifier, so it equals their count, 39, and is not itself a valid
       source. A new source needs it raised. */
    KovaHalInterruptIdMax = 39,
} KovaHalInterruptId;

/* Relative levels around Normal = 0, where a larger number is more urgent. The Cortex-M interrupt
   controller counts the other way, lower being more urgent, so these values cannot be written to
   it directly. */
typedef enum {
    KovaHalInterruptPriorityLowest = -3,
    KovaHalInterruptPriorityLower = -2,
    KovaHalInterruptPriorityLow = -1,
    KovaHalInterruptPriorityNormal = 0,
    KovaHalInterruptPriorityHigh = 1,
    KovaHalInterruptPriorityHigher = 2,
    KovaHalInterruptPriorityHighest = 3,
    KovaHalInterruptPriorityKamiSama = 6,
} KovaHalInterruptPriority;

typedef void (*KovaHalInterruptISR)(void* context);

void kova_hal_interrupt_init(void);
void kova_hal_interrupt_set_isr_ex(KovaHalInterruptId index, KovaHalInterruptPriority priority,
                                   KovaHalInterruptISR isr, void* context);
void kova_hal_interrupt_set_isr(KovaHalInterruptId index, KovaHalInterruptISR isr, void* context);
/* Takes a processor exception number, not a KovaHalInterruptId; on Cortex-M the external
   interrupts start at exception 16. */
const char* kova_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
