#pragma once
// Power service: the charger, the battery and USB power. Other threads reach it through the
// record "power" and the calls below.
#include <core/pubsub.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    uint8_t type;  // PowerEventType
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;           // percent
    int32_t current_battery;  // mA, positive while charging
    uint32_t current_usb;     // mA
    float voltage_battery;    // mV, filtered
    float voltage_usb;        // mV
    float temperature_charger;  // °C
    float temperature_battery;  // percent of the thermistor bias
    uint32_t charge_ilim_usb;     // mA
    uint32_t charge_ilim_battery;  // mA
    uint8_t debug[7];  // raw charger status (5 bytes) and fault (2 bytes)
} PowerInfo;

#define POWER_PD_CAPS_MAX 7

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;
    bool is_fixed;
} PowerPdCap;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;  // mV
    uint32_t current_max;  // mA
    uint32_t passive_mode_current;  // mA
    PowerPdCap cap[POWER_PD_CAPS_MAX];
} PowerPdInfo;

const char* power_battery_state_name(PowerBatteryState state);

int32_t power_srv_app(void* p);

// Blocks until the power thread has answered.
bool power_is_battery_ready(Power* power);
bool power_is_usb_connected(Power* power);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
void power_off(Power* power);
void power_reboot(Power* power, PowerRebootMode mode);
void power_charge_enable(Power* power, bool enable);
void power_set_charge_current(Power* power, int32_t current_ma);
// Asks the sink for `voltage_mv` at its default current.
void power_set_pd_mode(Power* power, int32_t voltage_mv);
KovaPubSub* power_get_pubsub(Power* power);

// Called by the USB Power Delivery sink for every new contract or fallback.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
