#pragma once
// Two-phase hardware start-up and the early tear-down before a jump to another image.

#ifdef __cplusplus
extern "C" {
#endif

// Before the kernel starts: cortex, clock, bus, DMA, resources, OS, SPI configuration, I2C, RTC, NVM.
void kova_hal_init_early(void);
// From the init thread: MPU, clock, NVM, SD/MMC host, random, serial control, RTC, interrupts, flash,
// SPI configuration, I2C, USB, SAI.
void kova_hal_init(void);
// Undoes the early start-up: RTC, I2C, resources, DMA, bus, clock.
void kova_hal_deinit_early(void);

#ifdef __cplusplus
}
#endif
