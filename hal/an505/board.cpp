// Hardware start-up in its two phases, and the board's small parts: peripheral clocks, pins, the
// debug port, the tick source, the audio interface, the wireless module's reset lines, random
// numbers.
#include <hal/audio.h>
#include <hal/bus.h>
#include <hal/cortex.h>
#include <hal/debug.h>
#include <hal/dma.h>
#include <hal/flash.h>
#include <hal/i2c.h>
#include <hal/init.h>
#include <hal/interrupt.h>
#include <hal/nvm.h>
#include <hal/os.h>
#include <hal/power.h>
#include <hal/random.h>
#include <hal/resources.h>
#include <hal/rtc.h>
#include <hal/sd.h>
#include <hal/serial_control.h>
#include <hal/spi.h>

#include <core/check.h>
#include <core/log.h>
#include <core/sync.h>
#include <core/thread.h>

#include "an505.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

void kova_hal_init_early(void) {
    kova_hal_cortex_init_early();
    kova_hal_bus_init_early();
    kova_hal_dma_init_early();
    kova_hal_resources_init_early();
    kova_hal_os_init();
    kova_hal_spi_config_init_early();
    kova_hal_i2c_init_early();
    kova_hal_rtc_init_early();
    kova_hal_nvm_init_early();
}

void kova_hal_init(void) {
    kova_hal_nvm_init();
    kova_hal_sdmmc_init(false);
    kova_hal_random_init();
    kova_hal_serial_control_init();
    kova_hal_rtc_init();
    kova_hal_interrupt_init();
    kova_hal_flash_init();
    kova_hal_spi_config_init();
    kova_hal_i2c_init();
    kova_hal_audio_init();
    an505_board_timer_start();
}

void kova_hal_deinit_early(void) {
    kova_hal_rtc_deinit_early();
    kova_hal_i2c_deinit_early();
    kova_hal_resources_deinit_early();
    kova_hal_dma_deinit_early();
    kova_hal_bus_deinit_early();
}

// Peripheral clocks: a flag per bus, nothing behind it on this board.
namespace {
bool bus_enabled[KovaHalBusMax];

void record_bus(front_record::Call call, KovaHalBus bus) {
    if (!front_record::is_front_bus(bus)) return;
    An505FrontValues v;
    v(bus);
    an505_screens_front(call, v);
}
}  // namespace

void kova_hal_bus_enable(KovaHalBus bus) {
    kova_check(bus < KovaHalBusMax);
    bus_enabled[bus] = true;
    record_bus(front_record::BusEnable, bus);
}

void kova_hal_bus_disable(KovaHalBus bus) {
    kova_check(bus < KovaHalBusMax);
    bus_enabled[bus] = false;
    record_bus(front_record::BusDisable, bus);
}

void kova_hal_bus_reset(KovaHalBus bus) {
    kova_check(bus < KovaHalBusMax);
    record_bus(front_record::BusReset, bus);
}

bool kova_hal_bus_is_enabled(KovaHalBus bus) {
    kova_check(bus < KovaHalBusMax);
    return bus_enabled[bus];
}

void kova_hal_bus_init_early(void) {}

void kova_hal_bus_deinit_early(void) {}

// The debug port's low-power access; no debugger watches QEMU.
namespace {
bool low_power_debug = false;
}

void kova_hal_debug_enable(void) {
    low_power_debug = true;
}

void kova_hal_debug_disable(void) {
    low_power_debug = false;
}

bool kova_hal_debug_is_debugger_connected(void) {
    return false;
}

// The kernel port runs SysTick itself.
void kova_hal_os_init(void) {
    KOVA_LOG_I("KovaHalOs", "Init OK");
}

void kova_hal_os_tick(void) {}

void kova_hal_audio_init(void) {}

// The wireless module's reset and SWO lines, as text lines for its model (released reads high:
// the module has pull-ups).
namespace {
constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootloaderEntryMs = 150;

void drive(const char* line) {
    an505_wireless_line(line, strlen(line));
}
}  // namespace

void kova_hal_power_reset(void) {
    an505_stats_write();
    kova_hal_cortex_system_reset();
}

void kova_hal_power_reset_917(bool to_dfu) {
    drive("reset high\n");
    drive("swo high\n");
    if (to_dfu) drive("swo low\n");
    drive("reset low\n");
    kova_delay_ms(kResetPulseMs);
    drive("reset high\n");
    if (to_dfu) kova_delay_ms(kBootloaderEntryMs);
    drive("swo high\n");
}

bool kova_hal_power_sleep_available(void) {
    return true;
}

// The device's generator stands in as a fixed-seed splitmix64 (QEMU has no TRNG on this board).
namespace {
KovaMutex* rng_mutex = nullptr;
uint64_t rng_state = 0;
}  // namespace

void kova_hal_random_init(void) {
    rng_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    srand(kova_hal_random_get());
}

uint32_t kova_hal_random_get(void) {
    kova_check(rng_mutex);
    kova_check(kova_mutex_acquire(rng_mutex, KovaWaitForever) == KovaStatusOk);
    uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const uint32_t word = uint32_t((z ^ (z >> 31)) >> 32);
    kova_check(kova_mutex_release(rng_mutex) == KovaStatusOk);
    return word;
}

}  // extern "C"
