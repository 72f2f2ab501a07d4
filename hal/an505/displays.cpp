// The displays' pins and the front display's power-enable line, and the frames the back panel's
// bytes carry, recorded for the host (`--screens FILE`): each SPI1 transfer to the back display is
// appended to the file as a record the host's panel-frames tool replays through the panel model.
#include <hal/displays.h>
#include <hal/resources.h>

#include "an505.h"

extern "C" {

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
    kova_hal_gpio_write(&gpio_front_display_power, true);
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

namespace {
// -2: not opened yet; -1: no file (no option, or it could not be made).
int frames_file = -2;
uint32_t frames_end = 0;
}  // namespace

void an505_screens_back(const uint8_t* data, size_t size) {
    if (frames_file == -2) {
        const char* path = an505_option("--screens");
        frames_file = path ? an505_host_open(path, true) : -1;
    }
    if (frames_file < 0) return;
    const uint32_t length = uint32_t(size);
    const uint8_t header[8] = {
        kAn505ScreensBack,
        uint8_t((kova_hal_gpio_read(&gpio_display_dc) ? 1u : 0u) |
                (kova_hal_gpio_read(&gpio_display_supply) ? 2u : 0u)),
        0,
        0,
        uint8_t(length),
        uint8_t(length >> 8),
        uint8_t(length >> 16),
        uint8_t(length >> 24),
    };
    // A failed write ends the recording, so the file holds whole records only.
    if (!an505_host_write_at(frames_file, frames_end, header, sizeof(header)) ||
        !an505_host_write_at(frames_file, frames_end + sizeof(header), data, size)) {
        an505_host_close(frames_file);
        frames_file = -1;
        return;
    }
    frames_end += uint32_t(sizeof(header) + size);
}
