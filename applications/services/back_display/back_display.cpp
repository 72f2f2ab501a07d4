// Back display service: double buffer, frame-ready gating, brightness and sleep.
#include "back_display_i.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>
#include <drivers/ssd1320.h>
#include <hal/gpio.h>
#include <hal/resources.h>
#include <toolbox/json_config.h>

#include <math.h>
#include <string.h>

// Takes whole grey frames from clients, packs them to four bits a pixel and writes them to the
// panel only at a frame-ready edge. back_display_draw converts into the draw buffer on the
// caller's thread and raises the draw event; the event handler then swaps the two buffers and
// marks the send buffer dirty. The pin interrupt raises the tearing event, and a dirty buffer is
// written then. Brightness, sleep and saving pass through the same handler under their own mutex.
// The two sizes must agree because ssd1320_draw gets a pointer and no length.
static_assert(BACK_DISPLAY_FRAME_SIZE == SSD1320_FRAME_SIZE);

namespace {

void apply_brightness(BackDisplaySrv* srv) {
    ssd1320_set_contrast(back_display_contrast(srv));
}

}  // namespace

extern "C" {

void back_display_convert(uint8_t* dst, const uint8_t* src) {
    for (size_t i = 0; i < BACK_DISPLAY_FRAME_SIZE; i++) {
        // Keeps the high four bits of each pixel: 0x12 then 0x34 become 0x30 | 0x01 = 0x31.
        dst[i] = uint8_t((src[2 * i + 1] & 0xF0) | (src[2 * i] >> 4));
    }
}

uint8_t back_display_contrast_from_light(uint32_t level) {
    // Limits the exponent before the power is taken: level 13 would give about 275, too much for a
    // uint8_t.
    if (level > 10) level = 10;
    uint8_t contrast = uint8_t(int(7.1433773f * powf(1.3242648f, float(level))));
    if (contrast == 0) contrast = 1;
    if (contrast > 118) contrast = 118;
    return contrast;
}

// Only exactly 255 selects the sensor value. An override of 0 to 100 maps linearly to 1 to 118, so
// 50 gives 50 * 117 / 100 + 1 = 59.
uint8_t back_display_contrast(const BackDisplaySrv* srv) {
    if (srv->brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO) return srv->sensor_contrast;
    uint8_t override = uint8_t(srv->brightness_override);
    if (override > 100) override = 100;
    return uint8_t(override * 117 / 100 + 1);
}

void back_display_tearing_callback(void* context) {
    kova_check(context);
    BackDisplaySrv* srv = static_cast<BackDisplaySrv*>(context);
    // Runs in the interrupt, so it only raises the event and leaves the transfer to the loop.
    kova_event_loop_set_custom_event(srv->event_loop, BackDisplayEventTearing);
}

void back_display_handle_events(uint32_t events, void* context) {
    kova_check(context);
    BackDisplaySrv* srv = static_cast<BackDisplaySrv*>(context);
    // Draw comes before tearing, so a frame that arrives together with an edge goes out on that
    // edge.
    if (events & BackDisplayEventDraw) {
        // The lock keeps the swap from happening while a client is still converting into the draw
        // buffer.
        kova_check(kova_mutex_acquire(srv->buffers_mutex, KovaWaitForever) == KovaStatusOk);
        uint8_t* swap = srv->send_buffer;
        srv->send_buffer = srv->draw_buffer;
        srv->draw_buffer = swap;
        kova_check(kova_mutex_release(srv->buffers_mutex) == KovaStatusOk);
        srv->dirty = true;
    }
    if ((events & BackDisplayEventTearing) && srv->dirty) {
        // Needs no lock: clients write through draw_buffer only, and send_buffer changes only in
        // the branch above.
        ssd1320_draw(srv->send_buffer);
        srv->dirty = false;
    }
    kova_check(kova_mutex_acquire(srv->property_mutex, KovaWaitForever) == KovaStatusOk);
    if (events & BackDisplayEventLightLevelUpdate) apply_brightness(srv);
    if (events & BackDisplayEventUpdateSleep) ssd1320_sleep_mode(srv->sleep_holders != 0);
    if (events & BackDisplayEventSaveConfig) {
        json_config_write_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_KEY, srv->brightness_override);
    }
    kova_check(kova_mutex_release(srv->property_mutex) == KovaStatusOk);
}

BackDisplaySrv* back_display_alloc(void) {
    BackDisplaySrv* srv = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    kova_check(srv);
    srv->event_loop = kova_event_loop_alloc();
    srv->buffers_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    srv->dirty = false;
    srv->property_mutex = kova_mutex_alloc(KovaMutexTypeNormal);

    const int brightness_default = BACK_DISPLAY_BRIGHTNESS_AUTO;
    srv->brightness_override = BACK_DISPLAY_BRIGHTNESS_AUTO;
    json_config_read_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_KEY, &srv->brightness_override,
                                &brightness_default);
    srv->sensor_contrast = back_display_contrast_from_light(0);

    kova_event_loop_set_custom_event_callback(srv->event_loop, back_display_handle_events, srv);
    ssd1320_init();
    apply_brightness(srv);

    kova_hal_gpio_init(&gpio_display_frame, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    // Edges can raise events from here on, so the loop, its callback and the panel are set up
    // first.
    kova_hal_gpio_add_int_callback(&gpio_display_frame, back_display_tearing_callback, srv);

    kova_thread_set_current_priority(KovaThreadPriorityHigh);
    // Published last, so a client that opens the record finds a complete service.
    kova_record_create(RECORD_BACK_DISPLAY, srv);
    return srv;
}

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* srv = back_display_alloc();
    kova_event_loop_run(srv->event_loop);
    return 0;
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* data) {
    kova_check(srv);
    kova_check(data);
    kova_check(kova_mutex_acquire(srv->buffers_mutex, KovaWaitForever) == KovaStatusOk);
    back_display_convert(srv->draw_buffer, data);
    kova_check(kova_mutex_release(srv->buffers_mutex) == KovaStatusOk);
    kova_event_loop_set_custom_event(srv->event_loop, BackDisplayEventDraw);
}

size_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

size_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

}  // extern "C"
