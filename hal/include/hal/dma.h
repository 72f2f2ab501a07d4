#pragma once
// General-purpose DMA channels.
#include <stdbool.h>
#include <stdint.h>

#include <hal/interrupt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOVA_HAL_GPDMA_CHANNELS 16

// A free channel among 11 down to 0, reset and without interrupt handler; false when none is free.
bool kova_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel);
void kova_hal_dma_free_gpdma_channel(uint32_t gpdma_channel);
// Fatal unless the channel is at most 15 and allocated.
KovaHalInterruptId kova_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel);

// Early start-up: GPDMA1 and LPDMA1 clocks on.
void kova_hal_dma_init_early(void);
void kova_hal_dma_deinit_early(void);

#ifdef __cplusplus
}
#endif
