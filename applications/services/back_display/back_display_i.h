#pragma once
// Internals of the back display service, for its tests.
#include "back_display.h"

#include <core/event_loop.h>
#include <core/pubsub.h>
#include <core/sync.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BACK_DISPLAY_FRAME_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT / 2)
#define BACK_DISPLAY_CONFIG_PATH "/data/config.json"
#define BACK_DISPLAY_CONFIG_KEY "brightness"
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255

enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventLightLevelUpdate = 4,
    BackDisplayEventSaveConfig = 8,
    BackDisplayEventUpdateSleep = 16,
};

struct BackDisplaySrv {
    KovaEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_FRAME_SIZE];
    KovaMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool dirty;
    KovaPubSub* light_sensor_events;  // no light sensor on this board: stays null
    KovaMutex* property_mutex;
    uint8_t sensor_contrast;
    int brightness_override;  // 0-100, or 255: the light level decides
    size_t sleep_holders;
};

BackDisplaySrv* back_display_alloc(void);
// Packs 160 x 80 grey bytes into 6400 bytes, the even pixel of each pair in the low nibble.
void back_display_convert(uint8_t* dst, const uint8_t* src);
uint8_t back_display_contrast_from_light(uint32_t level);
uint8_t back_display_contrast(const BackDisplaySrv* srv);
// The event loop's custom-event callback.
void back_display_handle_events(uint32_t events, void* context);
// The frame-ready interrupt callback.
void back_display_tearing_callback(void* context);

#ifdef __cplusplus
}
#endif
