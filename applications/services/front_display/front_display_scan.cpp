// Row scan of the LED matrix, run entirely by the hardware: TIM5 paces the 24 scan lines and
// latches the column shift register, TIM8 gives each line its burst of grey-scale clocks, and a
// circular DMA feeds SPI2 one column byte per line from `scan_order_table`.
#include "front_display_driver.h"

#include <core/check.h>
#include <hal/bus.h>
#include <hal/displays.h>
#include <hal/dma.h>
#include <hal/gpdma.h>
#include <hal/interrupt.h>
#include <hal/spi2.h>
#include <hal/timers.h>

#include <string.h>

extern "C" {
FrontDisplayScan led_scan;
}

namespace {

constexpr uint8_t kNoColumn = 0x20;
constexpr uint8_t kScanOrder[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};
constexpr uint8_t kFrameStartChannel = 1;
constexpr uint8_t kLatchChannel = 2;
constexpr uint8_t kGclkChannel = 4;

// A scan pass ended after a frame was queued: arm the frame-start interrupt.
void scan_dma_isr(void* context) {
    (void)context;
    kova_hal_gpdma_channel_clear_tc(led_scan.dma_channel);
    kova_hal_gpdma_channel_set_tc_interrupt(led_scan.dma_channel, false);
    kova_hal_tim_clear_compare_flag(KovaHalTim5, kFrameStartChannel);
    kova_hal_tim_set_compare_interrupt(KovaHalTim5, kFrameStartChannel, true);
}

// Frame start: Vsync during warm-up, then the queued frame goes out.
void tim5_isr(void* context) {
    (void)context;
    front_display_driver_vsync_trig();
    front_display_driver_send_buf_start();
    kova_hal_tim_set_compare_interrupt(KovaHalTim5, kFrameStartChannel, false);
}

void scan_pins(bool active) {
    struct {
        const GpioPin* pin;
        GpioAltFn alt_fn;
    } const pins[] = {{&gpio_led_gclk, 3}, {&gpio_row_sck, 5}, {&gpio_row_mosi, 3}, {&gpio_row_latch, 2}};
    for (const auto& p : pins) {
        if (active) {
            kova_hal_gpio_init_ex(p.pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, p.alt_fn);
        } else {
            kova_hal_gpio_init_simple(p.pin, GpioModeInput);
        }
    }
}

}  // namespace

extern "C" {

void front_display_scan_init(void) {
    memset(&led_scan, 0, sizeof(led_scan));
    memset(led_scan.scan_order_table, kNoColumn, sizeof(led_scan.scan_order_table));

    // Scan lines: 16 x 180 timer clocks = 18 us; the update starts TIM8 and paces the DMA.
    kova_hal_bus_enable(KovaHalBusTIM5);
    const KovaHalTimConfig tim5 = {16, 180, 0, false, true, -1};
    kova_hal_tim_configure(KovaHalTim5, &tim5);
    const KovaHalTimChannelConfig latch = {kLatchChannel, KovaHalTimOcPwm1, 176, true, false, KovaHalTimOutputNormal};
    kova_hal_tim_channel_configure(KovaHalTim5, &latch);
    const KovaHalTimChannelConfig frame_start = {kFrameStartChannel, KovaHalTimOcToggle, 170, false, false,
                                                 KovaHalTimOutputNone};
    kova_hal_tim_channel_configure(KovaHalTim5, &frame_start);
    kova_hal_interrupt_set_isr_ex(KovaHalInterruptIdTIM5, KovaHalInterruptPriorityKamiSama, tim5_isr, nullptr);

    // Grey-scale clock: 138 pulses at 8 MHz after each TIM5 update.
    kova_hal_bus_enable(KovaHalBusTIM8);
    const KovaHalTimConfig tim8 = {10, 2, 137, true, false, 4};
    kova_hal_tim_configure(KovaHalTim8, &tim8);
    const KovaHalTimChannelConfig gclk = {kGclkChannel, KovaHalTimOcPwm1, 1, true, true, KovaHalTimOutputComplementary};
    kova_hal_tim_channel_configure(KovaHalTim8, &gclk);
    kova_hal_tim_start(KovaHalTim8);

    // Column bytes: SPI2 at 20 MHz, started with "no column".
    kova_hal_bus_enable(KovaHalBusSPI2);
    const KovaHalSpiPreset spi2 = {KovaHalSpiModeMaster, KovaHalSpiDirectionTxOnly, 8, 0, 0, 8,
                                   KovaHalSpiFirstBitMsb, KovaHalSpiNssSoft};
    kova_hal_spi2_configure(&spi2, true);
    kova_hal_spi2_start();
    kova_hal_spi2_write(kNoColumn);
    scan_pins(true);

    kova_check(kova_hal_dma_allocate_gpdma_channel(&led_scan.dma_channel));
    const KovaHalGpdmaTransfer transfer = {
        KOVA_HAL_GPDMA_REQUEST_SPI2_TX,
        false,
        true,
        1,
        1,
        KovaHalGpdmaPriorityHigh,
        KOVA_HAL_GPDMA_TRIGGER_TIM5_UPDATE,
        true,  // the link node points at itself
        led_scan.scan_order_table,
        kova_hal_spi2_tx_register(),
        FRONT_DISPLAY_SCAN_LINES,
    };
    kova_hal_gpdma_channel_configure(led_scan.dma_channel, &transfer);
    kova_hal_interrupt_set_isr_ex(kova_hal_dma_get_gpdma_interrupt_id(led_scan.dma_channel),
                                  KovaHalInterruptPriorityKamiSama, scan_dma_isr, nullptr);
    kova_hal_gpdma_channel_enable(led_scan.dma_channel);
}

void front_display_scan_start(void) {
    kova_hal_tim_start(KovaHalTim5);
}

void front_display_scan_deinit(void) {
    kova_hal_gpdma_channel_reset(led_scan.dma_channel);
    kova_hal_gpdma_channel_deinit(led_scan.dma_channel);
    kova_hal_dma_free_gpdma_channel(led_scan.dma_channel);

    kova_hal_spi2_disable();
    kova_hal_bus_reset(KovaHalBusSPI2);
    kova_hal_bus_disable(KovaHalBusSPI2);

    kova_hal_tim_stop(KovaHalTim8);
    kova_hal_bus_reset(KovaHalBusTIM8);
    kova_hal_bus_disable(KovaHalBusTIM8);

    kova_hal_tim_set_compare_interrupt(KovaHalTim5, kFrameStartChannel, false);
    kova_hal_tim_stop(KovaHalTim5);
    kova_hal_interrupt_set_isr_ex(KovaHalInterruptIdTIM5, KovaHalInterruptPriorityKamiSama, nullptr, nullptr);
    kova_hal_bus_reset(KovaHalBusTIM5);
    kova_hal_bus_disable(KovaHalBusTIM5);
    scan_pins(false);
}

void front_display_scan_data_sync_enable(void) {
    kova_hal_gpdma_channel_clear_tc(led_scan.dma_channel);
    kova_hal_gpdma_channel_set_tc_interrupt(led_scan.dma_channel, true);
}

void front_display_scan_output_enable(bool enable) {
    if (enable) {
        memcpy(led_scan.scan_order_table, kScanOrder, sizeof(kScanOrder));
    } else {
        memset(led_scan.scan_order_table, kNoColumn, sizeof(led_scan.scan_order_table));
    }
}

}  // extern "C"
