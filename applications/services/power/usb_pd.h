#pragma once
// USB Power Delivery sink on the Type-C port (UCPD1): attachment, source capabilities, contracts.
// All protocol work runs in the power thread through the sink's message queue.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/event_loop_link.h"
#include "core/sync.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_USB_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position in the source's list
    bool is_fixed;
} PowerUsbPdCap;

typedef struct {
    uint32_t passive_mode_current;  // mA
    size_t cap_number;
    uint8_t cc_line;         // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current;  // position of the accepted request, 0 = none
    PowerUsbPdCap cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

typedef struct PowerUsbPd PowerUsbPd;
typedef struct Power Power;

// Allocates the sink; its event queue is returned through `pd_queue` for the power service's loop.
PowerUsbPd* power_usb_pd_alloc(KovaMessageQueue** pd_queue);

// Event handler of the sink's queue (context: the sink).
void power_usb_pd_msg_handler(KovaEventLoopObject* object, void* context);

// Starts the sink (once).
void power_usb_pd_start(PowerUsbPd* usb_pd);

// Copies the current capabilities under the sink's lock.
void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerUsbPdCapability* out);

// Asks for a contract at `voltage_mv`; `current_ma` 0 means the capability's maximum.
void power_usb_pd_request_power(PowerUsbPd* usb_pd, uint32_t voltage_mv, uint32_t current_ma);

// Implemented by the power service: a contract was established or the source fell back.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
