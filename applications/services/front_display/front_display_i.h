#pragma once
// Internals of the front display service, for its tests.
#include "front_display.h"
#include "front_display_driver.h"

#include <core/event_loop.h>
#include <core/pubsub.h>
#include <core/sync.h>
#include <power/power.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_QUEUE_SIZE 8
#define FRONT_DISPLAY_API_LOCK_DONE 1u
#define FRONT_DISPLAY_CONFIG_PATH "/data/config.json"
#define FRONT_DISPLAY_CONFIG_KEY "brightness"
#define FRONT_DISPLAY_BRIGHTNESS_AUTO 255
#define FRONT_DISPLAY_TAG "FrontDisplaySrv"

typedef KovaEventFlag* KovaApiLock;

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    KovaApiLock api_lock;
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int brightness_override;  // 0-100, or 255: the light level decides
    Power* power;
    KovaEventLoop* event_loop;
    KovaMessageQueue* message_queue;
    KovaPubSub* light_sensor_pubsub;  // no light sensor on this board: stays null
    bool enabled;
    bool send_in_progress;
    bool need_update;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

FrontDisplaySrv* front_display_alloc(void);
uint8_t front_display_brightness(const FrontDisplaySrv* srv);
// Handles one message as the queue's event callback does (the tests feed it directly).
void front_display_handle_message(FrontDisplaySrv* srv, const FrontDisplayMessage* message);
void front_display_update_done_callback(void* context);

#ifdef __cplusplus
}
#endif
