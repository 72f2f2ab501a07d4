// System reset, the wireless module's reset sequence, sleep permission.
#include <hal/cortex.h>
#include <hal/power.h>

#include <core/thread.h>

#include "board_state.h"

namespace {

constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootloaderEntryMs = 150;

uint8_t insomnia = 0;

void drive(board::WirelessPin pin, board::PinState state) {
    sim::HostScope host;
    if (board::wireless_pin_observer) board::wireless_pin_observer(pin, state);
}

}  // namespace

namespace board {
WirelessPinObserver wireless_pin_observer;
}

extern "C" void kova_hal_power_reset(void) {
    kova_hal_cortex_system_reset();
}

extern "C" void kova_hal_power_reset_917(bool to_dfu) {
    using board::PinState;
    using board::WirelessPin;
    // Both lines high first, then push-pull outputs: the module sees no edge when they turn on.
    drive(WirelessPin::Reset, PinState::High);
    drive(WirelessPin::Swo, PinState::High);
    if (to_dfu) drive(WirelessPin::Swo, PinState::Low);
    drive(WirelessPin::Reset, PinState::Low);
    kova_delay_ms(kResetPulseMs);
    drive(WirelessPin::Reset, PinState::High);
    if (to_dfu) kova_delay_ms(kBootloaderEntryMs);
    drive(WirelessPin::Reset, PinState::Released);
    drive(WirelessPin::Swo, PinState::Released);
}

extern "C" bool kova_hal_power_sleep_available(void) {
    return insomnia == 0;
}
