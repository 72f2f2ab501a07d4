// Pins and the 16 external-interrupt lines. QEMU's board has none of the device's pins: each pin
// keeps the level written to it (or its pull), and the only edge that arrives is the back panel's
// frame-ready edge, every 10 ms from the board timer, as the panel gives it while it scans.
#include <hal/gpio.h>
#include <hal/resources.h>

#include <core/check.h>
#include <core/critical.h>

#include "an505.h"

// Keeps pin levels in memory, one bit per pin in its port, and calls the callbacks of 16 interrupt
// lines shared by pin number across the ports. Init picks the port and edge a line follows, adding
// a callback unmasks it, and an505_gpio_edge delivers an edge if line, mode and mask allow. A
// plain write changes the level and calls nobody; an505_gpio_drive and the board tick are what
// produce edges. Calls on the front display's pins are also recorded while records are kept.
struct KovaHalGpioPort {
    uint16_t levels;
};

extern "C" {
KovaHalGpioPort kova_hal_gpio_port_a, kova_hal_gpio_port_b, kova_hal_gpio_port_c, kova_hal_gpio_port_d,
    kova_hal_gpio_port_e, kova_hal_gpio_port_f, kova_hal_gpio_port_g, kova_hal_gpio_port_h,
    kova_hal_gpio_port_i, kova_hal_gpio_port_j;
}

namespace {

constexpr uint32_t kFramePeriodMs = 10;

struct Line {
    const KovaHalGpioPort* port;  // the pin the line follows (the last one set up with an interrupt mode)
    GpioMode mode;
    GpioInterrupt entry;
    bool unmasked;
};
Line lines[16];

// `pin` is a mask with exactly one bit, and the result is its position. 0x0020 & 0x001F is 0, so
// 0x0020 passes and gives 5; 0x0030 & 0x002F leaves 0x0020 and stops the run. Zero is refused
// first because counting its trailing zeros is undefined.
unsigned number_of(const GpioPin* gpio) {
    kova_check(gpio && gpio->port);
    kova_check(gpio->pin != 0 && (gpio->pin & (gpio->pin - 1)) == 0);
    return unsigned(__builtin_ctz(gpio->pin));
}

bool rises(GpioMode mode) {
    return mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall;
}

// The pin's number in the front display's records while they are kept (`--screens`), else -1.
int recorded_front_pin(const GpioPin* gpio) {
    return an505_screens_on() ? front_record::pin_number(gpio) : -1;
}

bool falls(GpioMode mode) {
    return mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall;
}

}  // namespace

extern "C" {

void kova_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    const unsigned number = number_of(gpio);
    const int front = recorded_front_pin(gpio);
    if (front >= 0) {
        An505FrontValues v;
        v(front), v(mode), v(pull), v(speed), v(alt_fn);
        an505_screens_front(front_record::PinInit, v);
    }
    kova_check(mode <= GpioModeEventRiseFall && pull <= GpioPullDown);
    // The range tests here and below depend on the order of the mode enumerators.
    const bool input =
        mode == GpioModeInput || (mode >= GpioModeInterruptRise && mode <= GpioModeInterruptRiseFall);
    // With nothing driving the pin, an input reads as its pull; without a pull it keeps the level
    // it had.
    if (input && pull == GpioPullUp) gpio->port->levels |= gpio->pin;
    if (input && pull == GpioPullDown) gpio->port->levels &= uint16_t(~gpio->pin);
    KOVA_CRITICAL_ENTER();
    if (mode >= GpioModeInterruptRise && mode <= GpioModeInterruptRiseFall) {
        lines[number].port = gpio->port;
        lines[number].mode = mode;
    } else if (lines[number].port == gpio->port) {
        lines[number].mode = mode;
    }
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    kova_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void kova_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    kova_hal_gpio_init_ex(gpio, mode, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
}

void kova_hal_gpio_write(const GpioPin* gpio, bool state) {
    (void)number_of(gpio);
    const int front = recorded_front_pin(gpio);
    if (front >= 0) {
        An505FrontValues v;
        v(front), v(state);
        an505_screens_front(front_record::PinWrite, v);
    }
    // Sixteen pins share one word, so an interrupted read-modify-write could lose another pin's
    // change.
    KOVA_CRITICAL_ENTER();
    if (state) {
        gpio->port->levels |= gpio->pin;
    } else {
        gpio->port->levels &= uint16_t(~gpio->pin);
    }
    KOVA_CRITICAL_EXIT();
}

bool kova_hal_gpio_read(const GpioPin* gpio) {
    (void)number_of(gpio);
    return (gpio->port->levels & gpio->pin) != 0;
}

void kova_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    kova_check(cb);
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    Line& line = lines[number];
    // One callback per line number, whatever the port: a second one stops the run until the first
    // is removed.
    kova_check(line.entry.callback == nullptr);
    line.entry = {cb, ctx};
    line.unmasked = true;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    lines[number].unmasked = true;
    KOVA_CRITICAL_EXIT();
}

// The callback stays registered. Edges that arrive while the line is masked are dropped, not
// delivered on enabling.
void kova_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    lines[number].unmasked = false;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    lines[number].unmasked = false;
    lines[number].entry = {};
    KOVA_CRITICAL_EXIT();
}

}  // extern "C"

// Interrupt context (the board timer's line).
void an505_gpio_edge(uint16_t pin, bool rising) {
    // Takes the pin's number, not its mask.
    if (pin >= 16) return;
    // Works on a copy, so the callback may remove or replace its own registration while it runs.
    const Line line = lines[pin];
    if (!line.unmasked || !line.entry.callback) return;
    if (rising ? rises(line.mode) : falls(line.mode)) line.entry.callback(line.entry.context);
}

// Sets a pin as an outside signal would. The callback runs inside this call, after the write, so
// it reads the new level. Driving the level the pin already has makes no edge, and neither does a
// pin whose line follows another port.
void an505_gpio_drive(const GpioPin* gpio, bool level) {
    const bool before = kova_hal_gpio_read(gpio);
    kova_hal_gpio_write(gpio, level);
    const Line line = lines[number_of(gpio)];
    if (before != level && line.port == gpio->port) an505_gpio_edge(uint16_t(number_of(gpio)), level);
}

void an505_gpio_board_tick(uint32_t ms) {
    if (ms % kFramePeriodMs != 0) return;
    const unsigned frame = unsigned(__builtin_ctz(gpio_display_frame.pin));
    // Delivers a rising edge without touching the stored level, so a line set up for falling edges
    // alone hears nothing.
    if (lines[frame].port == gpio_display_frame.port) an505_gpio_edge(uint16_t(frame), true);
}
