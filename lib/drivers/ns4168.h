#pragma once
// NS4168 audio amplifier: only its enable pin, kept low (the amplifier off).
#include <hal/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NS4168 NS4168;

NS4168* ns4168_alloc(const GpioPin* enable_pin);
// Drives the enable pin low and makes it a push-pull output.
void ns4168_init(NS4168* amplifier);

#ifdef __cplusplus
}
#endif
