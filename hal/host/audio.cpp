// Audio hardware start-up. The serial audio interface has no model; the NS4168 amplifier is kept off.
#include <hal/audio.h>
#include <hal/resources.h>

#include <drivers/ns4168.h>

extern "C" void kova_hal_audio_init(void) {
    ns4168_init(ns4168_alloc(&gpio_audio_amp_enable));
}
