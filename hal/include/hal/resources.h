#pragma once
// GPIO port clocks, the interrupt lines shared by the drivers, and the board's pins.
#include <hal/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

void kova_hal_resources_init_early(void);
void kova_hal_resources_deinit_early(void);

// Pins of the board.
extern const GpioPin gpio_i2c1_scl;         // charger bus clock (alternate function 4, open drain)
extern const GpioPin gpio_i2c1_sda;         // charger bus data
extern const GpioPin gpio_charger_int;      // charger INT, low active, pulled up on the board
extern const GpioPin gpio_spi1_sck;         // back display clock (alternate function 5)
extern const GpioPin gpio_spi1_mosi;        // back display data
extern const GpioPin gpio_spi1_cs;          // back display chip select
extern const GpioPin gpio_display_dc;       // back display data/command
extern const GpioPin gpio_display_reset;    // back display reset, low active
extern const GpioPin gpio_display_frame;    // back display frame-ready edge
extern const GpioPin gpio_usb_cc1;          // USB-C CC1 (UCPD1)
extern const GpioPin gpio_usb_cc2;          // USB-C CC2 (UCPD1)
extern const GpioPin gpio_audio_amp_enable; // NS4168 amplifier enable

#ifdef __cplusplus
}
#endif
