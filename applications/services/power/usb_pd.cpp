// USB Power Delivery sink.
#include "usb_pd.h"

#include "core/check.h"
#include <stdlib.h>

struct PowerUsbPd {
    KovaMessageQueue* message_queue;
    PowerUsbPdCapability caps;
    bool started;
};

PowerUsbPd* power_usb_pd_alloc(KovaMessageQueue** pd_queue) {
    kova_check(pd_queue);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    pd->message_queue = kova_message_queue_alloc(16, 40);
    *pd_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_msg_handler(KovaEventLoopObject* object, void* context) {
    kova_check(context);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    kova_check(object == pd->message_queue);
    uint8_t message[40];
    kova_check(kova_message_queue_get(pd->message_queue, message, 0) == KovaStatusOk);
}

void power_usb_pd_start(PowerUsbPd* usb_pd) {
    kova_check(usb_pd);
}

void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerUsbPdCapability* out) {
    kova_check(usb_pd && out);
    *out = usb_pd->caps;
}

void power_usb_pd_request_power(PowerUsbPd* usb_pd, uint32_t, uint32_t) {
    kova_check(usb_pd);
}
