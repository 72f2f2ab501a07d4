#pragma once
// Host side of the peripheral clocks, pins, I2C1, SPI1 and GPDMA: what device models and tests see
// of them. Host code; the hooks are used inside a run unless noted.
#include <hal/bus.h>
#include <hal/gpio.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace board {

// Resets (pulses and holds) of a peripheral since the run started.
uint32_t bus_reset_count(KovaHalBus bus);

// ---- Pins ----

struct PinConfig {
    GpioMode mode = GpioModeAnalog;  // the reset state of every pin
    GpioPull pull = GpioPullNo;
    GpioSpeed speed = GpioSpeedLow;
    GpioAltFn alt_fn = GpioAltFnUnused;
};
PinConfig pin_config(const GpioPin* pin);

// Level a device model puts on a pin: Released leaves it to the microcontroller's output and the
// pulls (with no pull a released input reads low). Changes that the pin's external-interrupt line
// selects raise the line's interrupt right after the calling event. Kept across runs.
enum class Drive { Released, Low, High };
void drive_pin(const GpioPin* pin, Drive drive);

// The level the pin has now (what the port's input register reads).
bool pin_level(const GpioPin* pin);

// Called in host context at every change of the pin's level, at the change's virtual time.
// One observer per pin (null removes it). Kept across runs.
using PinObserver = std::function<void(bool level)>;
void observe_pin(const GpioPin* pin, PinObserver observer);

// ---- GPDMA ----
struct DmaChannelStatus {
    bool allocated = false;
    uint32_t resets = 0;  // since the run started
};
DmaChannelStatus gpdma_channel_status(uint32_t channel);

}  // namespace board
