// I2C1 of the board model: acquire/release with the bus and handle events, and the controller's
// transactions in virtual time. The SCL period comes from the timing register (kernel clock
// 160 MHz): 0x10F02A89 gives about 440 kHz. A transaction is timed bit by bit (start, 9 clocks per
// byte, stop) and drawn on i2c1_scl / i2c1_sda when a trace is open.
#include <hal/bus.h>
#include <hal/cortex.h>
#include <hal/gpio.h>
#include <hal/i2c.h>
#include <hal/resources.h>

#include <core/check.h>
#include <core/sync.h>
#include <kernel/sim.h>
#include <trace/trace.h>

#include <hal_host/i2c.h>

#include <array>

// Models one I2C controller and plays its transactions against attached device objects in virtual
// time. The bus and handle callbacks create the mutex, switch the peripheral on and load the
// timing, which transfer() requires before it runs. A transfer waits for an idle bus, exchanges
// all its bytes with the device at once while Wire adds up the bus time, and then lets that time
// pass in the caller against the deadline. What must outlast one call, such as a held bus, its
// address and the counters, sits in the register struct and file-level variables, which a hook
// resets at each run start.
struct KovaHalI2cPeripheral {
    bool enabled = false;
    uint32_t timing = 0;
    bool held = false;  // a transaction paused or awaiting its restart: the bus stays ours
    bool reading = false;
    uint8_t address = 0;  // 7-bit address of the transaction in progress
    bool acked = false;   // the device acknowledged its address
};

namespace {

constexpr uint64_t kKernelClockHz = 160000000;
constexpr uint32_t kTimingCharger = 0x10F02A89;
constexpr size_t kPiece = 255;

KovaHalI2cPeripheral i2c1_registers;
KovaMutex* bus_1_mutex = nullptr;

// Indexed by 7-bit address. The pointers are not owned, and run_start leaves them in place, so a
// device must be detached before it is destroyed.
std::array<board::I2cDevice*, 128> devices{};
uint64_t held_until_us = 0;
board::I2cStatus status;
int trace_scl = -1;
int trace_sda = -1;

void run_start() {
    i2c1_registers = {};
    kova_hal_i2c_bus_1.current_handle = nullptr;
    bus_1_mutex = nullptr;
    held_until_us = 0;
    status = {};
    trace_scl = trace_sda = -2;  // declared on first use
}

// The comma expression runs the hook registration during static initialization and yields true.
const bool registered = (sim::add_run_start_hook(run_start), true);

// Clock phases of the timing register in nanoseconds.
struct Phases {
    uint64_t low_ns;
    uint64_t high_ns;
    uint64_t setup_ns;  // SDA set after SCL fell
};

// Worked for kTimingCharger: the prescaler field 1 gives 2 kernel clocks, 12500 ps. Low is 138
// ticks or 1725 ns, high 43 ticks or 537 ns (rounded down), setup 16 ticks or 200 ns, so a bit
// lasts 2262 ns.
Phases phases(uint32_t timing) {
    // Picoseconds keep the fraction that whole nanoseconds would lose: one tick here is 12.5 ns.
    const uint64_t presc_ps = (uint64_t((timing >> 28) & 0xF) + 1) * 1000000000000ull / kKernelClockHz;
    Phases p;
    p.low_ns = ((timing & 0xFF) + 1) * presc_ps / 1000;
    p.high_ns = (((timing >> 8) & 0xFF) + 1) * presc_ps / 1000;
    p.setup_ns = (((timing >> 20) & 0xF) + 1) * presc_ps / 1000;
    // Keeps setup shorter than the low phase; otherwise the unsigned low_ns - setup_ns in bit()
    // and stop() could wrap.
    if (p.setup_ns >= p.low_ns) p.setup_ns = p.low_ns / 2;
    return p;
}

// Draws and times one transaction; `t` is the time from its start in nanoseconds.
class Wire {
  public:
    // Virtual time stands still while the transaction is drawn, so edges are stamped as this
    // origin plus the accumulated t_.
    explicit Wire(const Phases& p) : p_(p), origin_ns_(sim::now_us() * 1000) {
        if (!sim::trace::enabled()) return;
        sim::HostScope host;
        // -2 means the signals are not yet declared in this run; later transactions reuse the
        // stored ids.
        if (trace_scl == -2) {
            trace_scl = sim::trace::signal("i2c1_scl", 1, 1);
            trace_sda = sim::trace::signal("i2c1_sda", 1, 1);
        }
        tracing_ = trace_scl >= 0 || trace_sda >= 0;
    }

    void start() {
        if (scl_ == 0) {  // repeated start: release SDA, raise SCL
            sda(1);
            t_ += p_.setup_ns;
            scl(1);
            t_ += p_.high_ns;
        }
        sda(0);
        t_ += p_.high_ns;
        scl(0);
    }

    // SDA changes while SCL is low, setup_ns into the low phase. The setup share is taken out of
    // low_ns, so a bit takes low_ns + high_ns whatever the setup.
    void bit(int value) {
        t_ += p_.setup_ns;
        sda(value);
        t_ += p_.low_ns - p_.setup_ns;
        scl(1);
        t_ += p_.high_ns;
        scl(0);
    }

    // Sends the most significant bit first, then a ninth bit in which low means acknowledged.
    void byte(uint8_t value, bool ack) {
        for (int i = 7; i >= 0; i--) bit((value >> i) & 1);
        bit(ack ? 0 : 1);
    }

    // SDA is pulled low before SCL rises, so that its later release is a rising edge under a high
    // clock, which is what marks a stop.
    void stop() {
        t_ += p_.setup_ns;
        sda(0);
        t_ += p_.low_ns - p_.setup_ns;
        scl(1);
        t_ += p_.high_ns;
        sda(1);
        t_ += p_.low_ns;  // bus free time
    }

    uint64_t elapsed_ns() const { return t_; }

  private:
    void scl(int v) {
        // An unchanged level is not an edge, so nothing is traced; t_ advances in the callers
        // either way.
        if (v == scl_) return;
        scl_ = v;
        if (tracing_) sim::trace::change_at(trace_scl, uint64_t(v), origin_ns_ + t_);
    }
    void sda(int v) {
        if (v == sda_) return;
        sda_ = v;
        if (tracing_) sim::trace::change_at(trace_sda, uint64_t(v), origin_ns_ + t_);
    }

    Phases p_;
    uint64_t origin_ns_;
    uint64_t t_ = 0;
    int scl_ = 1;
    int sda_ = 1;
    bool tracing_ = false;
};

board::I2cDevice* device_at(uint8_t address) {
    return address < devices.size() ? devices[address] : nullptr;
}

// Waits (busy, as the driver polls) until the bus is idle or the deadline passes.
bool wait_idle(KovaHalCortexTimer deadline) {
    // Each 1 us delay moves virtual time forward, which is what lets this loop end.
    while (held_until_us > sim::now_us()) {
        if (kova_hal_cortex_timer_is_expired(deadline)) return false;
        kova_hal_cortex_delay_us(1);
    }
    return true;
}

// Lets the transaction's bus time pass; false when the deadline came first.
bool pass(uint64_t ns, KovaHalCortexTimer deadline) {
    // Rounds up to whole microseconds. With the charger timing, an address and one data byte take
    // 537 + 18 * 2262 + 3987 = 45240 ns, so 46 us pass.
    const uint64_t us = (ns + 999) / 1000;
    const uint64_t left_cycles = deadline.value - (kova_hal_cortex_get_cycle_count() - deadline.start);
    const uint64_t left_us = left_cycles / kova_hal_cortex_instructions_per_microsecond();
    // The expiry test is needed as well: past the deadline the subtraction above wraps and left_us
    // would look huge. On failure the rest of the timeout is still waited out.
    if (kova_hal_cortex_timer_is_expired(deadline) || us > left_us) {
        kova_hal_cortex_timer_wait(deadline);
        return false;
    }
    if (us) kova_hal_cortex_delay_us(uint32_t(us));
    return true;
}

enum class Direction { Write, Read };

// Shared body of tx and rx. Returns true when the address and every written byte were acknowledged
// and the bus time fitted before the deadline. The caller must already hold the bus through this
// handle.
bool transfer(KovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, Direction direction, uint8_t* data,
              size_t size, KovaHalI2cBegin begin, KovaHalI2cEnd end, uint32_t timeout) {
    kova_check(handle && handle->bus && handle->bus->current_handle == handle);
    kova_check(timeout != 0);
    kova_check(unsigned(begin) <= KovaHalI2cBeginResume && unsigned(end) <= KovaHalI2cEndPause);
    KovaHalI2cPeripheral& regs = *handle->bus->i2c;
    kova_check(regs.enabled);
    const KovaHalCortexTimer deadline = kova_hal_cortex_timer_get(timeout * 1000);
    const bool reading = direction == Direction::Read;

    // Resuming a held transaction skips the idle wait. A resume with nothing held is treated as a
    // fresh start.
    if (begin != KovaHalI2cBeginResume || !regs.held) {
        if (!wait_idle(deadline)) {
            sim::HostScope host;
            status.timeouts++;
            regs.held = false;
            return false;
        }
    }

    bool ok = true;
    uint64_t bus_ns = 0;
    {
        sim::HostScope host;
        Wire wire(phases(regs.timing));
        board::I2cDevice* device = nullptr;
        if (begin == KovaHalI2cBeginResume && regs.held) {
            // The device comes from the address saved at the start; the address argument is
            // ignored on this path.
            device = regs.acked ? device_at(regs.address) : nullptr;
            ok = regs.acked;
        } else {
            status.transfers++;
            wire.start();
            regs.reading = reading;
            if (ten_bit) {
                // No 10-bit device on this bus: the header byte is not acknowledged.
                regs.address = 0xFF;
                wire.byte(uint8_t(0xF0 | ((address >> 7) & 0x06)), false);
                ok = false;
            } else {
                // The argument carries the address in its upper seven bits: 0xD0 selects device
                // 0x68 and goes out as 0xD0 for a write or 0xD1 for a read.
                regs.address = uint8_t((address >> 1) & 0x7F);
                device = device_at(regs.address);
                const bool ack = device && device->start(reading);
                wire.byte(uint8_t(address & 0xFE) | (reading ? 1 : 0), ack);
                ok = ack;
            }
            regs.acked = ok;
        }
        // Pieces of at most 255 bytes: the controller reloads its count between them.
        for (size_t done = 0; ok && done < size; done++) {
            // 600 bytes count two reloads, at 255 and 510; exactly 255 bytes count none.
            if (done && done % kPiece == 0) status.reloads++;
            if (reading) {
                data[done] = device->read();
                // The last byte is refused only when a stop follows. Before a pause or restart it
                // is acknowledged, so a resumed read can go on.
                const bool last = done + 1 == size && end == KovaHalI2cEndStop;
                wire.byte(data[done], !last);
            } else {
                const bool ack = device->write(data[done]);
                wire.byte(data[done], ack);
                if (!ack) ok = false;
            }
        }
        // A refused address or byte ends the transaction with a stop at once.
        if (!ok || end == KovaHalI2cEndStop) {
            wire.stop();
            if (device) device->stop();
            regs.held = false;
        } else {
            regs.held = true;
        }
        bus_ns = wire.elapsed_ns();
    }
    // The device has already seen the bytes and a read has filled the buffer by now, so a timeout
    // here does not mean that nothing was exchanged.
    if (!pass(bus_ns, deadline)) {
        sim::HostScope host;
        status.timeouts++;
        return false;
    }
    return ok;
}

void bus_1_event(KovaHalI2cBus* bus, KovaHalI2cBusEvent event) {
    switch (event) {
    case KovaHalI2cBusEventInit:
        bus_1_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
        break;
    case KovaHalI2cBusEventDeinit:
        kova_mutex_free(bus_1_mutex);
        bus_1_mutex = nullptr;
        break;
    case KovaHalI2cBusEventLock:
        kova_check(bus_1_mutex);
        kova_check(kova_mutex_acquire(bus_1_mutex, KovaWaitForever) == KovaStatusOk);
        break;
    case KovaHalI2cBusEventUnlock:
        kova_check(kova_mutex_release(bus_1_mutex) == KovaStatusOk);
        break;
    case KovaHalI2cBusEventActivate:
        kova_hal_bus_enable(KovaHalBusI2C1);
        // Stays disabled until a handle is activated and loads its timing; transfer() checks this
        // flag.
        bus->i2c->enabled = false;
        break;
    case KovaHalI2cBusEventDeactivate:
        bus->i2c->enabled = false;
        bus->i2c->held = false;
        kova_hal_bus_disable(KovaHalBusI2C1);
        break;
    }
}

void handle_1_event(KovaHalI2cBusHandle* handle, KovaHalI2cBusHandleEvent event) {
    KovaHalI2cPeripheral& regs = *handle->bus->i2c;
    if (event == KovaHalI2cBusHandleEventActivate) {
        kova_hal_gpio_init_ex(&gpio_i2c1_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedVeryHigh, 4);
        kova_hal_gpio_init_ex(&gpio_i2c1_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedVeryHigh, 4);
        // The timing is stored before enabling, and status.bit_ns is derived from it: 1725 + 537 =
        // 2262 ns.
        regs.timing = kTimingCharger;
        regs.enabled = true;
        sim::HostScope host;
        status.bit_ns = uint32_t(phases(regs.timing).low_ns + phases(regs.timing).high_ns);
    } else {
        regs.enabled = false;
        kova_hal_gpio_init_simple(&gpio_i2c1_scl, GpioModeAnalog);
        kova_hal_gpio_init_simple(&gpio_i2c1_sda, GpioModeAnalog);
    }
}

}  // namespace

extern "C" {

KovaHalI2cBus kova_hal_i2c_bus_1 = {&i2c1_registers, nullptr, bus_1_event};
KovaHalI2cBusHandle kova_hal_i2c_handle_1 = {&kova_hal_i2c_bus_1, handle_1_event};

void kova_hal_i2c_init_early(void) {
    (void)registered;
    kova_hal_i2c_bus_1.current_handle = nullptr;
    // The Init event allocates the mutex that Lock checks for, so this must run before the bus is
    // first acquired.
    kova_hal_i2c_bus_1.callback(&kova_hal_i2c_bus_1, KovaHalI2cBusEventInit);
}

void kova_hal_i2c_deinit_early(void) {
    kova_hal_i2c_bus_1.callback(&kova_hal_i2c_bus_1, KovaHalI2cBusEventDeinit);
}

void kova_hal_i2c_init(void) {}

bool kova_hal_i2c_tx_ext(KovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         KovaHalI2cBegin begin, KovaHalI2cEnd end, uint32_t timeout) {
    // A null buffer is accepted with size 0, for an address-only transaction.
    kova_check(data || size == 0);
    // Casting const away is sound because the Write direction only reads from the buffer.
    return transfer(handle, address, ten_bit, Direction::Write, const_cast<uint8_t*>(data), size, begin, end, timeout);
}

bool kova_hal_i2c_rx_ext(KovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         KovaHalI2cBegin begin, KovaHalI2cEnd end, uint32_t timeout) {
    kova_check(data || size == 0);
    return transfer(handle, address, ten_bit, Direction::Read, data, size, begin, end, timeout);
}

}  // extern "C"

namespace board {

I2cDevice::~I2cDevice() = default;

void attach_i2c_device(uint8_t address, I2cDevice* device) {
    // Addresses of 128 and above are silently ignored.
    if (address < devices.size()) devices[address] = device;
}

void hold_i2c_bus(uint64_t until_us) {
    // Takes effect through wait_idle(), so a transaction already past that check is not disturbed.
    // A later call replaces the time, and 0 releases the bus.
    held_until_us = until_us;
}

I2cStatus i2c_status() {
    return status;
}

}  // namespace board
