#pragma once
// Stand-in for the USB Power Delivery sink until it lands: a queue nobody posts to and no
// capabilities.
#include <core/event_loop.h>
#include <core/sync.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

typedef struct {
    uint32_t passive_mode_current;
    size_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id_current;
    struct {
        uint32_t voltage_min;
        uint32_t voltage_max;
        uint32_t current_max;
        uint8_t pdo_id;
        bool is_fixed;
    } cap[7];
} PowerUsbPdCapability;

PowerUsbPd* power_usb_pd_alloc(KovaMessageQueue** pd_queue);
void power_usb_pd_msg_handler(KovaEventLoopObject* object, void* context);
void power_usb_pd_start(PowerUsbPd* pd);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out);
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
