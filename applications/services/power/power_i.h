#pragma once
// Power service internals.
#include "power.h"
#include "usb_pd.h"

#include <core/event_loop.h>
#include <core/sync.h>
#include <core/thread.h>
#include <drivers/bq25798.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_TAG "Power"
#define POWER_QUEUE_SIZE 4
#define POWER_UPDATE_INTERVAL_MS 1000
#define POWER_API_LOCK_DONE 1u

typedef KovaEventFlag* KovaApiLock;

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    KovaApiLock lock;
    // Only the member that belongs to the type is valid. The pointer members refer to storage of
    // the waiting caller and must not be used once its lock has been set.
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
    };
} PowerMessage;

struct Power {
    KovaEventLoop* event_loop;
    KovaMessageQueue* message_queue;
    KovaSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    KovaPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    // The charger refused the last write of `input_current_limit`: the tick writes it again.
    bool input_current_limit_pending;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    KovaThreadId thread;
    // A contract report from the power thread that found its own queue full: queued as soon as a
    // message has been taken, instead of blocking the thread on itself.
    bool pd_update_pending;
    // One slot, not a list: a newer report overwrites a waiting one, so the latest contract wins.
    uint32_t pd_update_voltage;
    uint32_t pd_update_current;
};

Power* power_alloc(void);
void power_run(Power* power);

uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging);
void power_process_battery_state(Power* power, float voltage_mv, bool charging);
void power_update_info(void* context);
void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);
void power_log_charger_flags(uint32_t flags);

#ifdef __cplusplus
}
#endif
