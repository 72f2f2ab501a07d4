// Pins of the two displays and the front display's power-enable line.
#include <hal/displays.h>

extern "C" {

// Defines the display pins and wraps the front display's power line, which is both driven and
// watched for edges. The init function sets the pin up, a callback is attached to it, and its
// interrupt is then switched on or off separately from the level.
const GpioPin gpio_display_supply = {GPIOB, 1u << 3};
const GpioPin gpio_front_display_power = {GPIOE, 1u << 4};
const GpioPin gpio_led_sdi = {GPIOE, 1u << 8};
const GpioPin gpio_led_le = {GPIOE, 1u << 9};
const GpioPin gpio_led_dclk = {GPIOE, 1u << 10};
const GpioPin gpio_led_gclk = {GPIOC, 1u << 9};
const GpioPin gpio_row_sck = {GPIOB, 1u << 13};
const GpioPin gpio_row_mosi = {GPIOC, 1u << 3};
const GpioPin gpio_row_latch = {GPIOA, 1u << 1};

void kova_hal_display_power_pin_init(void) {
    kova_hal_gpio_init(&gpio_front_display_power, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    // The level is set high before the pin becomes an output; in the other order the line could be
    // pulled low for a moment.
    kova_hal_gpio_write(&gpio_front_display_power, true);
    // With an open drain, writing true only releases the line to the pull-up, and writing false
    // pulls it low.
    kova_hal_gpio_init(&gpio_front_display_power, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
}

bool kova_hal_display_power_pin_read(void) {
    return kova_hal_gpio_read(&gpio_front_display_power);
}

void kova_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    kova_hal_gpio_add_int_callback(&gpio_front_display_power, callback, context);
}

void kova_hal_display_power_pin_interrupt_enable(void) {
    kova_hal_gpio_enable_int_callback(&gpio_front_display_power);
}

void kova_hal_display_power_pin_interrupt_disable(void) {
    kova_hal_gpio_disable_int_callback(&gpio_front_display_power);
}

void kova_hal_display_power_enable(void) {
    kova_hal_gpio_write(&gpio_front_display_power, true);
}

void kova_hal_display_power_disable(void) {
    kova_hal_gpio_write(&gpio_front_display_power, false);
}

}  // extern "C"
