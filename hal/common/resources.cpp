// The board's pins (the device's pin assignment, the same on every board) and the GPIO port
// clocks and shared interrupt lines, which no board here has to set up.
#include <hal/resources.h>

extern "C" {

const GpioPin gpio_i2c1_scl = {GPIOB, 1u << 6};
const GpioPin gpio_i2c1_sda = {GPIOB, 1u << 7};
const GpioPin gpio_charger_int = {GPIOD, 1u << 13};
const GpioPin gpio_spi1_sck = {GPIOA, 1u << 5};
const GpioPin gpio_spi1_mosi = {GPIOA, 1u << 7};
const GpioPin gpio_spi1_cs = {GPIOA, 1u << 4};
const GpioPin gpio_display_dc = {GPIOB, 1u << 0};
const GpioPin gpio_display_reset = {GPIOB, 1u << 1};
const GpioPin gpio_display_frame = {GPIOB, 1u << 2};
const GpioPin gpio_usb_cc1 = {GPIOA, 1u << 15};
const GpioPin gpio_usb_cc2 = {GPIOB, 1u << 15};
const GpioPin gpio_audio_amp_enable = {GPIOC, 1u << 7};

void kova_hal_resources_init_early(void) {}

void kova_hal_resources_deinit_early(void) {}

}  // extern "C"
