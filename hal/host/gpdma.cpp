// Transfers of the GPDMA channels on the board model. A block to OCTOSPI1 goes out at the port's
// pace and completes with one event; the circular scan channel moves one table byte into SPI2 at
// every TIM5 update, which is computed, not simulated: only its enabled transfer-complete
// interrupt costs an event, at the end of a pass.
#include "led_hw_state.h"

#include <hal/displays.h>
#include <hal/gpdma.h>
#include <hal/interrupt.h>
#include <hal/spi2.h>

#include <hal_host/board.h>
#include <hal_host/buses.h>

#include <core/check.h>

namespace board::detail::led {

// Shared with the other LED modules; row_scan and the timer scheduling depend on the same state.
std::array<Channel, KOVA_HAL_GPDMA_CHANNELS> channels;

namespace {

void run_start() {
    channels = {};
}
// Initialising this constant adds the hook, so each run starts with all channels unconfigured and
// no event marked pending.
const bool registered = (sim::add_run_start_hook(run_start), true);

// Recognises the scan by its configuration alone, enabled or not. The length test keeps the
// divisions by it below valid.
bool is_scan(const Channel& c) {
    return c.configured && c.transfer.circular && c.transfer.request == KOVA_HAL_GPDMA_REQUEST_SPI2_TX &&
           c.transfer.trigger == KOVA_HAL_GPDMA_TRIGGER_TIM5_UPDATE && c.transfer.length != 0;
}

bool scan_moving(const Channel& c) {
    return is_scan(c) && c.enabled && timers[KovaHalTim5].enabled && timers[KovaHalTim5].configured;
}

// Updates of TIM5 that happened before the channel ran.
uint64_t updates_before(const Channel& c) {
    const Timer& t = timers[KovaHalTim5];
    // When the channel was enabled before the timer started, the maximum makes the interval empty
    // instead of negative.
    return tim5_updates_between(t.start_ns, std::max(t.start_ns, c.enabled_ns));
}

// End of the last pass at or before `at_ns`, or 0 when none.
uint64_t last_pass_end(const Channel& c, uint64_t at_ns) {
    const Timer& t = timers[KovaHalTim5];
    const uint64_t moved = tim5_updates_between(t.start_ns, at_ns) - updates_before(c);
    if (!scan_moving(c) || moved < c.transfer.length) return 0;
    // Rounds the bytes moved down to whole passes: with length 100, 30 updates before the channel
    // and 250 moved, k is 230, counted from the timer's start.
    const uint64_t k = updates_before(c) + moved / c.transfer.length * c.transfer.length;
    return t.start_ns + k * tim5_line_ns();
}

uint64_t next_pass_end(const Channel& c, uint64_t after_ns) {
    const Timer& t = timers[KovaHalTim5];
    const uint64_t moved = tim5_updates_between(t.start_ns, after_ns) - updates_before(c);
    // One pass further than the last complete one: with length 100, 30 earlier updates and 250
    // moved, k is 330.
    const uint64_t k = updates_before(c) + (moved / c.transfer.length + 1) * c.transfer.length;
    return t.start_ns + k * tim5_line_ns();
}

// The scan's flag is not stored: it is set when a pass has ended since the last clear, so clearing
// it means moving tc_cleared_ns.
bool scan_tc(const Channel& c) {
    const uint64_t end = last_pass_end(c, now_ns());
    return end != 0 && end > c.tc_cleared_ns;
}

void raise_channel(uint32_t number) {
    board::raise_interrupt(KovaHalInterruptId(KovaHalInterruptIdGPDMA1Channel0 + number));
}

// event_pending tells whether c.event is still a live event, so each callback resets it before
// doing anything else.
void cancel_event(Channel& c) {
    if (!c.event_pending) return;
    sim::HostScope host;
    sim::cancel(c.event);
    c.event_pending = false;
}

void check_channel(uint32_t channel) {
    kova_check(channel < KOVA_HAL_GPDMA_CHANNELS);
    kova_check(board::gpdma_channel_status(channel).allocated);
}

// The channel switches itself off, which lets it be configured again. The flag is set even without
// the interrupt, for callers that poll.
void octospi_block_done(uint32_t number) {
    Channel& c = channels[number];
    c.event_pending = false;
    c.enabled = false;
    c.tc = true;
    if (c.tc_interrupt) raise_channel(number);
}

}  // namespace

// Returns the lowest enabled scan channel or -1. TIM5 need not be running.
int scan_channel() {
    for (uint32_t n = 0; n < KOVA_HAL_GPDMA_CHANNELS; n++) {
        if (is_scan(channels[n]) && channels[n].enabled) return int(n);
    }
    return -1;
}

void reschedule_scan_channel(uint32_t number) {
    Channel& c = channels[number];
    // The old event goes first, so a channel has at most one pending however often this is called.
    cancel_event(c);
    if (!c.tc_interrupt || !scan_moving(c)) return;
    // With the flag already set the interrupt is due now, otherwise at the end of the current
    // pass.
    const uint64_t when = scan_tc(c) ? now_ns() : next_pass_end(c, now_ns());
    sim::HostScope host;
    // Rounded up to a microsecond so that the event does not fire before the pass has ended and
    // find the flag still clear.
    c.event = sim::schedule_at(ceil_us(when), [number] {
        Channel& ch = channels[number];
        ch.event_pending = false;
        if (ch.tc_interrupt && scan_tc(ch)) raise_channel(number);
        // A flag left set does not re-enter before the next pass.
        if (ch.tc_interrupt && scan_moving(ch) && !ch.event_pending) {
            sim::HostScope host;
            ch.event = sim::schedule_at(ceil_us(next_pass_end(ch, now_ns())), [number] {
                channels[number].event_pending = false;
                reschedule_scan_channel(number);
            });
            ch.event_pending = true;
        }
    });
    c.event_pending = true;
}

// Called after the channel's state has been updated, since the scheduling and the attached device
// look at the new state.
void scan_changed() {
    const int n = scan_channel();
    if (n >= 0) reschedule_scan_channel(uint32_t(n));
    reschedule_timers();
    if (device) {
        sim::HostScope host;
        device->scan_changed();
    }
}

}  // namespace board::detail::led

using namespace board::detail::led;

extern "C" {

void kova_hal_gpdma_channel_reset(uint32_t channel) {
    (void)registered;
    check_channel(channel);
    Channel& c = channels[channel];
    // Read before enabled is cleared; afterwards a stopped scan could not be told from one that
    // never ran.
    const bool was_moving = is_scan(c) && c.enabled;
    cancel_event(c);
    c.enabled = false;
    c.tc = false;
    c.tc_cleared_ns = now_ns();
    if (was_moving) scan_changed();
}

void kova_hal_gpdma_channel_deinit(uint32_t channel) {
    // Resetting first cancels the event and reports a stopped scan; clearing the channel directly
    // would leave the event scheduled.
    kova_hal_gpdma_channel_reset(channel);
    channels[channel] = {};
}

void kova_hal_gpdma_channel_configure(uint32_t channel, const KovaHalGpdmaTransfer* transfer) {
    check_channel(channel);
    kova_check(transfer && transfer->source && transfer->destination && transfer->length);
    Channel& c = channels[channel];
    kova_check(!c.enabled);
    // Copies the description but not the data it points to, so the source must stay valid while
    // the channel uses it.
    c.transfer = *transfer;
    c.configured = true;
}

// OCTOSPI1 blocks get a completion event and scans are scheduled from the timer; a channel with
// another request is only marked enabled.
void kova_hal_gpdma_channel_enable(uint32_t channel) {
    check_channel(channel);
    Channel& c = channels[channel];
    kova_check(c.configured && !c.enabled);
    c.enabled = true;
    // Passes are counted from this moment, so it must be set before scan_changed computes the next
    // pass end.
    c.enabled_ns = now_ns();
    if (c.transfer.request == KOVA_HAL_GPDMA_REQUEST_OCTOSPI1) {
        kova_check(c.transfer.destination == kova_hal_octospi_data_register());
        kova_check(octospi.configured && octospi.config.dma_requests && !c.transfer.circular);
        // The port returns when its last byte is out, and that time becomes the block's
        // completion.
        const uint64_t end = octospi_send(static_cast<const uint8_t*>(c.transfer.source), c.transfer.length);
        sim::HostScope host;
        c.event = sim::schedule_at(ceil_us(end), [channel] { octospi_block_done(channel); });
        c.event_pending = true;
    } else if (is_scan(c)) {
        kova_check(c.transfer.destination == kova_hal_spi2_tx_register());
        scan_changed();
    }
}

bool kova_hal_gpdma_channel_is_enabled(uint32_t channel) {
    check_channel(channel);
    return channels[channel].enabled;
}

bool kova_hal_gpdma_channel_is_tc(uint32_t channel) {
    check_channel(channel);
    const Channel& c = channels[channel];
    return is_scan(c) ? scan_tc(c) : c.tc;
}

void kova_hal_gpdma_channel_clear_tc(uint32_t channel) {
    check_channel(channel);
    Channel& c = channels[channel];
    c.tc = false;
    c.tc_cleared_ns = now_ns();
    // The pending event may have been chosen for the old flag, so the next one is worked out
    // again.
    if (is_scan(c)) reschedule_scan_channel(channel);
}

void kova_hal_gpdma_channel_set_tc_interrupt(uint32_t channel, bool enable) {
    check_channel(channel);
    Channel& c = channels[channel];
    c.tc_interrupt = enable;
    if (is_scan(c)) {
        reschedule_scan_channel(channel);
    } else if (enable && c.tc && !c.event_pending) {
        sim::HostScope host;
        // A flag set before the interrupt was enabled still raises it, through an event with no
        // delay. Both conditions are tested again there, as either may have changed by then.
        c.event = sim::schedule_in(0, [channel] {
            channels[channel].event_pending = false;
            if (channels[channel].tc_interrupt && channels[channel].tc) raise_channel(channel);
        });
        c.event_pending = true;
    }
}

bool kova_hal_gpdma_channel_is_tc_interrupt(uint32_t channel) {
    check_channel(channel);
    return channels[channel].tc_interrupt;
}

}  // extern "C"

namespace board {

// Gives a snapshot of the scan from timer, channel, SPI and pin state. When it is not running, the
// other fields keep their defaults.
RowScan row_scan() {
    RowScan scan;
    const Timer& t5 = timers[KovaHalTim5];
    const Timer& t8 = timers[KovaHalTim8];
    const int n = scan_channel();
    scan.running = n >= 0 && t5.enabled && t5.configured && spi2.started && spi2.tx_dma;
    if (!scan.running) return scan;
    const Channel& c = channels[n];
    scan.start_ns = t5.start_ns;
    scan.line_ns = tim5_line_ns();
    scan.updates_before = updates_before(c);
    scan.table = static_cast<const uint8_t*>(c.transfer.source);
    scan.length = c.transfer.length;
    scan.initial_byte = spi2.last_byte;
    const PinConfig latch_pin = pin_config(&gpio_row_latch);
    // The latch counts only if TIM5 drives it in PWM mode 1 and the pin is routed to that timer
    // output.
    scan.latch = t5.channel_set[1] && t5.channels[1].mode == KovaHalTimOcPwm1 &&
                 t5.channels[1].output == KovaHalTimOutputNormal && latch_pin.mode == GpioModeAltFunctionPushPull &&
                 latch_pin.alt_fn == 2;
    const PinConfig gclk_pin = pin_config(&gpio_led_gclk);
    // The clock needs TIM8 to fire one burst per TIM5 update, so both ends of the trigger link are
    // checked as well as the pin.
    scan.gclk = t8.configured && t8.enabled && t8.config.one_pulse && t8.config.slave_trigger_input == 4 &&
                t5.config.trigger_output_update && t8.channel_set[3] &&
                t8.channels[3].output == KovaHalTimOutputComplementary &&
                gclk_pin.mode == GpioModeAltFunctionPushPull && gclk_pin.alt_fn == 3;
    // PWM mode 1: the reference is high below the compare; inverted, the pin rises at the compare.
    const KovaHalTimChannelConfig& latch_channel = t5.channels[1];
    const uint64_t count_ns = uint64_t(t5.config.prescaler) * 1000000000ull / kTimerClockHz;
    // A compare of 0, or at or beyond the period, gives no edge within the line.
    scan.latch_in_line = latch_channel.compare > 0 && latch_channel.compare < t5.config.period;
    // Without inversion the output is high from the start of the line, so the rise is at 0.
    scan.latch_rise_ns = latch_channel.inverted ? uint64_t(latch_channel.compare) * count_ns : 0;
    scan.periods_per_line = t5.config.repetition + 1;
    if (scan.gclk) {
        // The repetition setting is one less than the number of periods: 7 gives 8 pulses.
        scan.gclk_pulses = t8.config.repetition + 1;
        // Multiplies before dividing, in 64 bits, so that a fractional count time is not rounded
        // away first.
        scan.gclk_period_ns =
            uint64_t(t8.config.prescaler) * t8.config.period * 1000000000ull / kTimerClockHz;
    }
    return scan;
}

}  // namespace board
