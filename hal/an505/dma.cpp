// DMA channels and the timers of the front display's row scan on a board without them. A block
// transfer completes as soon as it is enabled; the row scan's circular channel, paced by TIM5,
// ends a pass at every board-timer tick while TIM5 runs (a pass of the device takes 432 us); the
// frame-start compare of TIM5 comes as soon as its interrupt is enabled while TIM5 runs. Each
// completion raises the channel's or the timer's interrupt line as the device would.
#include <hal/bus.h>
#include <hal/dma.h>
#include <hal/gpdma.h>
#include <hal/octospi.h>
#include <hal/spi2.h>
#include <hal/timers.h>

#include <core/check.h>
#include <core/critical.h>

#include "an505.h"

namespace {

// Channels 11 down to 0 are handed out; 12-15 are kept for other uses, as on the device.
constexpr uint32_t kAllocatable = 12;

// `configured` says that `transfer` holds a caller's settings, which enable insists on. `tc` is
// set in complete() alone and then stays until it is cleared, or the channel is reset,
// deinitialised or freed, so a finished transfer can still be polled later.
struct Channel {
    bool allocated;
    bool configured;
    bool enabled;
    bool tc;
    bool tc_interrupt;
    KovaHalGpdmaTransfer transfer;
};
Channel channels[KOVA_HAL_GPDMA_CHANNELS];

// The channels carrying the front display's bytes, and what each circular one's source held at
// its last record.
constexpr size_t kMaxCircular = 64;
// `on` is set by the first configure that targets the OCTOSPI or SPI2 data register. It survives
// reset and deinit and ends when the channel is freed.
struct Front {
    bool on;
    uint8_t shown[kMaxCircular];
};
Front front[KOVA_HAL_GPDMA_CHANNELS];

// Does nothing for a channel that is not marked as front, so callers need no test of their own.
// The order around `on` matters: free records before clearing it, configure records after setting
// it.
void record(front_record::Call call, uint32_t channel, const void* bytes = nullptr, size_t size = 0) {
    if (!front[channel].on) return;
    An505FrontValues v;
    v(channel);
    an505_screens_front(call, v, bytes, size);
}

// `compare_interrupt` is indexed by the channel number itself, 1 to 4, hence five slots.
struct Timer {
    bool configured;
    bool running;
    bool compare_interrupt[5];
};
Timer timers[2];

// Relies on the interrupt ids of the channels being consecutive from channel 0; the interrupt code
// does the same subtraction in reverse.
KovaHalInterruptId channel_line(uint32_t channel) {
    return KovaHalInterruptId(KovaHalInterruptIdGPDMA1Channel0 + channel);
}

void check_channel(uint32_t channel) {
    kova_check(channel < KOVA_HAL_GPDMA_CHANNELS);
    kova_check(channels[channel].allocated);
}

// Ends a block transfer or one pass of a circular one. A block channel drops `enabled` and can be
// enabled again at once with the same settings; a circular one stays enabled for its next pass.
// The interrupt line is raised only if asked for, but `tc` is set either way.
void complete(uint32_t channel) {
    Channel& c = channels[channel];
    c.tc = true;
    if (!c.transfer.circular) c.enabled = false;
    if (c.tc_interrupt) an505_interrupt_raise(channel_line(channel));
}

// The enum value is the index into `timers`, so a further timer needs both a larger array and a
// wider check.
Timer& timer(KovaHalTim tim) {
    kova_check(tim == KovaHalTim5 || tim == KovaHalTim8);
    return timers[tim];
}

void record_timer(front_record::Call call, KovaHalTim tim) {
    An505FrontValues v;
    v(tim);
    an505_screens_front(call, v);
}

}  // namespace

extern "C" {

bool kova_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel) {
    kova_check(gpdma_channel);
    bool found = false;
    KOVA_CRITICAL_ENTER();
    // The test decrements after comparing, so the body sees 11 first and 0 last without the
    // unsigned counter wrapping inside the loop. With nothing free the result is false and the
    // caller's variable is left untouched.
    for (uint32_t n = kAllocatable; n-- > 0;) {
        if (channels[n].allocated) continue;
        channels[n] = {};
        channels[n].allocated = true;
        *gpdma_channel = n;
        found = true;
        break;
    }
    KOVA_CRITICAL_EXIT();
    return found;
}

void kova_hal_dma_free_gpdma_channel(uint32_t gpdma_channel) {
    kova_check(gpdma_channel < KOVA_HAL_GPDMA_CHANNELS);
    // Recorded while the channel still counts as front. Clearing `on` before the handler is
    // removed below also keeps that removal out of the records, since the interrupt code asks
    // an505_gpdma_is_front.
    record(front_record::DmaFree, gpdma_channel);
    front[gpdma_channel].on = false;
    KOVA_CRITICAL_ENTER();
    channels[gpdma_channel] = {};
    KOVA_CRITICAL_EXIT();
    kova_hal_interrupt_set_isr(channel_line(gpdma_channel), nullptr, nullptr);
}

KovaHalInterruptId kova_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel) {
    kova_check(gpdma_channel < KOVA_HAL_GPDMA_CHANNELS);
    return channel_line(gpdma_channel);
}

void kova_hal_dma_init_early(void) {
    kova_hal_bus_enable(KovaHalBusGPDMA1);
    kova_hal_bus_enable(KovaHalBusLPDMA1);
}

void kova_hal_dma_deinit_early(void) {
    kova_hal_bus_disable(KovaHalBusLPDMA1);
    kova_hal_bus_disable(KovaHalBusGPDMA1);
}

// Stops the channel and forgets a completion, but keeps the settings and the completion interrupt
// choice, so it can be enabled again without a new configure.
void kova_hal_gpdma_channel_reset(uint32_t channel) {
    check_channel(channel);
    record(front_record::DmaReset, channel);
    KOVA_CRITICAL_ENTER();
    channels[channel].enabled = false;
    channels[channel].tc = false;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpdma_channel_deinit(uint32_t channel) {
    kova_hal_gpdma_channel_reset(channel);
    record(front_record::DmaDeinit, channel);
    KOVA_CRITICAL_ENTER();
    // Wipes the settings, including the completion interrupt choice, yet keeps the channel with
    // its owner: it must be configured before the next enable, and the allocator cannot hand it
    // out until it is freed.
    channels[channel] = {};
    channels[channel].allocated = true;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_gpdma_channel_configure(uint32_t channel, const KovaHalGpdmaTransfer* transfer) {
    check_channel(channel);
    kova_check(transfer && transfer->source && transfer->destination && transfer->length);
    Channel& c = channels[channel];
    // A running circular channel has to be reset before new settings are accepted; a block channel
    // has already dropped `enabled` by the time its enable returns.
    kova_check(!c.enabled);
    c.transfer = *transfer;
    c.configured = true;
    // The destination register decides whether the channel feeds the front display; for other
    // destinations nothing is recorded here.
    const bool to_octospi = transfer->destination == kova_hal_octospi_data_register();
    if (!to_octospi && transfer->destination != kova_hal_spi2_tx_register()) return;
    if (!front[channel].on) {
        front[channel].on = true;
        record(front_record::DmaAllocate, channel);
        // A handler may have been installed before the channel was known to be front, when its
        // installation went unrecorded, so the line's present state is recorded now.
        an505_interrupt_front_record(channel_line(channel));
    }
    // Enable copies the whole circular source into `shown`, so it has to fit there: 64 bytes pass,
    // 65 stop the run. Block transfers are not copied and have no such limit.
    if (transfer->circular) kova_check(transfer->length <= kMaxCircular);
    An505FrontValues v;
    v(channel);
    front_record::values(v, *transfer);
    v(to_octospi ? front_record::ToOctospi : front_record::ToSpi2);
    an505_screens_front(front_record::DmaConfigure, v);
}

void kova_hal_gpdma_channel_enable(uint32_t channel) {
    check_channel(channel);
    KOVA_CRITICAL_ENTER();
    Channel& c = channels[channel];
    kova_check(c.configured && !c.enabled);
    if (front[channel].on) {
        // The copy is the baseline that an505_gpdma_front_sources later compares the live source
        // with.
        if (c.transfer.circular) __builtin_memcpy(front[channel].shown, c.transfer.source, c.transfer.length);
        record(front_record::DmaEnable, channel, c.transfer.source, c.transfer.length);
    }
    c.enabled = true;
    // `enabled` must be set before this, because complete() clears it again for a block transfer.
    if (!c.transfer.circular) complete(channel);
    KOVA_CRITICAL_EXIT();
}

bool kova_hal_gpdma_channel_is_enabled(uint32_t channel) {
    check_channel(channel);
    return channels[channel].enabled;
}

bool kova_hal_gpdma_channel_is_tc(uint32_t channel) {
    check_channel(channel);
    return channels[channel].tc;
}

void kova_hal_gpdma_channel_clear_tc(uint32_t channel) {
    check_channel(channel);
    record(front_record::DmaClearTc, channel);
    channels[channel].tc = false;
}

// The interrupt follows the `tc` state, not just the moment of completion. If a block transfer is
// enabled first and its interrupt second, complete() raises nothing, and the line is raised here
// because `tc` is still set.
void kova_hal_gpdma_channel_set_tc_interrupt(uint32_t channel, bool enable) {
    check_channel(channel);
    if (front[channel].on) {
        An505FrontValues v;
        v(channel), v(enable);
        an505_screens_front(front_record::DmaTcInterrupt, v);
    }
    KOVA_CRITICAL_ENTER();
    Channel& c = channels[channel];
    c.tc_interrupt = enable;
    if (enable && c.tc) an505_interrupt_raise(channel_line(channel));
    KOVA_CRITICAL_EXIT();
}

bool kova_hal_gpdma_channel_is_tc_interrupt(uint32_t channel) {
    check_channel(channel);
    return channels[channel].tc_interrupt;
}

void kova_hal_tim_configure(KovaHalTim tim, const KovaHalTimConfig* config) {
    kova_check(config && config->prescaler && config->period);
    Timer& t = timer(tim);
    // A running timer has to be stopped before it is configured again. The prescaler and period go
    // to the records and do not change the pace of the scan here.
    kova_check(!t.running);
    t.configured = true;
    An505FrontValues v;
    v(tim);
    front_record::values(v, *config);
    an505_screens_front(front_record::TimConfigure, v);
}

void kova_hal_tim_channel_configure(KovaHalTim tim, const KovaHalTimChannelConfig* config) {
    kova_check(config && config->channel >= 1 && config->channel <= 4);
    kova_check(timer(tim).configured);
    An505FrontValues v;
    v(tim);
    front_record::values(v, *config);
    an505_screens_front(front_record::TimChannel, v);
}

void kova_hal_tim_start(KovaHalTim tim) {
    Timer& t = timer(tim);
    kova_check(t.configured);
    record_timer(front_record::TimStart, tim);
    KOVA_CRITICAL_ENTER();
    t.running = true;
    KOVA_CRITICAL_EXIT();
}

void kova_hal_tim_stop(KovaHalTim tim) {
    record_timer(front_record::TimStop, tim);
    KOVA_CRITICAL_ENTER();
    timer(tim).running = false;
    KOVA_CRITICAL_EXIT();
}

// The counter passes every compare value once per period (18 us for the scan lines).
bool kova_hal_tim_is_compare_flag(KovaHalTim tim, uint8_t channel) {
    kova_check(channel >= 1 && channel <= 4);
    return timer(tim).running;
}

// Records the call and changes no state: the compare flag keeps reading as set while the timer
// runs.
void kova_hal_tim_clear_compare_flag(KovaHalTim tim, uint8_t channel) {
    kova_check(channel >= 1 && channel <= 4);
    (void)timer(tim);
    An505FrontValues v;
    v(tim), v(channel);
    an505_screens_front(front_record::TimClearCompare, v);
}

void kova_hal_tim_set_compare_interrupt(KovaHalTim tim, uint8_t channel, bool enable) {
    kova_check(channel >= 1 && channel <= 4);
    {
        An505FrontValues v;
        v(tim), v(channel), v(enable);
        an505_screens_front(front_record::TimCompareInterrupt, v);
    }
    KOVA_CRITICAL_ENTER();
    Timer& t = timer(tim);
    t.compare_interrupt[channel] = enable;
    // Raises the line once per enabling call, so a handler that wants another compare has to
    // enable it again. Starting the timer does not look at earlier choices, so TIM5 must already
    // be running when this is called.
    if (enable && t.running && tim == KovaHalTim5) an505_interrupt_raise(KovaHalInterruptIdTIM5);
    KOVA_CRITICAL_EXIT();
}

}  // extern "C"

bool an505_gpdma_is_front(uint32_t channel) {
    return channel < KOVA_HAL_GPDMA_CHANNELS && front[channel].on;
}

// Code may rewrite a circular buffer while its channel runs, with no call that would show it.
// Comparing each enabled front channel's source with `shown` finds such a change and records it
// once; an unchanged buffer adds nothing.
void an505_gpdma_front_sources(void) {
    for (uint32_t n = 0; n < KOVA_HAL_GPDMA_CHANNELS; n++) {
        const Channel& c = channels[n];
        if (!front[n].on || !c.enabled || !c.transfer.circular) continue;
        if (__builtin_memcmp(front[n].shown, c.transfer.source, c.transfer.length) == 0) continue;
        __builtin_memcpy(front[n].shown, c.transfer.source, c.transfer.length);
        An505FrontValues v;
        v(n);
        an505_screens_front_raw(front_record::DmaSource, v, c.transfer.source, c.transfer.length);
    }
}

// Interrupt context: a pass of each moving circular channel ends.
void an505_gpdma_board_tick(void) {
    // Stopping TIM5 freezes the passes but leaves the channels enabled, so they resume when it
    // starts again.
    if (!timers[KovaHalTim5].running) return;
    for (uint32_t n = 0; n < KOVA_HAL_GPDMA_CHANNELS; n++) {
        const Channel& c = channels[n];
        // A circular channel with another trigger stays enabled here without its passes ever
        // ending.
        if (c.allocated && c.configured && c.enabled && c.transfer.circular &&
            c.transfer.trigger == KOVA_HAL_GPDMA_TRIGGER_TIM5_UPDATE) {
            complete(n);
        }
    }
}
