// TIM5 and TIM8 of the board model. TIM5's periods are the front display's scan lines: its
// updates and compare matches are computed from its start time, and only an enabled compare
// interrupt costs an event (one per match it fires on).
#include "led_hw_state.h"

#include <hal/bus.h>
#include <hal/interrupt.h>

#include <hal_host/board.h>

#include <core/check.h>

namespace board::detail::led {

// Derives compare matches and updates from start_ns and the line length instead of counting ticks.
// The configure, start and stop calls fill this array, and queries work out their answers from it
// on demand. For enabled TIM5 compare interrupts, plan_compare_interrupt keeps a single event
// scheduled for the earliest match; fire_compare raises the interrupt and plans the next event. A
// timer must be configured, with its bus enabled, before its channels are set or it is started.
std::array<Timer, 2> timers;

namespace {

void run_start() {
    timers = {};
}
const bool registered = (sim::add_run_start_hook(run_start), true);

Timer& tim5() {
    return timers[KovaHalTim5];
}

uint64_t count_ns(const Timer& t) {
    return uint64_t(t.config.prescaler) * 1000000000ull / kTimerClockHz;
}

// Time of the first compare match of `channel` (0-based) after `after_ns`.
uint64_t next_compare(const Timer& t, size_t channel, uint64_t after_ns) {
    const uint64_t line = tim5_line_ns();
    const uint64_t offset = uint64_t(t.channels[channel].compare) * count_ns(t);
    const uint64_t first = t.start_ns + offset;
    if (after_ns < first) return first;
    // Strictly later than after_ns, so a match already handled at that instant is not returned
    // again. With start 0, offset 2000 and a 5000 ns line, after 2000 gives 7000 and after 8000
    // gives 12000.
    return first + ((after_ns - first) / line + 1) * line;
}

// Whether a compare match of `channel` happened in (cleared, now].
bool compare_flag(const Timer& t, size_t channel) {
    if (!t.enabled || !t.channel_set[channel]) return false;
    const uint64_t next = next_compare(t, channel, t.flag_cleared_ns[channel]);
    return next <= now_ns();
}

void plan_compare_interrupt();

void fire_compare() {
    Timer& t = tim5();
    // This event has run, so the planning below must not try to cancel it.
    t.compare_event_pending = false;
    bool any = false;
    for (size_t ch = 0; ch < 4; ch++) {
        if (!t.compare_interrupt[ch] || !t.channel_set[ch] || !t.enabled) continue;
        // Counts only matches newer than both the last clear and the last run of this function.
        // Several channels matching together raise one interrupt.
        any = any || next_compare(t, ch, std::max(t.flag_cleared_ns[ch], t.served_ns[ch])) <= now_ns();
    }
    if (any) board::raise_interrupt(KovaHalInterruptIdTIM5);
    // A flag left set does not re-enter before the next match.
    for (size_t ch = 0; ch < 4; ch++) t.served_ns[ch] = now_ns();
    plan_compare_interrupt();
}

void plan_compare_interrupt() {
    Timer& t = tim5();
    if (t.compare_event_pending) {
        sim::HostScope host;
        sim::cancel(t.compare_event);
        t.compare_event_pending = false;
    }
    if (!t.enabled || !t.configured) return;
    uint64_t when = UINT64_MAX;
    for (size_t ch = 0; ch < 4; ch++) {
        if (!t.compare_interrupt[ch] || !t.channel_set[ch]) continue;
        const uint64_t after = std::max(t.flag_cleared_ns[ch], t.served_ns[ch]);
        // An uncleared, unserved match from the past is moved up to now, so an interrupt enabled
        // late fires without waiting for the next line.
        when = std::min(when, std::max(now_ns(), next_compare(t, ch, after)));
    }
    if (when == UINT64_MAX) return;
    sim::HostScope host;
    t.compare_event = sim::schedule_at(ceil_us(when), fire_compare);
    t.compare_event_pending = true;
}

KovaHalBus bus_of(KovaHalTim tim) {
    return tim == KovaHalTim5 ? KovaHalBusTIM5 : KovaHalBusTIM8;
}

}  // namespace

uint64_t tim5_line_ns() {
    const Timer& t = tim5();
    return count_ns(t) * t.config.period;
}

uint64_t tim5_updates_between(uint64_t from_ns, uint64_t to_ns) {
    const Timer& t = tim5();
    if (!t.enabled || to_ns <= from_ns) return 0;
    const uint64_t line = tim5_line_ns();
    auto upto = [&](uint64_t x) { return x < t.start_ns ? 0 : (x - t.start_ns) / line; };
    return upto(to_ns) - upto(from_ns);
}

// The result is later than after_ns, even when that is itself an update time. TIM5 must be
// configured, as the line length is a divisor.
uint64_t tim5_next_update(uint64_t after_ns) {
    const Timer& t = tim5();
    const uint64_t line = tim5_line_ns();
    if (after_ns < t.start_ns) return t.start_ns + line;
    return t.start_ns + ((after_ns - t.start_ns) / line + 1) * line;
}

void reschedule_timers() {
    plan_compare_interrupt();
}

}  // namespace board::detail::led

using namespace board::detail::led;

extern "C" {

void kova_hal_tim_configure(KovaHalTim tim, const KovaHalTimConfig* config) {
    (void)registered;
    kova_check(tim <= KovaHalTim8 && config);
    kova_check(kova_hal_bus_is_enabled(bus_of(tim)));
    // Either zero would make the line length 0, which the update and compare arithmetic divides
    // by.
    kova_check(config->prescaler != 0 && config->period != 0);
    Timer& t = timers[tim];
    t.config = *config;
    t.configured = true;
    scan_changed();
}

void kova_hal_tim_channel_configure(KovaHalTim tim, const KovaHalTimChannelConfig* config) {
    kova_check(tim <= KovaHalTim8 && config);
    kova_check(config->channel >= 1 && config->channel <= 4);
    Timer& t = timers[tim];
    kova_check(t.configured);
    t.channels[config->channel - 1] = *config;
    t.channel_set[config->channel - 1] = true;
    scan_changed();
}

void kova_hal_tim_start(KovaHalTim tim) {
    kova_check(tim <= KovaHalTim8);
    Timer& t = timers[tim];
    kova_check(t.configured);
    t.enabled = true;
    t.start_ns = now_ns();
    // Every channel starts with its flag clear. A compare value of 0 therefore first matches one
    // full line after the start.
    t.flag_cleared_ns = {t.start_ns, t.start_ns, t.start_ns, t.start_ns};
    t.served_ns = t.flag_cleared_ns;
    scan_changed();
}

void kova_hal_tim_stop(KovaHalTim tim) {
    kova_check(tim <= KovaHalTim8);
    timers[tim].enabled = false;
    scan_changed();
}

bool kova_hal_tim_is_compare_flag(KovaHalTim tim, uint8_t channel) {
    kova_check(tim <= KovaHalTim8 && channel >= 1 && channel <= 4);
    return compare_flag(timers[tim], channel - 1u);
}

void kova_hal_tim_clear_compare_flag(KovaHalTim tim, uint8_t channel) {
    kova_check(tim <= KovaHalTim8 && channel >= 1 && channel <= 4);
    // Stores a time instead of resetting a bit; the flag reads set again once a later match has
    // passed. The planned event depends on this time, hence the replanning.
    timers[tim].flag_cleared_ns[channel - 1] = now_ns();
    if (tim == KovaHalTim5) plan_compare_interrupt();
}

void kova_hal_tim_set_compare_interrupt(KovaHalTim tim, uint8_t channel, bool enable) {
    kova_check(tim == KovaHalTim5 && channel >= 1 && channel <= 4);  // TIM8 has no handler here
    timers[tim].compare_interrupt[channel - 1] = enable;
    // Works for both directions: it cancels the old event and looks for the earliest match among
    // the channels still enabled.
    plan_compare_interrupt();
}

}  // extern "C"
