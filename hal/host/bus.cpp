// Peripheral clocks and resets of the board model: one enable bit and one reset line per identifier.
#include <hal/bus.h>

#include <core/check.h>
#include <core/critical.h>
#include <kernel/sim.h>

#include <hal_host/buses.h>

#include <array>

namespace {

struct Peripheral {
    bool enabled = false;
    uint32_t resets = 0;  // pulses and holds since the run started
};

std::array<Peripheral, KovaHalBusMax> peripherals{};

void run_start() {
    peripherals = {};
}

const bool registered = (sim::add_run_start_hook(run_start), true);

// Identifiers of the four APB register groups (APB1 low and high, APB2, APB3).
bool on_apb(uint32_t id) {
    return id >= 50;
}

}  // namespace

extern "C" {

void kova_hal_bus_enable(KovaHalBus bus) {
    KOVA_CRITICAL_ENTER();
    kova_check(uint32_t(bus) < KovaHalBusMax);
    kova_check(!peripherals[bus].enabled);
    peripherals[bus].enabled = true;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_bus_disable(KovaHalBus bus) {
    KOVA_CRITICAL_ENTER();
    kova_check(uint32_t(bus) < KovaHalBusMax);
    kova_check(peripherals[bus].enabled);
    peripherals[bus].resets++;
    peripherals[bus].enabled = false;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_bus_reset(KovaHalBus bus) {
    KOVA_CRITICAL_ENTER();
    kova_check(uint32_t(bus) < KovaHalBusMax);
    kova_check(peripherals[bus].enabled);
    peripherals[bus].resets++;
    KOVA_CRITICAL_EXIT();
}

bool kova_hal_bus_is_enabled(KovaHalBus bus) {
    return uint32_t(bus) < KovaHalBusMax && peripherals[bus].enabled;
}

void kova_hal_bus_init_early(void) {
    (void)registered;
    KOVA_CRITICAL_ENTER();
    for (uint32_t id = 0; id < KovaHalBusMax; id++) {
        if (on_apb(id)) peripherals[id].enabled = false;
    }
    KOVA_CRITICAL_EXIT();
}

void kova_hal_bus_deinit_early(void) {}

}  // extern "C"

namespace board {

uint32_t bus_reset_count(KovaHalBus bus) {
    return uint32_t(bus) < KovaHalBusMax ? peripherals[bus].resets : 0;
}

}  // namespace board
