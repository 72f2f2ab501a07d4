// OCTOSPI1 of the board model: indirect writes on two lines, one byte every four clock cycles at
// the kernel clock over the prescaler, handed to the LED chain device as they go out.
#include "led_hw_state.h"

#include <hal/bus.h>

#include <core/check.h>

namespace board::detail::led {

Octospi octospi;
LedChainDevice* device = nullptr;

namespace {

void run_start() {
    octospi = {};
}
const bool registered = (sim::add_run_start_hook(run_start), true);

uint64_t cycle_ns() {
    const uint64_t hz = kOctospiKernelClockHz / (uint64_t(octospi.config.clock_prescaler) + 1);
    return 1000000000ull / hz;
}

}  // namespace

uint64_t octospi_send(const uint8_t* data, size_t size) {
    (void)registered;
    const uint64_t start = std::max(now_ns(), octospi.busy_until_ns);
    const uint64_t cycles_per_byte = 8 / (octospi.config.data_lines ? octospi.config.data_lines : 2);
    octospi.busy_until_ns = start + size * cycles_per_byte * cycle_ns();
    if (device) {
        sim::HostScope host;
        device->octospi_bytes(data, size, start, cycle_ns());
    }
    return octospi.busy_until_ns;
}

}  // namespace board::detail::led

using namespace board::detail::led;

extern "C" {

void kova_hal_octospi_configure(const KovaHalOctospiConfig* config) {
    kova_check(config);
    kova_check(kova_hal_bus_is_enabled(KovaHalBusOCTOSPI1));
    kova_check(config->data_lines == 2);  // the LED chain's SDI and LE
    octospi.config = *config;
    octospi.configured = true;
}

void kova_hal_octospi_io_manager_enable(void) {
    octospi.io_manager = true;
}

void kova_hal_octospi_disable(void) {
    octospi.configured = false;
    octospi.io_manager = false;
}

volatile void* kova_hal_octospi_data_register(void) {
    return &octospi.data_register;
}

void kova_hal_octospi_write_data(uint8_t byte) {
    kova_check(octospi.configured && octospi.io_manager);
    octospi.data_register = byte;
    octospi_send(&byte, 1);
}

}  // extern "C"

namespace board {

LedChainDevice::~LedChainDevice() = default;

void attach_led_chain(LedChainDevice* chain) {
    device = chain;
}

}  // namespace board
