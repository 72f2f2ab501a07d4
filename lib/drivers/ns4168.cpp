// NS4168 audio amplifier: kept off.
#include "ns4168.h"

#include <core/check.h>

#include <cstdlib>

struct NS4168 {
    const GpioPin* enable_pin;
};

extern "C" {

// Keeps the pointer, not a copy, so the pin description must outlive the amplifier.
NS4168* ns4168_alloc(const GpioPin* enable_pin) {
    kova_check(enable_pin);
    NS4168* amplifier = static_cast<NS4168*>(malloc(sizeof(NS4168)));
    amplifier->enable_pin = enable_pin;
    return amplifier;
}

void ns4168_init(NS4168* amplifier) {
    kova_check(amplifier);
    // The level is set before the pin becomes an output, so it starts out low.
    kova_hal_gpio_write(amplifier->enable_pin, false);
    kova_hal_gpio_init_simple(amplifier->enable_pin, GpioModeOutputPushPull);
}

}  // extern "C"
