// Frame encoding for the LED driver chain, register writes and the warm-up count, over OCTOSPI1
// and its DMA channel.
#include "front_display_driver.h"

#include <core/check.h>
#include <core/thread.h>
#include <hal/bus.h>
#include <hal/cortex.h>
#include <hal/displays.h>
#include <hal/dma.h>
#include <hal/gpdma.h>
#include <hal/interrupt.h>
#include <hal/octospi.h>

#include <math.h>
#include <string.h>

extern "C" {

// State shared by the service thread and the interrupts. A frame is encoded into spi_buf and the
// DMA channel configured but left off; front_display_driver_send_buf_start later enables it, and
// dma_isr runs at the end. Initialisation must come first, then the callback, then the warm-up
// with black frames, and only then real frames. There is a single buffer, so a new frame may be
// encoded only when the previous transfer is over.
FrontDisplayDriver led_driver;

// Spreads the four bits of a nibble to the even bit positions, leaving the odd ones free for LE:
// 1011 becomes 01000101, or 0x45.
const uint8_t interleave_lut[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                    0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

}  // extern "C"

namespace {

constexpr uint8_t kVsyncByte = 0xA8;  // LE high for three of the four cycles, data 0
constexpr size_t kWordBytes = 4;

void configure_channel(size_t length) {
    const KovaHalGpdmaTransfer transfer = {
        KOVA_HAL_GPDMA_REQUEST_OCTOSPI1,
        true,  // block-level request
        true,
        64,
        64,
        KovaHalGpdmaPriorityHigh,
        KOVA_HAL_GPDMA_NO_TRIGGER,
        false,
        led_driver.spi_buf,
        kova_hal_octospi_data_register(),
        uint32_t(length),
    };
    kova_hal_gpdma_channel_reset(led_driver.dma_channel);
    kova_hal_gpdma_channel_configure(led_driver.dma_channel, &transfer);
}

// Only prepares the transfer and tells the scan side that data is waiting; the channel is not
// enabled here.
void send_buffer() {
    const uint32_t channel = led_driver.dma_channel;
    kova_hal_gpdma_channel_clear_tc(channel);
    kova_hal_gpdma_channel_set_tc_interrupt(channel, true);
    configure_channel(FRONT_DISPLAY_SPI_BUF_SIZE);
    front_display_scan_data_sync_enable();
}

// Waits by polling, unlike a frame transfer. The completion flag is cleared at the end so that it
// is not taken for the end of a frame.
void write_reg(LedDriverCommand command, uint16_t red, uint16_t green, uint16_t blue) {
    const uint16_t data[3] = {red, green, blue};
    led_driver_build_reg(command, data);
    configure_channel(FRONT_DISPLAY_REG_WRITE_SIZE);
    kova_hal_gpdma_channel_enable(led_driver.dma_channel);
    while (kova_hal_gpdma_channel_is_enabled(led_driver.dma_channel)) kova_hal_cortex_delay_us(1);
    kova_hal_gpdma_channel_clear_tc(led_driver.dma_channel);
}

void send_init() {
    write_reg(LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730);
    write_reg(LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    write_reg(LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7);
    write_reg(LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001);
    write_reg(LedDriverCmdEnOp, 0, 0, 0);
}

void dma_isr(void* context) {
    (void)context;
    const uint32_t channel = led_driver.dma_channel;
    if (kova_hal_gpdma_channel_is_tc_interrupt(channel) && kova_hal_gpdma_channel_is_tc(channel)) {
        kova_hal_gpdma_channel_set_tc_interrupt(channel, false);
    }
    // The first FRONT_DISPLAY_WARM_UP_FRAMES completions are only counted, the next one turns the
    // output on, and those after it reach the callback. The service therefore gets no DrawEnd for
    // warm-up transfers.
    if (led_driver.refresh_count < FRONT_DISPLAY_WARM_UP_FRAMES) {
        led_driver.refresh_count = led_driver.refresh_count + 1;
    } else if (led_driver.refresh_count == FRONT_DISPLAY_WARM_UP_FRAMES) {
        front_display_scan_output_enable(true);
        led_driver.refresh_count = led_driver.refresh_count + 1;
    } else if (led_driver.load_done_callback) {
        led_driver.load_done_callback(led_driver.callback_context);
    }
}

void pins(GpioMode mode, GpioAltFn alt_fn) {
    const GpioPin* const all[] = {&gpio_led_sdi, &gpio_led_le, &gpio_led_dclk};
    for (const GpioPin* pin : all) {
        if (mode == GpioModeInput) {
            kova_hal_gpio_init_simple(pin, GpioModeInput);
        } else {
            kova_hal_gpio_init_ex(pin, mode, GpioPullNo, GpioSpeedMedium, alt_fn);
        }
    }
}

}  // namespace

extern "C" {

// Maps the sending order to pixel numbers. Three entries in a row share a display row and lie 24
// columns apart, from the right third to the left. Entry 0 gives 48 + 72 * 15 = 1128, entry 1
// gives 1104, and entry 24 jumps to row 0 with 48.
void led_driver_build_index_lut(uint16_t* lut) {
    for (uint32_t t = 0; t < FRONT_DISPLAY_PIXELS; t++) {
        const uint32_t a = t / 48;
        const uint32_t b = (t / 3) % 16;
        const uint32_t c = t % 3;
        const uint32_t y = b >= 8 ? b - 8 : 15 - b;
        lut[t] = uint16_t(a + 48 - 24 * c + 72 * y);
    }
}

void led_driver_build_gamma_lut(uint16_t* lut, uint8_t brightness) {
    if (brightness > 100) brightness = 100;
    // Brightness is built into the table: at 50 the scale is 32767, which is what input 255 then
    // yields. The curve has an exponent of about 2.86, so half input gives roughly 14 percent of
    // the scale.
    const uint32_t scale = uint32_t(brightness) * 65535u / 100u;
    for (int i = 0; i < 256; i++) {
        lut[i] = uint16_t(float(scale) * powf(float(i) / 255.0f, 1.0f / 0.35f));
    }
}

void led_driver_encode_word(uint8_t* out, uint16_t value) {
    // The highest nibble goes first: 0x1234 becomes 01 04 05 10.
    for (size_t k = 0; k < kWordBytes; k++) out[k] = interleave_lut[(value >> (12 - 4 * k)) & 0x0F];
}

// Raises LE in the last cycles before `end`, counting backwards with four cycles to a byte. Five
// cycles set 0xAA in the last byte and 0x02 in the one before. The bits are added to the data, so
// the words must be encoded first.
void led_driver_set_command(uint8_t* end, LedDriverCommand cycles) {
    for (uint32_t i = 0; i < uint32_t(cycles); i++) {
        end[-1 - int(i / 4)] |= uint8_t(0x02u << (2 * (i % 4)));
    }
}

void led_driver_encode_buffer(const uint8_t* frame) {
    uint8_t* out = led_driver.spi_buf;
    for (uint32_t n = 0; n < FRONT_DISPLAY_TRANSFERS; n++) {
        for (uint32_t s = 0; s < 3; s++) {
            const uint8_t* pixel = &frame[size_t(led_driver.index_lut[3 * n + s]) * 3];
            // Black needs no table lookup, as entry 0 is zero at any brightness. The bytes still
            // have to be cleared because they hold the previous frame.
            if ((pixel[0] | pixel[1] | pixel[2]) == 0) {
                memset(out, 0, 3 * kWordBytes);
            } else {
                for (int colour = 0; colour < 3; colour++) {
                    led_driver_encode_word(out + colour * kWordBytes, led_driver.gamma_lut[pixel[colour]]);
                }
            }
            out += 3 * kWordBytes;
        }
        // Marks the end of the three pixels just written, so it has to follow their encoding.
        led_driver_set_command(out, LedDriverCmdDataLatch);
    }
}

void led_driver_build_reg(LedDriverCommand command, const uint16_t data[3]) {
    memset(led_driver.spi_buf, 0, FRONT_DISPLAY_REG_WRITE_SIZE);
    uint8_t* out = led_driver.spi_buf;
    led_driver_encode_word(out, 0);
    led_driver_set_command(out + kWordBytes, LedDriverCmdPreactive);
    out += kWordBytes;
    for (int group = 0; group < 3; group++) {
        // Sends data[2] first, so with the order used by write_reg blue leads. With the leading
        // blank word this makes ten words, or 40 bytes.
        for (int chip = 2; chip >= 0; chip--) {
            led_driver_encode_word(out, data[chip]);
            out += kWordBytes;
        }
    }
    led_driver_set_command(out, command);
}

void front_display_driver_init(uint8_t initial_brightness) {
    // Also resets both counters, so every start goes through the warm-up again.
    memset(&led_driver, 0, sizeof(led_driver));
    led_driver_build_index_lut(led_driver.index_lut);
    led_driver_build_gamma_lut(led_driver.gamma_lut, initial_brightness);

    kova_hal_bus_enable(KovaHalBusOCTOSPI1);
    const KovaHalOctospiConfig config = {2, 31, 7, 2, true};
    kova_hal_octospi_configure(&config);
    kova_hal_octospi_io_manager_enable();
    pins(GpioModeAltFunctionPushPull, 10);

    kova_check(kova_hal_dma_allocate_gpdma_channel(&led_driver.dma_channel));
    kova_hal_interrupt_set_isr_ex(kova_hal_dma_get_gpdma_interrupt_id(led_driver.dma_channel),
                                  KovaHalInterruptPriorityHighest, dma_isr, nullptr);
    // Register writes go through the OCTOSPI and the DMA channel, so both must be ready by now.
    send_init();
}

void front_display_driver_deinit(void) {
    // The channel is stopped before the peripheral it feeds is switched off.
    kova_hal_gpdma_channel_reset(led_driver.dma_channel);
    kova_hal_gpdma_channel_deinit(led_driver.dma_channel);
    kova_hal_dma_free_gpdma_channel(led_driver.dma_channel);
    kova_hal_octospi_disable();
    kova_hal_bus_reset(KovaHalBusOCTOSPI1);
    kova_hal_bus_disable(KovaHalBusOCTOSPI1);
    pins(GpioModeInput, GpioAltFnUnused);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    // Set before the callback, as dma_isr may run between the two lines and would otherwise pass
    // an old context.
    led_driver.callback_context = context;
    led_driver.load_done_callback = callback;
}

void front_display_driver_start(void) {
    static const uint8_t black[FRONT_DISPLAY_FRAME_SIZE] = {};
    led_driver_encode_buffer(black);
    // The count advances in dma_isr, so a check right after send_buffer may still see the old
    // value and one more black frame goes out. The buffer is encoded only once and sent
    // repeatedly.
    while (led_driver.refresh_count < FRONT_DISPLAY_WARM_UP_FRAMES) {
        kova_delay_ms(5);
        send_buffer();
    }
}

void front_display_driver_send_frame(const uint8_t* frame) {
    kova_check(frame);
    led_driver_encode_buffer(frame);
    send_buffer();
}

// Changes only the table; data already in the buffer keeps its old brightness until the next frame
// is encoded.
void front_display_driver_set_brightness(uint8_t brightness) {
    led_driver_build_gamma_lut(led_driver.gamma_lut, brightness);
}

void front_display_driver_vsync_trig(void) {
    // Writes the byte directly to the OCTOSPI during the first FRONT_DISPLAY_WARM_UP_FRAMES calls
    // and does nothing afterwards.
    if (led_driver.vsync_count < FRONT_DISPLAY_WARM_UP_FRAMES) {
        kova_hal_octospi_write_data(kVsyncByte);
        led_driver.vsync_count = led_driver.vsync_count + 1;
    }
}

// Starts the transfer that send_buffer has configured, so it must not run before that.
void front_display_driver_send_buf_start(void) {
    kova_hal_gpdma_channel_enable(led_driver.dma_channel);
}

}  // extern "C"
