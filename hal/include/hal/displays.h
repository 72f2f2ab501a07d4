#pragma once
// Pins of the two displays and the front display's power-enable line.
#include <hal/gpio.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Back display (SSD1320): panel supply enable, high = on.
extern const GpioPin gpio_display_supply;

// Front display: power-enable line, open drain with pull-up; low = off.
extern const GpioPin gpio_front_display_power;
// LED driver chips: SDI = OCTOSPI line 0, LE = line 1, DCLK = OCTOSPI clock (alternate function 10).
extern const GpioPin gpio_led_sdi;
extern const GpioPin gpio_led_le;
extern const GpioPin gpio_led_dclk;
// GCLK = TIM8 channel 4 complementary (alternate function 3).
extern const GpioPin gpio_led_gclk;
// Column shift register: clock = SPI2 SCK (5), data = SPI2 MOSI (3), latch = TIM5 channel 2 (2).
extern const GpioPin gpio_row_sck;
extern const GpioPin gpio_row_mosi;
extern const GpioPin gpio_row_latch;

// Power-enable line: interrupt on both edges, pull-up, then open-drain output.
void kova_hal_display_power_pin_init(void);
bool kova_hal_display_power_pin_read(void);
void kova_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void kova_hal_display_power_pin_interrupt_enable(void);
void kova_hal_display_power_pin_interrupt_disable(void);
// Releases the line (power on).
void kova_hal_display_power_enable(void);
// Drives the line low (power off).
void kova_hal_display_power_disable(void);

#ifdef __cplusplus
}
#endif
