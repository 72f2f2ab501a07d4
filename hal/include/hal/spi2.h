#pragma once
// SPI2, the front display's column shift register port (transmit-only master).
#include <hal/spi.h>

#ifdef __cplusplus
extern "C" {
#endif

// `preset.baud_prescaler` divides the system clock (SPI2's kernel clock).
void kova_hal_spi2_configure(const KovaHalSpiPreset* preset, bool tx_dma);
// Enables the peripheral and starts the master's transfer engine.
void kova_hal_spi2_start(void);
void kova_hal_spi2_disable(void);
void kova_hal_spi2_write(uint8_t byte);
// The transmit data register (a DMA destination).
volatile void* kova_hal_spi2_tx_register(void);

#ifdef __cplusplus
}
#endif
