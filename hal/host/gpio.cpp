// Pins of the board model: per-pin configuration, output and external drive, and the 16 shared
// external-interrupt lines. Edges come from device models (board::drive_pin) and from the
// microcontroller's own outputs; a selected edge pends its line and the line's interrupt runs as a
// device event right after.
#include <hal/gpio.h>
#include <hal/resources.h>

#include <core/check.h>
#include <core/critical.h>
#include <kernel/sim.h>
#include <trace/trace.h>

#include <hal_host/buses.h>

#include "board_state.h"

#include <array>
#include <bit>

struct KovaHalGpioPort {
    uint8_t index;
};

extern "C" {
KovaHalGpioPort kova_hal_gpio_port_a{0}, kova_hal_gpio_port_b{1}, kova_hal_gpio_port_c{2}, kova_hal_gpio_port_d{3},
    kova_hal_gpio_port_e{4}, kova_hal_gpio_port_f{5}, kova_hal_gpio_port_g{6}, kova_hal_gpio_port_h{7},
    kova_hal_gpio_port_i{8}, kova_hal_gpio_port_j{9};
}

namespace {

constexpr size_t kPorts = 10;
constexpr size_t kLines = 16;
constexpr uint32_t kFirstExtiException = 16 + 11;  // EXTI0 is device line 11

struct Pin {
    board::PinConfig config;
    bool output = false;  // output data bit
    board::Drive drive = board::Drive::Released;
    // Cached result of computed_level. Edges are found by comparing against it, so whatever
    // changes the configuration, output or drive must go through `update` afterwards.
    bool level = false;
    board::PinObserver observer;
};

struct Line {
    int port = -1;  // port routed to the line, -1: none
    bool rise = false;
    bool fall = false;
    bool unmasked = false;
    bool pending_rise = false;
    bool pending_fall = false;
    bool scheduled = false;
    GpioInterrupt entry{};
};

std::array<std::array<Pin, 16>, kPorts> pins;
std::array<Line, kLines> lines;

unsigned number_of(const GpioPin* gpio) {
    kova_check(gpio && gpio->port);
    // Exactly one bit may be set: a mask of 0x20 gives 5, while an empty or two-bit mask stops
    // here.
    kova_check(gpio->pin && std::has_single_bit(unsigned(gpio->pin)));
    return unsigned(std::countr_zero(unsigned(gpio->pin)));
}

Pin& pin_of(const GpioPin* gpio) {
    const unsigned number = number_of(gpio);
    kova_check(gpio->port->index < kPorts);
    return pins[gpio->port->index][number];
}

// The order of the tests sets who wins. A push-pull output ignores the external drive, and an
// open-drain output at 0 pulls low whatever drives it. Otherwise the external drive decides, then
// the pull; a floating pin without pull-up reads low. An open-drain pin with output 1 that is
// driven Low therefore reads low.
bool computed_level(const Pin& pin) {
    const GpioMode mode = pin.config.mode;
    if (mode == GpioModeOutputPushPull) return pin.output;
    if (mode == GpioModeOutputOpenDrain && !pin.output) return false;
    if (pin.drive != board::Drive::Released) return pin.drive == board::Drive::High;
    if (mode == GpioModeOutputOpenDrain) return pin.config.pull == GpioPullUp;
    return pin.config.pull == GpioPullUp;
}

// Pins drawn in a trace, declared at their first change.
struct TracedPin {
    const GpioPin* pin;
    const char* name;
    int id;
};
std::array<TracedPin, 3> traced = {{
    {&gpio_charger_int, "chg_int", -2},
    {&gpio_spi1_cs, "spi1_cs", -2},
    {&gpio_display_dc, "spi1_dc", -2},
}};

void trace_level(unsigned port, unsigned number, bool level) {
    if (!sim::trace::enabled()) return;
    for (TracedPin& t : traced) {
        if (t.pin->port->index != port || t.pin->pin != (1u << number)) continue;
        sim::HostScope host;
        // The call comes only after a change, so the signal is declared with the opposite level as
        // its starting value and the change that follows is visible.
        if (t.id == -2) t.id = sim::trace::signal(t.name, 1, level ? 0 : 1);
        sim::trace::change(t.id, level);
    }
}

void run_line(unsigned number) {
    Line& line = lines[number];
    // Cleared before the callbacks, so that an edge they cause can schedule a further run. The
    // pending bits are cleared before each callback for the same reason.
    line.scheduled = false;
    if (!line.unmasked) return;  // masked meanwhile: the edges stay pending
    board::detail::ExceptionScope exception(kFirstExtiException + number);
    sim::SystemScope system;
    if (line.pending_rise) {
        line.pending_rise = false;
        if (line.entry.callback) line.entry.callback(line.entry.context);
    }
    // With both edges pending the callback runs twice, rise first, whichever happened first.
    if (line.pending_fall) {
        line.pending_fall = false;
        if (line.entry.callback) line.entry.callback(line.entry.context);
    }
}

// Needs an unmasked line with a pending edge and no run already on its way, so a burst of edges
// costs one event.
void raise_if_pending(unsigned number) {
    Line& line = lines[number];
    if (!line.unmasked || line.scheduled || !(line.pending_rise || line.pending_fall)) return;
    line.scheduled = true;
    sim::HostScope host;
    sim::schedule_in(0, [number] { run_line(number); });
}

// Re-evaluates a pin's level; an edge pends its line when the line selects it.
void update(unsigned port, unsigned number) {
    Pin& pin = pins[port][number];
    const bool level = computed_level(pin);
    if (level == pin.level) return;
    // Stored before the interrupt and the observer, so both read the new level.
    pin.level = level;
    trace_level(port, number, level);
    Line& line = lines[number];
    if (line.port == int(port)) {
        if (level && line.rise) line.pending_rise = true;
        if (!level && line.fall) line.pending_fall = true;
        // Outside a run the edge is only recorded, not scheduled.
        if (sim::in_run()) raise_if_pending(number);
    }
    if (pin.observer) {
        sim::HostScope host;
        pin.observer(level);
    }
}

// Configuration, outputs and lines with their callbacks are reset, but external drives and
// observers persist from one run to the next. Levels are assigned directly rather than through
// `update`, so the reset produces no edges and calls no observer.
void run_start() {
    for (auto& port : pins) {
        for (Pin& pin : port) {
            pin.config = {};
            pin.output = false;
            pin.level = computed_level(pin);
        }
    }
    lines = {};
    for (TracedPin& t : traced) {
        t.id = -2;
        if (sim::trace::enabled()) {
            sim::HostScope host;
            t.id = sim::trace::signal(t.name, 1, pin_of(t.pin).level);
        }
    }
}

const bool registered = (sim::add_run_start_hook(run_start), true);

}  // namespace

extern "C" {

void kova_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    (void)registered;
    const unsigned number = number_of(gpio);
    kova_check(unsigned(mode) <= GpioModeEventRiseFall && unsigned(pull) <= GpioPullDown &&
               unsigned(speed) <= GpioSpeedVeryHigh);
    KOVA_CRITICAL_ENTER();
    Pin& pin = pin_of(gpio);
    pin.config = {mode, pull, speed, alt_fn};
    // Relies on the order of the enum, with interrupt and event modes at its end. The last pin
    // configured takes the line over from any other port.
    if (mode >= GpioModeInterruptRise) {
        Line& line = lines[number];
        line.port = gpio->port->index;
        // Event modes lie three places after their interrupt counterparts, so subtracting 3 lets
        // both share the edge selection.
        const GpioMode edge = GpioMode(mode >= GpioModeEventRise ? mode - 3 : mode);
        line.rise = edge == GpioModeInterruptRise || edge == GpioModeInterruptRiseFall;
        line.fall = edge == GpioModeInterruptFall || edge == GpioModeInterruptRiseFall;
    }
    // The line is routed before this, so a level change caused by the configuration itself counts
    // as an edge: a pull-up on a floating pin pends a selected rise.
    update(gpio->port->index, number);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // Alternate-function modes need a function number, which only kova_hal_gpio_init_ex takes.
    kova_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    kova_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void kova_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    kova_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void kova_hal_gpio_write(const GpioPin* gpio, bool state) {
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    // The bit is kept in any mode, so a level written before the pin becomes an output applies
    // from the moment it does.
    pin_of(gpio).output = state;
    update(gpio->port->index, number);
    KOVA_CRITICAL_EXIT();
}

bool kova_hal_gpio_read(const GpioPin* gpio) {
    return pin_of(gpio).level;
}

void kova_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    kova_check(gpio);
    kova_check(cb);
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    Line& line = lines[number];
    // One callback per line: two pins with the same number on different ports cannot both have
    // one, and a replacement needs a removal first.
    kova_check(line.entry.callback == nullptr);
    line.entry = {cb, ctx};
    line.unmasked = true;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    lines[number].unmasked = true;
    // Delivers edges that were recorded while the line was masked.
    raise_if_pending(number);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    // Edges continue to be recorded, and a run already scheduled finds the mask and leaves them
    // pending.
    lines[number].unmasked = false;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    const unsigned number = number_of(gpio);
    KOVA_CRITICAL_ENTER();
    lines[number].unmasked = false;
    lines[number].entry = {};
    KOVA_CRITICAL_EXIT();
}

}  // extern "C"

namespace board {

PinConfig pin_config(const GpioPin* pin) {
    return pin_of(pin).config;
}

void drive_pin(const GpioPin* gpio, Drive drive) {
    // The drive is remembered even while a push-pull output hides it, and takes effect when the
    // pin changes mode.
    pin_of(gpio).drive = drive;
    update(gpio->port->index, number_of(gpio));
}

bool pin_level(const GpioPin* gpio) {
    return pin_of(gpio).level;
}

// One observer per pin; a new one replaces the old. It is not told the current level, only later
// changes.
void observe_pin(const GpioPin* gpio, PinObserver observer) {
    pin_of(gpio).observer = std::move(observer);
}

}  // namespace board
