// SPI1 of the board model: acquire/release with the bus and handle events, presets that take
// effect only while the peripheral is disabled, and bytes paced at the bus clock in virtual time
// (the driver polls the FIFO, so the calling task is busy while they go out). SCK, MOSI are drawn
// on spi1_sck / spi1_mosi when a trace is open.
#include <hal/bus.h>
#include <hal/cortex.h>
#include <hal/gpio.h>
#include <hal/resources.h>
#include <hal/spi.h>

#include <core/check.h>
#include <core/sync.h>
#include <kernel/sim.h>
#include <trace/trace.h>

#include <hal_host/spi.h>

// Models the SPI1 transmitter as a small register set that bus and handle events switch on and
// off, plus a blocking send that feeds an attached device. Bus init allocates the mutex that the
// lock event takes. Handle activation loads the preset, starts the peripheral and drives chip
// select low, and a send is accepted only in that started state. The send hands its bytes over
// ahead of time, each with a computed arrival time, then delays the caller for the time on the
// bus. Registers, counters and trace handles are shared file-level state, reset by a run-start
// hook.
struct KovaHalSpiPeripheral {
    bool enabled = false;
    bool started = false;
    KovaHalSpiPreset preset{};
    bool configured = false;
};

namespace {

constexpr uint64_t kKernelClockHz = 20000000;

KovaHalSpiPeripheral spi1_registers;
KovaMutex* bus_1_mutex = nullptr;
board::SpiDevice* device = nullptr;
board::SpiStatus status;
// -2 means the trace signals have not been requested in this run; the send tests for it so that
// they are requested late, once a trace is open.
int trace_sck = -2;
int trace_mosi = -2;

void run_start();
// Registers the hook during static initialisation, before any run can start.
const bool registered = (sim::add_run_start_hook(run_start), true);

// Nanoseconds per bit: a divider of 2 gives 1000000000 * 2 / 20000000 = 100. An unset (zero)
// prescaler counts as 2, which also keeps the result non-zero for the division in spi1_status.
uint64_t bit_ns() {
    const uint16_t divider = spi1_registers.preset.baud_prescaler ? spi1_registers.preset.baud_prescaler : 2;
    return 1000000000ull * divider / kKernelClockHz;
}

void bus_1_event(KovaHalSpiBus* bus, KovaHalSpiBusEvent event) {
    switch (event) {
    case KovaHalSpiBusEventInit:
        bus_1_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
        break;
    case KovaHalSpiBusEventDeinit:
        kova_mutex_free(bus_1_mutex);
        bus_1_mutex = nullptr;
        break;
    case KovaHalSpiBusEventLock:
        // Locking requires a prior bus init, which allocates the mutex.
        kova_check(bus_1_mutex);
        kova_check(kova_mutex_acquire(bus_1_mutex, KovaWaitForever) == KovaStatusOk);
        break;
    case KovaHalSpiBusEventUnlock:
        kova_check(kova_mutex_release(bus_1_mutex) == KovaStatusOk);
        break;
    case KovaHalSpiBusEventActivate:
        kova_hal_bus_enable(KovaHalBusSPI1);
        break;
    case KovaHalSpiBusEventDeactivate:
        // Clearing enabled here lets the next handle activation load its preset.
        bus->spi->enabled = false;
        kova_hal_bus_disable(KovaHalBusSPI1);
        break;
    }
}

void handle_event(KovaHalSpiBusHandle* handle, KovaHalSpiBusHandleEvent event) {
    KovaHalSpiPeripheral& regs = *handle->bus->spi;
    switch (event) {
    case KovaHalSpiBusHandleEventInit:
        kova_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
        // Chip select idles high, so the device stays unselected until the handle is activated.
        kova_hal_gpio_write(handle->cs, true);
        break;
    case KovaHalSpiBusHandleEventDeinit:
        kova_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
        break;
    case KovaHalSpiBusHandleEventActivate:
        kova_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, 5);
        kova_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, 5);
        if (handle->miso) kova_hal_gpio_init_ex(handle->miso, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, 5);
        // The configuration registers are write-protected while the peripheral is enabled.
        if (!regs.enabled && handle->preset) {
            regs.preset = *handle->preset;
            regs.configured = true;
            sim::HostScope host;
            status.presets_applied++;
        }
        // Enabling comes after the preset is loaded, since the check above would otherwise skip
        // it. Chip select falls last, once pins and settings are in place.
        regs.enabled = true;
        if (regs.preset.mode == KovaHalSpiModeMaster) regs.started = true;
        kova_hal_gpio_write(handle->cs, false);
        break;
    case KovaHalSpiBusHandleEventDeactivate:
        // Reverses activation: the device is deselected before the clock and data pins go analog,
        // so it sees no stray edges while selected.
        kova_hal_gpio_write(handle->cs, true);
        regs.started = false;
        regs.enabled = false;
        kova_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
        kova_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
        if (handle->miso) kova_hal_gpio_init_simple(handle->miso, GpioModeAnalog);
        break;
    }
}

// The attached device is deliberately not touched here, so it stays attached across runs.
void run_start() {
    spi1_registers = {};
    kova_hal_spi_bus_1.current_handle = nullptr;
    bus_1_mutex = nullptr;
    status = {};
    trace_sck = trace_mosi = -2;
}

}  // namespace

extern "C" {

const KovaHalSpiPreset kova_hal_spi_preset_back_display = {
    KovaHalSpiModeMaster, KovaHalSpiDirectionTxOnly, 8, 1, 1, 2, KovaHalSpiFirstBitMsb, KovaHalSpiNssSoft,
};

KovaHalSpiBus kova_hal_spi_bus_1 = {&spi1_registers, nullptr, bus_1_event};

KovaHalSpiBusHandle kova_hal_spi_bus_handle_back_display = {
    &kova_hal_spi_bus_1, handle_event, &kova_hal_spi_preset_back_display,
    nullptr,             &gpio_spi1_mosi, &gpio_spi1_sck, &gpio_spi1_cs,
};

void kova_hal_spi_bus_init(KovaHalSpiBus* bus) {
    kova_check(bus);
    (void)registered;
    bus->current_handle = nullptr;
    bus->callback(bus, KovaHalSpiBusEventInit);
}

void kova_hal_spi_config_init_early(void) {
    kova_hal_spi_bus_init(&kova_hal_spi_bus_1);
}

void kova_hal_spi_config_init(void) {
    kova_hal_spi_bus_handle_init(&kova_hal_spi_bus_handle_back_display);
}

void kova_hal_spi_config_deinit_early(void) {
    kova_hal_spi_bus_deinit(&kova_hal_spi_bus_1);
}

// Blocks until the last bit is out, so the timeout has no effect and the result is always true;
// broken preconditions end in a failed check instead. The handle must be the bus's current one and
// already activated.
bool kova_hal_spi_bus_tx(KovaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    kova_check(handle);
    kova_check(handle->bus->current_handle == handle);
    kova_check(buffer);
    kova_check(size != 0);
    KovaHalSpiPeripheral& regs = *handle->bus->spi;
    kova_check(regs.enabled && regs.started);
    const uint64_t bit = bit_ns();
    const uint64_t bits_per_word = regs.preset.data_size ? regs.preset.data_size : 8;
    {
        sim::HostScope host;
        // The loop below runs without advancing time itself, so each byte's times are offsets from
        // this one origin.
        const uint64_t origin_ns = sim::now_us() * 1000;
        if (sim::trace::enabled() && trace_sck == -2) {
            trace_sck = sim::trace::signal("spi1_sck", 1, 1);
            trace_mosi = sim::trace::signal("spi1_mosi", 1, 1);
        }
        const bool tracing = sim::trace::enabled() && (trace_sck >= 0 || trace_mosi >= 0);
        const int idle = regs.preset.clock_polarity ? 1 : 0;
        for (size_t i = 0; i < size; i++) {
            const uint64_t start = origin_ns + i * bits_per_word * bit;
            if (tracing) {
                for (uint64_t b = 0; b < bits_per_word; b++) {
                    // For 8-bit words, b = 0 picks bit 7 when MSB goes first and bit 0 when LSB
                    // does.
                    const uint64_t shift = regs.preset.first_bit == KovaHalSpiFirstBitLsb ? b : bits_per_word - 1 - b;
                    const uint64_t t = start + b * bit;
                    // Mode with phase 1: data changes on the first edge, taken on the second.
                    if (regs.preset.clock_phase) {
                        sim::trace::change_at(trace_sck, uint64_t(!idle), t);
                        sim::trace::change_at(trace_mosi, (buffer[i] >> shift) & 1, t);
                        sim::trace::change_at(trace_sck, uint64_t(idle), t + bit / 2);
                    } else {
                        // Phase 0: data is set up at the start of the bit, the sampling edge comes
                        // half a bit later and the clock returns to idle at the end.
                        sim::trace::change_at(trace_mosi, (buffer[i] >> shift) & 1, t);
                        sim::trace::change_at(trace_sck, uint64_t(!idle), t + bit / 2);
                        sim::trace::change_at(trace_sck, uint64_t(idle), t + bit);
                    }
                }
            }
            status.bytes++;
            // Stamped with the end of the byte's last bit in microseconds, rounded up so that it
            // never arrives early: at 100 ns per bit, byte 0 ends 800 ns after the origin and is
            // stamped 1 µs after it.
            if (device) device->receive(buffer[i], (start + bits_per_word * bit + 999) / 1000);
        }
    }
    const uint64_t total_ns = size * bits_per_word * bit;
    // Rounded up like the device's stamps, so the delay ends at the last byte's arrival: 1024
    // bytes at 100 ns per bit take 819200 ns, hence 820 µs.
    uint64_t us = (total_ns + 999) / 1000;
    while (us) {
        // Long transfers are split to keep each delay within 32 bits: 2500000 µs becomes 1000000,
        // 1000000 and 500000.
        const uint32_t step = uint32_t(us > 1000000 ? 1000000 : us);
        kova_hal_cortex_delay_us(step);
        us -= step;
    }
    return true;
}

}  // extern "C"

namespace board {

SpiDevice::~SpiDevice() = default;

// Keeps a plain pointer without taking ownership, so the device must outlive its use here. Null
// detaches it; sends then still count bytes and take their time.
void attach_spi1_device(SpiDevice* spi_device) {
    device = spi_device;
}

// Returns a copy that joins the run's counters with the current register state. The clock reads 0
// until a preset has been applied in this run, and then stays reported after deactivation; 100 ns
// per bit gives 10000000 Hz.
SpiStatus spi1_status() {
    SpiStatus s = status;
    s.enabled = spi1_registers.enabled;
    s.clock_hz = spi1_registers.configured ? uint32_t(1000000000ull / bit_ns()) : 0;
    s.cpol = spi1_registers.preset.clock_polarity;
    s.cpha = spi1_registers.preset.clock_phase;
    s.lsb_first = spi1_registers.preset.first_bit == KovaHalSpiFirstBitLsb;
    return s;
}

}  // namespace board
