#pragma once
// Transfers of the general-purpose DMA channels (allocated through hal/dma.h).
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Peripheral request lines.
#define KOVA_HAL_GPDMA_REQUEST_SPI2_TX 9
#define KOVA_HAL_GPDMA_REQUEST_OCTOSPI1 40
// Trigger selection of the scan timer's line start.
#define KOVA_HAL_GPDMA_TRIGGER_TIM5_UPDATE 46
#define KOVA_HAL_GPDMA_NO_TRIGGER (-1)

typedef enum {
    KovaHalGpdmaPriorityLow = 0,
    KovaHalGpdmaPriorityMedium = 1,
    KovaHalGpdmaPriorityHigh = 2,
    KovaHalGpdmaPriorityVeryHigh = 3,
} KovaHalGpdmaPriority;

typedef struct {
    uint32_t request;        // peripheral request line
    bool block_request;      // one request moves the whole block (otherwise one burst per request)
    bool source_increment;   // memory to peripheral, the source advancing
    uint8_t source_burst;    // beats per burst
    uint8_t destination_burst;
    KovaHalGpdmaPriority priority;
    int32_t trigger;         // trigger selection (one burst per rising edge), or KOVA_HAL_GPDMA_NO_TRIGGER
    bool circular;           // a one-node linked list pointing at itself: the block repeats
    const void* source;
    volatile void* destination;  // a peripheral's data register
    uint32_t length;             // bytes of the block
} KovaHalGpdmaTransfer;

// Stops the channel and clears its flags; settings and interrupt enables stay.
void kova_hal_gpdma_channel_reset(uint32_t channel);
// Clears the channel's settings and interrupt enables (before it is freed).
void kova_hal_gpdma_channel_deinit(uint32_t channel);
void kova_hal_gpdma_channel_configure(uint32_t channel, const KovaHalGpdmaTransfer* transfer);
void kova_hal_gpdma_channel_enable(uint32_t channel);
// False once a block without repetition has completed (or when never enabled).
bool kova_hal_gpdma_channel_is_enabled(uint32_t channel);
bool kova_hal_gpdma_channel_is_tc(uint32_t channel);
void kova_hal_gpdma_channel_clear_tc(uint32_t channel);
void kova_hal_gpdma_channel_set_tc_interrupt(uint32_t channel, bool enable);
bool kova_hal_gpdma_channel_is_tc_interrupt(uint32_t channel);

#ifdef __cplusplus
}
#endif
