// Front display service: the last frame, one transfer to the LED drivers at a time, the
// power-enable line and the brightness.
#include "front_display_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <hal/displays.h>
#include <toolbox/json_config.h>

#include <stdlib.h>
#include <string.h>

#include <type_traits>

// Frames, transfer completions, power-line changes and brightness settings all arrive as messages
// on one queue, which the event loop hands to a single handler one at a time. The handler keeps
// the newest frame and three flags: display running, transfer under way, and something still to
// send. A transfer starts only when the display runs and no other is under way; otherwise the
// pending flag stays set until a later message lets it go. Interrupt callbacks just post messages,
// so they leave this state alone.
static_assert(sizeof(void*) != 4 || sizeof(FrontDisplayMessage) == 12);  // 12 bytes on the device

namespace {

// Uses a zero timeout because an interrupt cannot wait. A full queue is fatal: losing a DrawEnd,
// for example, would leave send_in_progress set and hold back later frames.
void post_from_isr(FrontDisplaySrv* srv, FrontDisplayMessageType type) {
    FrontDisplayMessage message = {};
    message.type = type;
    kova_check(kova_message_queue_put(srv->message_queue, &message, 0) == KovaStatusOk);
}

void power_line_callback(void* context) {
    kova_check(context);
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    post_from_isr(srv, kova_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff);
}

// The completion callback is registered before the driver starts. The scan timer starts before the
// driver too, because queued frames go out from that timer's interrupt.
void start_display(FrontDisplaySrv* srv) {
    front_display_scan_init();
    front_display_driver_init(front_display_brightness(srv));
    front_display_driver_set_update_callback(front_display_update_done_callback, srv);
    front_display_scan_start();
    front_display_driver_start();
    kova_delay_ms(5);
}

void stop_display() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// Pulls the line low and releases it without reporting the service's own edges.
void power_reset() {
    // With the interrupt left on, the low pulse would queue an Off message, and the display about
    // to be started would be stopped again.
    kova_hal_display_power_pin_interrupt_disable();
    kova_hal_display_power_disable();
    kova_delay_ms(50);
    kova_hal_display_power_enable();
    kova_delay_ms(50);
    kova_hal_display_power_pin_interrupt_enable();
}

void send_last_frame(FrontDisplaySrv* srv) {
    // Cleared because this transfer carries the newest state; a change made while it runs sets the
    // flag again and causes one more send after DrawEnd.
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

void message_callback(KovaEventLoopObject* object, void* context) {
    kova_check(object);
    kova_check(context);
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if (kova_message_queue_get(srv->message_queue, &message, 0) != KovaStatusOk) {
        kova_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    front_display_handle_message(srv, &message);
}

}  // namespace

extern "C" {

uint8_t front_display_brightness(const FrontDisplaySrv* srv) {
    if (srv->brightness_override != FRONT_DISPLAY_BRIGHTNESS_AUTO) return uint8_t(srv->brightness_override);
    const uint32_t level = srv->sensor_level > 10 ? 10 : srv->sensor_level;
    // A quadratic curve, multiplied before dividing to keep integer precision: level 0 gives 25,
    // level 5 gives 25 + 1875 / 100 = 43, and level 10 gives 100.
    uint32_t brightness = 25 + (75 * level * level) / 100;
    if (brightness > 100) brightness = 100;
    return uint8_t(brightness);
}

void front_display_update_done_callback(void* context) {
    kova_check(context);
    post_from_isr(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

void front_display_handle_message(FrontDisplaySrv* srv, const FrontDisplayMessage* message) {
    // The type came through the queue as bytes: read it as a number, so that a value no
    // enumerator names is never loaded as the enumeration.
    std::underlying_type_t<FrontDisplayMessageType> type;
    memcpy(&type, &message->type, sizeof(type));
    switch (type) {
    case FrontDisplayMessageTypeDraw:
        kova_check(message->frame_buffer);
        memcpy(srv->last_frame, message->frame_buffer, FRONT_DISPLAY_FRAME_SIZE);
        if (srv->enabled && !srv->send_in_progress) {
            send_last_frame(srv);
        } else {
            // Only the newest frame is kept: if three arrive during one transfer, just the third
            // is sent afterwards. Frames drawn while the display is off are kept for the next On.
            srv->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        srv->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness:
        srv->brightness_override = message->brightness;
        json_config_write_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_CONFIG_KEY, srv->brightness_override);
        front_display_driver_set_brightness(front_display_brightness(srv));
        // The driver applies brightness when it encodes a frame, so the last frame has to be sent
        // again for a still picture to change.
        srv->need_update = true;
        break;
    case FrontDisplayMessageTypeLightSensor:
        // Here the brightness field carries a light level, not a percentage.
        srv->sensor_level = message->brightness;
        front_display_driver_set_brightness(front_display_brightness(srv));
        srv->need_update = true;
        break;
    case FrontDisplayMessageTypeOn:
        if (!srv->enabled) {
            power_reset();
            start_display(srv);
            srv->enabled = true;
            // Brings back the last frame after power returns, or black if none was drawn, since
            // the service is allocated zeroed.
            srv->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeOff:
        if (srv->enabled) stop_display();
        srv->enabled = false;
        // Stopping the driver may cut a transfer short, so its DrawEnd cannot be relied on; a flag
        // left set would block sending after the next On.
        srv->send_in_progress = false;
        break;
    default:
        KOVA_LOG_W(FRONT_DISPLAY_TAG, "Unknown message type %lu", (unsigned long)type);
        break;
    }
    // Wakes the caller once its frame is copied, not once it is shown. The caller then frees the
    // flag and may reuse the frame, so neither may be touched after this. Messages from interrupts
    // carry no flag.
    if (message->api_lock) kova_event_flag_set(message->api_lock, FRONT_DISPLAY_API_LOCK_DONE);
    if (srv->enabled && !srv->send_in_progress && srv->need_update) send_last_frame(srv);
}

FrontDisplaySrv* front_display_alloc(void) {
    FrontDisplaySrv* srv = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    kova_check(srv);
    const int brightness_default = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    srv->brightness_override = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    json_config_read_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_CONFIG_KEY, &srv->brightness_override,
                                &brightness_default);
    srv->sensor_level = 0;
    srv->event_loop = kova_event_loop_alloc();
    srv->message_queue = kova_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    kova_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue, KovaEventLoopEventIn,
                                            message_callback, srv);
    srv->power = static_cast<Power*>(kova_record_open(RECORD_POWER));

    kova_hal_display_power_pin_init();
    kova_hal_display_power_enable();
    // Attached after the queue is created, because the callback posts to it.
    kova_hal_display_power_pin_attach_callback(power_line_callback, srv);
    kova_delay_ms(50);

    // If the battery is not ready, the display stays off until an On message starts it.
    if (power_is_battery_ready(srv->power)) {
        start_display(srv);
        srv->enabled = true;
    }
    kova_record_create(RECORD_FRONT_DISPLAY, srv);
    return srv;
}

int32_t front_display_srv(void* p) {
    (void)p;
    FrontDisplaySrv* srv = front_display_alloc();
    kova_log_print_format(KovaLogLevelInfo, FRONT_DISPLAY_TAG, "Front Display Service started");
    kova_event_loop_run(srv->event_loop);
    return 0;
}

// Must not be called from the service's own thread: the wait ends only when the event loop handles
// the message. Each call has its own flag, so concurrent callers do not wake one another.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    kova_check(srv);
    kova_check(frame_buffer);
    FrontDisplayMessage message = {};
    message.api_lock = kova_event_flag_alloc();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    kova_check(kova_message_queue_put(srv->message_queue, &message, KovaWaitForever) == KovaStatusOk);
    kova_event_flag_wait(message.api_lock, FRONT_DISPLAY_API_LOCK_DONE, KovaFlagWaitAny, KovaWaitForever);
    kova_event_flag_free(message.api_lock);
}

}  // extern "C"
