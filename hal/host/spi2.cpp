// SPI2 of the board model: the front display's column shift register port. Bytes come from the
// scan DMA on TIM5's lines (planned by the row scan, not one event each) or from direct writes.
#include "led_hw_state.h"

#include <hal/bus.h>
#include <hal/spi2.h>

#include <core/check.h>

namespace board::detail::led {

Spi2 spi2;

namespace {
void run_start() {
    spi2 = {};
}
const bool registered = (sim::add_run_start_hook(run_start), true);
}  // namespace

}  // namespace board::detail::led

using namespace board::detail::led;

extern "C" {

void kova_hal_spi2_configure(const KovaHalSpiPreset* preset, bool tx_dma) {
    (void)registered;
    kova_check(preset);
    kova_check(kova_hal_bus_is_enabled(KovaHalBusSPI2));
    kova_check(!spi2.started);  // settings are write-protected while enabled
    spi2.preset = *preset;
    spi2.tx_dma = tx_dma;
    spi2.configured = true;
}

void kova_hal_spi2_start(void) {
    kova_check(spi2.configured && spi2.preset.mode == KovaHalSpiModeMaster);
    spi2.started = true;
    scan_changed();
}

void kova_hal_spi2_disable(void) {
    spi2.started = false;
    spi2.configured = false;
    scan_changed();
}

void kova_hal_spi2_write(uint8_t byte) {
    kova_check(spi2.started);
    spi2.tx_register = byte;
    spi2.last_byte = byte;
}

volatile void* kova_hal_spi2_tx_register(void) {
    return &spi2.tx_register;
}

}  // extern "C"
