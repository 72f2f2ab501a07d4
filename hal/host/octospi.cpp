// OCTOSPI1 of the board model: indirect writes on two lines, one byte every four clock cycles at
// the kernel clock over the prescaler, handed to the LED chain device as they go out. With a trace
// open the lines are drawn as octospi1_dclk, octospi1_sdi (IO0) and octospi1_le (IO1).
#include "led_hw_state.h"

#include <hal/bus.h>
#include <trace/trace.h>

#include <core/check.h>

namespace board::detail::led {

Octospi octospi;
LedChainDevice* device = nullptr;

namespace {

// Trace ids (-2: not declared yet) and the lines' last levels.
struct TraceLines {
    int dclk = -2, sdi = -2, le = -2;
    bool sdi_level = false, le_level = false;
};
TraceLines trace_lines;

void run_start() {
    octospi = {};
    trace_lines = {};
}
const bool registered = (sim::add_run_start_hook(run_start), true);

uint64_t cycle_ns() {
    const uint64_t hz = kOctospiKernelClockHz / (uint64_t(octospi.config.clock_prescaler) + 1);
    return 1000000000ull / hz;
}

// Each clock cycle puts IO1 (LE) and IO0 (SDI) out from the byte's top bit pair down; the chips
// take them on DCLK's rising edge half a cycle later.
void trace_bytes(const uint8_t* data, size_t size, uint64_t start_ns, uint64_t cycle) {
    TraceLines& t = trace_lines;
    if (t.dclk == -2) {
        t.dclk = sim::trace::signal("octospi1_dclk");
        t.sdi = sim::trace::signal("octospi1_sdi");
        t.le = sim::trace::signal("octospi1_le");
    }
    if (t.dclk < 0 && t.sdi < 0 && t.le < 0) return;
    uint64_t at = start_ns;
    for (size_t i = 0; i < size; i++) {
        for (int pair = 3; pair >= 0; pair--) {
            const bool le = (data[i] >> (2 * pair + 1)) & 1;
            const bool sdi = (data[i] >> (2 * pair)) & 1;
            if (le != t.le_level) sim::trace::change_at(t.le, le, at);
            if (sdi != t.sdi_level) sim::trace::change_at(t.sdi, sdi, at);
            t.le_level = le;
            t.sdi_level = sdi;
            sim::trace::change_at(t.dclk, 1, at + cycle / 2);
            sim::trace::change_at(t.dclk, 0, at + cycle);
            at += cycle;
        }
    }
}

}  // namespace

uint64_t octospi_send(const uint8_t* data, size_t size) {
    (void)registered;
    const uint64_t start = std::max(now_ns(), octospi.busy_until_ns);
    const uint64_t cycles_per_byte = 8 / (octospi.config.data_lines ? octospi.config.data_lines : 2);
    octospi.busy_until_ns = start + size * cycles_per_byte * cycle_ns();
    if (sim::trace::enabled()) {
        sim::HostScope host;
        trace_bytes(data, size, start, cycle_ns());
    }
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
