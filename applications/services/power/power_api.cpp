// Calls of other threads into the power service: a message in its queue, answered by the power
// thread before the caller goes on.
#include "power_i.h"

#include <core/check.h>

namespace {

// Called by each blocking call below. The message may carry pointers into the caller's stack
// frame, so waiting without a timeout is what keeps them valid while the power thread uses them. A
// call from the power thread itself would wait for an answer that only this same thread can give.
void power_send(Power* power, PowerMessage& message) {
    kova_check(power);
    // The flag has to be in the message before it is queued, because the answer may come at once.
    // It belongs to the caller, who frees it after the wait.
    message.lock = kova_event_flag_alloc();
    kova_check(kova_message_queue_put(power->message_queue, &message, KovaWaitForever) == KovaStatusOk);
    kova_event_flag_wait(message.lock, POWER_API_LOCK_DONE, KovaFlagWaitAny, KovaWaitForever);
    kova_event_flag_free(message.lock);
}

}  // namespace

extern "C" {

bool power_is_battery_ready(Power* power) {
    kova_check(power);
    bool ready = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsBatteryReady;
    message.param_bool = &ready;
    power_send(power, message);
    return ready;
}

bool power_is_usb_connected(Power* power) {
    bool connected = false;
    PowerMessage message = {};
    message.type = PowerMessageTypeIsUsbConnected;
    message.param_bool = &connected;
    power_send(power, message);
    return connected;
}

void power_get_info(Power* power, PowerInfo* info) {
    kova_check(info);
    PowerMessage message = {};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    power_send(power, message);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    kova_check(info);
    PowerMessage message = {};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    power_send(power, message);
}

void power_off(Power* power) {
    PowerMessage message = {};
    message.type = PowerMessageTypeOff;
    power_send(power, message);
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message = {};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    power_send(power, message);
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage message = {};
    message.type = PowerMessageTypeChargeEnable;
    // The address of a parameter is enough here, since this frame lives until power_send returns.
    message.param_bool = &enable;
    power_send(power, message);
}

void power_set_charge_current(Power* power, int32_t current_ma) {
    PowerMessage message = {};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.param_int = &current_ma;
    power_send(power, message);
}

void power_set_pd_mode(Power* power, int32_t voltage_mv) {
    PowerMessage message = {};
    message.type = PowerMessageTypePdRequest;
    message.param_int = &voltage_mv;
    power_send(power, message);
}

// Reads the pointer straight from the struct without a message, so it does not wait for the power
// thread.
KovaPubSub* power_get_pubsub(Power* power) {
    kova_check(power);
    return power->event_pubsub;
}

}  // extern "C"
