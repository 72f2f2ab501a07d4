// GPDMA channel table of the board model. Transfers are done by the peripheral models that use a
// channel; the table tracks allocation, resets and interrupt ids.
#include <hal/bus.h>
#include <hal/dma.h>

#include <core/check.h>
#include <core/critical.h>
#include <kernel/sim.h>

#include <hal_host/buses.h>

#include <array>

namespace {

constexpr uint32_t kAllocatable = 12;  // channels 11 down to 0; 12-15 are kept for other uses

struct Channel {
    bool allocated = false;
    KovaHalInterruptId interrupt_id = KovaHalInterruptIdGPDMA1Channel0;
    uint32_t resets = 0;
};

std::array<Channel, KOVA_HAL_GPDMA_CHANNELS> channels{};

void run_start() {
    channels = {};
}

// The initialiser registers the hook, so a run starts with all channels free and their reset
// counts at zero.
const bool registered = (sim::add_run_start_hook(run_start), true);

void reset_channel(uint32_t number) {
    channels[number].resets++;
}

}  // namespace

extern "C" {

// Takes the highest free channel: with 11 and 10 in use the caller gets 9. When all twelve are
// taken it returns false and leaves *gpdma_channel unwritten.
bool kova_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel) {
    (void)registered;
    kova_check(gpdma_channel);
    bool found = false;
    KOVA_CRITICAL_ENTER();
    // The test comes before the decrement, so the body sees 11 down to 0 and the unsigned counter
    // ends the loop without wrapping into it.
    for (uint32_t n = kAllocatable; n-- > 0;) {
        Channel& channel = channels[n];
        if (channel.allocated) continue;
        channel.allocated = true;
        channel.interrupt_id = KovaHalInterruptId(KovaHalInterruptIdGPDMA1Channel0 + n);
        // Drops any handler left on the channel's interrupt, so the new owner starts without one.
        kova_hal_interrupt_set_isr(channel.interrupt_id, nullptr, nullptr);
        reset_channel(n);
        *gpdma_channel = n;
        found = true;
        break;
    }
    KOVA_CRITICAL_EXIT();
    return found;
}

void kova_hal_dma_free_gpdma_channel(uint32_t gpdma_channel) {
    kova_check(gpdma_channel < KOVA_HAL_GPDMA_CHANNELS);
    KOVA_CRITICAL_ENTER();
    Channel& channel = channels[gpdma_channel];
    channel.allocated = false;
    // Allocation counts a reset too, so one allocate and free pair adds 2 to the count
    // gpdma_channel_status reports.
    reset_channel(gpdma_channel);
    kova_hal_interrupt_set_isr(KovaHalInterruptId(KovaHalInterruptIdGPDMA1Channel0 + gpdma_channel), nullptr, nullptr);
    KOVA_CRITICAL_EXIT();
}

KovaHalInterruptId kova_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel) {
    kova_check(gpdma_channel < KOVA_HAL_GPDMA_CHANNELS);
    kova_check(channels[gpdma_channel].allocated);
    return channels[gpdma_channel].interrupt_id;
}

// kova_hal_bus_enable checks that the clock is still off, so a second call without
// kova_hal_dma_deinit_early between them fails that check.
void kova_hal_dma_init_early(void) {
    kova_hal_bus_enable(KovaHalBusGPDMA1);
    kova_hal_bus_enable(KovaHalBusLPDMA1);
}

void kova_hal_dma_deinit_early(void) {
    kova_hal_bus_disable(KovaHalBusLPDMA1);
    kova_hal_bus_disable(KovaHalBusGPDMA1);
}

}  // extern "C"

namespace board {

DmaChannelStatus gpdma_channel_status(uint32_t channel) {
    if (channel >= KOVA_HAL_GPDMA_CHANNELS) return {};
    return {channels[channel].allocated, channels[channel].resets};
}

}  // namespace board
