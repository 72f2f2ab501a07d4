// Stand-in for the USB Power Delivery sink until it lands.
#include "power_usb_pd_placeholder.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <cstdlib>
#include <cstring>

struct PowerUsbPd {
    KovaMessageQueue* queue;
    PowerUsbPdCapability caps;
};

extern "C" {

PowerUsbPd* power_usb_pd_alloc(KovaMessageQueue** pd_queue) {
    kova_check(pd_queue);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(malloc(sizeof(PowerUsbPd)));
    // The 40 must match the size of the buffer in power_usb_pd_msg_handler, which takes messages
    // out of this queue.
    pd->queue = kova_message_queue_alloc(16, 40);
    pd->caps.passive_mode_current = 500;
    *pd_queue = pd->queue;
    return pd;
}

void power_usb_pd_msg_handler(KovaEventLoopObject* object, void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    kova_check(pd && object == pd->queue);
    uint8_t message[40];
    // The zero timeout relies on the event loop calling only when a message is waiting; an empty
    // queue fails the check. The content is dropped.
    kova_check(kova_message_queue_get(pd->queue, message, 0) == KovaStatusOk);
}

void power_usb_pd_start(PowerUsbPd* pd) {
    kova_check(pd);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out) {
    kova_check(pd && out);
    std::memcpy(out, &pd->caps, sizeof(*out));
}

// The request is accepted and dropped, so no new contract follows from it.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    kova_check(pd);
    (void)voltage_mv;
    (void)current_ma;
}

}  // extern "C"
