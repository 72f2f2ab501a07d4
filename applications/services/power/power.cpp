// Power service: allocation, start-up, the once-a-second update, the charger interrupt and the
// message handling, all in the power thread.
#include "power_i.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/cortex.h>
#include <hal/gpio.h>
#include <hal/init.h>
#include <hal/power.h>
#include <hal/resources.h>
#include <toolbox/lowpass.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

// Runs the power thread around one event loop: charger interrupts, API messages, USB PD messages
// and a periodic tick are all handled there, so the shared Power state needs no lock. An interrupt
// only releases a semaphore; the loop then reads the charger over I2C, while the tick turns status
// and measurements into PowerInfo, events and battery states. Other threads reach the state
// through queued messages, whose lock flag tells the sender that the answer is ready. USB PD
// reports travel through the same queue and end as an input current limit written to the charger.
// Charger registers are accessed only while the I2C bus is held, and power_alloc must come before
// power_run.
static_assert(sizeof(void*) != 4 || sizeof(PowerMessage) == 16);  // 16 bytes on the device
// The sizes are pinned so that a change of layout stops the build. PowerPdInfo is copied out to
// callers as one block.
static_assert(sizeof(PowerPdInfo) == 128);
static_assert(sizeof(PowerEvent) == 1);

namespace {

// One entry for every 5 % from 0 to 100 %, ends included: index 12 is the voltage in mV at 60 %.
// Entries must not decrease, as table_percent takes the first one above the measured voltage.
constexpr size_t kTableSize = 21;
using Table = uint16_t[kTableSize];

// The low tables hold for a battery current of 300 mA and the high ones for 2500 mA;
// power_get_battery_charge draws a straight line between them. Under load a higher current pulls
// the voltage down, so the same percentage sits at a lower voltage here: 50 % is 3707 mV at low
// load and 3563 mV at high load.
constexpr Table vbat_load_low = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                 3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr Table vbat_load_high = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                  3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
// While charging the effect is reversed: the current lifts the voltage, so the high table lies at
// or above the low one. 50 % is 3777 mV at low current and 3892 mV at high current.
constexpr Table vbat_charge_low = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                   3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
// The last three entries are equal, so the curve rises to 90 % just below 4300 mV and then jumps
// to 100 %.
constexpr Table vbat_charge_high = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                    3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

// A milli-unit value as the two arguments of "%u.%03u".
#define MILLI(value) unsigned((value) / 1000), unsigned((value) % 1000)

constexpr float kFilterAlpha = 0.9f;
// A stored battery voltage below this counts as no history yet, and the next measurement replaces
// it unfiltered.
constexpr float kFilterStartMv = 2500.0f;

KovaHalI2cBusHandle* const charger_bus = &kova_hal_i2c_handle_1;

// Interpolates linearly inside the 5 % step that holds the voltage. With vbat_load_low and 3817
// mV, the step from 3799 (index 12) to 3835 gives 60 + 5 * 18 / 36 = 62.5. Voltages at or below
// the first entry give 0, and those at or above the last give 100.
float table_percent(const Table& table, float voltage) {
    if (voltage <= table[0]) return 0;
    for (size_t i = 0; i + 1 < kTableSize; i++) {
        // The comparison is strict, so the chosen step has its upper end above the voltage and its
        // lower end at or below it. The divisor is therefore positive even in a table with equal
        // neighbours.
        if (table[i + 1] > voltage) {
            return 5.0f * float(i) + 5.0f * (voltage - table[i]) / float(table[i + 1] - table[i]);
        }
    }
    return 100;
}

// An event carries its type and no value; a subscriber that needs the new figures has to ask for
// them with a message.
void publish(Power* power, PowerEventType type) {
    PowerEvent event = {uint8_t(type)};
    kova_pubsub_publish(power->event_pubsub, &event);
}

// Computes the event instead of looking it up. This holds only while the events of the battery
// states follow the order of PowerBatteryState and each state's start event lies two after the
// previous one: state value 1 gives PowerEventBatteryNormalStart + 2. A new state or event must
// keep that spacing, here and in stop_event.
PowerEventType start_event(PowerBatteryState state) {
    return PowerEventType(PowerEventBatteryNormalStart + 2 * int(state));
}

PowerEventType stop_event(PowerBatteryState state) {
    return PowerEventType(PowerEventBatteryNormalStop + 2 * int(state));
}

// Termination is left out: a finished charge counts as not charging, and power_update_info reports
// it as is_full_charged instead.
bool charging_stat(uint8_t chg_stat) {
    switch (chg_stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
    case Bq25798ChargerStatusChargeStatPre:
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
        return true;
    default:
        return false;
    }
}

// Decides when USB PD may be started. Trickle and pre-charge are left out, so negotiation waits
// until the battery has got past these early phases; a battery that is already full (termination)
// qualifies at once.
bool pd_start_stat(uint8_t chg_stat) {
    return chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff || chg_stat == Bq25798ChargerStatusChargeStatTermination;
}

// Writes `input_current_limit` to the charger (bus held). A refused write leaves the chip at its
// old limit, possibly above what the source offers, so it is tried again at every tick until it
// goes through.
void power_apply_input_current_limit(Power* power) {
    if (bq25798_set_input_current_limit(charger_bus, power->input_current_limit)) {
        // Success is logged only after an earlier failure, so the routine writes stay silent.
        if (power->input_current_limit_pending) {
            KOVA_LOG_I(POWER_TAG, "Input current limit %lu mA set",
                       (unsigned long)power->input_current_limit);
        }
        power->input_current_limit_pending = false;
        return;
    }
    // The pending flag also limits the error to one line for a run of failures; without it, the
    // retry at every tick would fill the log.
    if (!power->input_current_limit_pending) {
        KOVA_LOG_E(POWER_TAG, "Failed to set the input current limit to %lu mA, trying again",
                   (unsigned long)power->input_current_limit);
    }
    power->input_current_limit_pending = true;
}

// Runs in interrupt context, where an I2C transfer that waits for the bus is not possible, so it
// only wakes the event loop. The semaphore holds at most one token, so several edges before the
// handler runs lead to a single read of the flags.
void power_interrupt_isr(void* context) {
    Power* power = static_cast<Power*>(context);
    kova_semaphore_release(power->gpio_semaphore);
}

void power_interrupt_handler(KovaEventLoopObject* object, void* context) {
    Power* power = static_cast<Power*>(context);
    kova_check(power);
    kova_check(object == power->gpio_semaphore);
    // The token is taken before the charger check, so that the next edge can signal again even
    // when the handler returns early. A wait of 0 is enough because the loop calls this only when
    // a token is there.
    kova_check(kova_semaphore_acquire(power->gpio_semaphore, 0) == KovaStatusOk);
    // Without a charger there is nothing to ask; its line only floats on the pull-up.
    if (!power->state.charger_alive) return;

    kova_hal_i2c_acquire(charger_bus);
    uint32_t flags = 0;
    if (bq25798_get_charger_irq_flags(charger_bus, &flags)) {
        power_log_charger_flags(flags);
    } else {
        KOVA_LOG_E(POWER_TAG, "Failed to read the charger's interrupt flags");
    }
    Bq25798ChargerStatus status = {};
    const bool status_ok = bq25798_get_charger_status(charger_bus, &status);
    if (status_ok && (flags & Bq25798ChargerFlagVbusPresent)) {
        const bool present = status.vbus_present;
        // The stored limit is written again whenever the supply appears, so the charger works with
        // the service's value for the new connection.
        if (present) power_apply_input_current_limit(power);
        // Only a real change is published; an interrupt that repeats the known state sends no
        // event.
        if (present != power->state.usb_connected) {
            power->state.usb_connected = present;
            publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    // The converter is switched on at every handled interrupt, whether or not the reads before it
    // succeeded, and power_update_info later collects its values.
    bq25798_adc_enable(charger_bus, true);
    kova_hal_i2c_release(charger_bus);
}

// The mode comes from a message and may hold any number; an unknown one does nothing, and the
// sender's lock is still set afterwards.
void power_handle_reboot(Power* power, uint32_t mode) {
    switch (mode) {
    case PowerRebootHardware:
        kova_hal_i2c_acquire(charger_bus);
        bq25798_power_switch(charger_bus, Bq25798PowerReset);
        kova_hal_i2c_release(charger_bus);
        // Gives the charger 100 ms to cut the power. Code still running after that means the reset
        // did not happen, and the crash ends the run instead.
        kova_delay_ms(100);
        kova_crash("Should never happen");
    case PowerRebootNormal:
        // The 917 has to be reset first, as nothing after kova_hal_power_reset is meant to run.
        kova_hal_power_reset_917(false);
        kova_hal_power_reset();
    case PowerRebootNormalU5:
        kova_hal_power_reset();
    case PowerRebootNormal917:
        kova_hal_power_reset_917(false);
        break;
    case PowerRebootDfuU5:
        kova_hal_deinit_early();
        kova_hal_cortex_jump(KovaHalCortexJumpDFU);
        break;
    case PowerRebootDfu917:
        kova_hal_power_reset_917(true);
        break;
    default:
        break;
    }
    (void)power;
}

// An enumeration field as the number it holds (the message may carry any value).
template <typename Enum>
uint32_t raw(const Enum& field) {
    uint32_t value = 0;
    // Copies the bytes instead of casting, because reading an enumeration with a value outside its
    // range is not something the compiler has to handle, and it could drop the default branches.
    // The size is the smaller of the two, so an enumeration stored in one byte also works; the
    // remaining bytes of value stay 0.
    std::memcpy(&value, &field, sizeof(value) < sizeof(field) ? sizeof(value) : sizeof(field));
    return value;
}

// Pointers in a message belong to the sender and must stay valid until its lock flag is set. A
// sender without a lock gets no sign of completion, so it must not pass pointers to short-lived
// variables.
void power_handle_message(Power* power, const PowerMessage& message) {
    switch (raw(message.type)) {
    case PowerMessageTypeOff:
        kova_hal_i2c_acquire(charger_bus);
        bq25798_power_switch(charger_bus, Bq25798PowerOff);
        kova_hal_i2c_release(charger_bus);
        break;
    case PowerMessageTypeReboot:
        power_handle_reboot(power, raw(message.reboot_mode));
        break;
    case PowerMessageTypeGetInfo:
        kova_check(message.power_info);
        *message.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        kova_check(message.param_bool);
        *message.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        kova_check(message.param_bool);
        *message.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        kova_check(message.param_bool);
        // The setting is also kept in Power, because power_update_info reports it from there and
        // does not read it back from the charger.
        power->charger_enabled = *message.param_bool;
        kova_hal_i2c_acquire(charger_bus);
        bq25798_charge_enable(charger_bus, power->charger_enabled);
        kova_hal_i2c_release(charger_bus);
        break;
    case PowerMessageTypeSetChargeCurrent:
        kova_check(message.param_int);
        power->charger_current_limit = uint32_t(*message.param_int);
        kova_hal_i2c_acquire(charger_bus);
        bq25798_set_charge_current_limit(charger_bus, power->charger_current_limit);
        kova_hal_i2c_release(charger_bus);
        break;
    case PowerMessageTypePdGetInfo:
        kova_check(message.pd_info);
        std::memcpy(message.pd_info, &power->pd_info, sizeof(PowerPdInfo));
        break;
    case PowerMessageTypePdRequest:
        kova_check(message.param_int);
        // Without a battery or before USB PD has started, the request is dropped without an error;
        // the sender's lock is still set.
        if (power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_request_power(power->usb_pd, uint32_t(*message.param_int), 0);
        }
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
        break;
    default:
        kova_check(false);  // unknown message type
    }
    // This must stay the last step: once the flag is set, the waiting thread may read the result
    // and give up the memory behind the message's pointers.
    if (message.lock) kova_event_flag_set(message.lock, POWER_API_LOCK_DONE);
}

void power_message_handler(KovaEventLoopObject* object, void* context) {
    Power* power = static_cast<Power*>(context);
    kova_check(power);
    kova_check(object == power->message_queue);
    PowerMessage message;
    kova_check(kova_message_queue_get(power->message_queue, &message, 0) == KovaStatusOk);
    // A report deferred on a full queue takes the place just freed, behind the earlier ones.
    if (power->pd_update_pending) {
        PowerMessage deferred = {};
        deferred.type = PowerMessageTypeUsbPdUpdate;
        deferred.pd_mode.voltage = power->pd_update_voltage;
        deferred.pd_mode.current = power->pd_update_current;
        // The put may fail when another thread fills the free place first. The flag then stays set
        // and the next message taken brings another try. It happens before the current message is
        // handled, so a report caused by that message comes after the deferred one.
        if (kova_message_queue_put(power->message_queue, &deferred, 0) == KovaStatusOk) power->pd_update_pending = false;
    }
    power_handle_message(power, message);
}

// The caller must hold the charger bus, as power_run does. This sets the starting values against
// which power_update_info later detects changes, and unlike that method it publishes the battery
// state unconditionally.
void power_read_start_state(Power* power) {
    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(charger_bus, &status);
    power->state.usb_connected = status.vbus_present;
    if (status.vbat_present_stat) {
        power->state.battery_ready = true;
        publish(power, PowerEventBatteryPresent);
        KOVA_LOG_I(POWER_TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        publish(power, PowerEventBatteryNotPresent);
        KOVA_LOG_I(POWER_TAG, "Battery is not present");
    }
}

}  // namespace

extern "C" {

const char* power_battery_state_name(PowerBatteryState state) {
    switch (state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

// Reads the percentage at 300 mA and at 2500 mA and moves between them by the actual current.
// Example: 3800 mV at -1400 mA without charging gives about 60.1 and 75.2; (1400 - 300) / 2200 is
// 0.5, so the result is 67.6, cut to 67.
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging) {
    // The charge curves need a current that really flows into the battery. When the system draws
    // more than the source supplies, the current is not positive and the load curves apply despite
    // the charging status.
    const bool charging = is_charging && current_ma > 0;
    const float low = table_percent(charging ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float high = table_percent(charging ? vbat_charge_high : vbat_load_high, voltage_mv);
    float result = low + (high - low) * (float(std::abs(current_ma)) - 300.0f) / 2200.0f;
    // Currents below 300 or above 2500 mA extend the line beyond the two curves, so the result can
    // leave 0 to 100. It has to be limited before the cast, since a float outside the range of
    // uint8_t has no defined conversion.
    if (result > 100.0f) result = 100.0f;
    if (result < 0.0f) result = 0.0f;
    return uint8_t(result);
}

// Uses separate thresholds for falling and rising voltage, so a value near a limit does not make
// the state flip. Normal turns Low below 3300 mV but returns only above 3500: 3290 gives Low, 3400
// keeps it, 3501 gives Normal. Below 3100 the state is Critical, which is left for Low above 3300.
// Charging forces Normal at any voltage.
void power_process_battery_state(Power* power, float voltage_mv, bool charging) {
    const PowerBatteryState old_state = power->battery_state;
    PowerBatteryState new_state = old_state;
    if (charging) {
        new_state = PowerBatteryStateNormal;
    } else if (old_state == PowerBatteryStateNormal) {
        if (voltage_mv < 3100) new_state = PowerBatteryStateCritical;
        else if (voltage_mv < 3300) new_state = PowerBatteryStateLow;
    } else if (old_state == PowerBatteryStateLow) {
        if (voltage_mv > 3500) new_state = PowerBatteryStateNormal;
        else if (voltage_mv < 3100) new_state = PowerBatteryStateCritical;
    } else if (old_state == PowerBatteryStateCritical) {
        if (voltage_mv > 3500) new_state = PowerBatteryStateNormal;
        else if (voltage_mv > 3300) new_state = PowerBatteryStateLow;
    }
    if (new_state == old_state) return;
    KOVA_LOG_D(POWER_TAG, "Battery state transition: %s -> %s", power_battery_state_name(old_state),
               power_battery_state_name(new_state));
    // The old state's stop event goes out before the new state's start event, so a subscriber
    // never sees two states active at once.
    publish(power, stop_event(old_state));
    power->battery_state = new_state;
    publish(power, start_event(new_state));
}

// All three reads must succeed before anything in info changes, so info never mixes values from a
// failed tick with new ones. A failed tick also publishes nothing.
void power_update_info(void* context) {
    Power* power = static_cast<Power*>(context);
    kova_check(power);
    // Without a charger there is nothing new to report.
    if (!power->state.charger_alive) return;

    Bq25798ChargerStatus status = {};
    Bq25798ChargerFault fault = {};
    Bq25798AdcValues adc = {};
    kova_hal_i2c_acquire(charger_bus);
    // The retry shares the bus hold with the reads and comes first, so a later read failure does
    // not delay it.
    if (power->input_current_limit_pending) power_apply_input_current_limit(power);
    const char* failed = nullptr;
    if (!bq25798_get_charger_status(charger_bus, &status)) failed = "status";
    else if (!bq25798_get_charger_fault(charger_bus, &fault)) failed = "fault";
    else if (!bq25798_get_adc_values(charger_bus, &adc)) failed = "measurements";
    kova_hal_i2c_release(charger_bus);
    // A glitch on the bus must not halt the device: keep what we had and try again next tick.
    if (failed) {
        KOVA_LOG_E(POWER_TAG, "Failed to read charger %s, keeping the last values", failed);
        return;
    }
    // The debug area holds the raw status bytes directly followed by the fault bytes; a reader
    // must use the same two structures in this order.
    std::memcpy(power->info.debug, &status, sizeof(status));
    std::memcpy(power->info.debug + sizeof(status), &fault, sizeof(fault));

    // Events are sent only when presence changes, not at every tick.
    if (!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        publish(power, PowerEventBatteryPresent);
        KOVA_LOG_I(POWER_TAG, "Battery is ready");
    } else if (power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        publish(power, PowerEventBatteryNotPresent);
        KOVA_LOG_I(POWER_TAG, "Battery is not present");
    }

    power->state.usb_connected = status.vbus_present;

    PowerInfo& info = power->info;
    // At start the stored voltage is 0, and filtering from there would show a nearly empty battery
    // for many ticks. A first reading of 3900 mV is therefore taken as it is, and later readings
    // are smoothed against it.
    if (info.voltage_battery < kFilterStartMv) {
        info.voltage_battery = float(adc.bat_v);
    } else {
        info.voltage_battery = dsp_low_pass(float(adc.bat_v), info.voltage_battery, kFilterAlpha);
    }

    const bool is_charging = charging_stat(status.chg_stat);
    if (is_charging != info.is_charging) {
        info.is_charging = is_charging;
        publish(power, PowerEventChargingStateUpdate);
    }

    const uint8_t raw_charge = power_get_battery_charge(float(adc.bat_v), adc.bat_i, info.is_charging);
    if (raw_charge != info.charge) {
        info.charge = raw_charge;
        publish(power, PowerEventChargeAmountUpdate);
    }

    info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.bat_i;
    info.current_usb = adc.usb_i;
    info.voltage_usb = float(adc.usb_v);
    info.temperature_charger = adc.temp_charger;
    info.temperature_battery = adc.temp_bat_pct;

    info.charge = power_get_battery_charge(info.voltage_battery, adc.bat_i, info.is_charging);
    // These three are the settings the service has asked for, not values read from the chip. While
    // a limit write is pending, info already shows the new limit.
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;

    if (pd_start_stat(status.chg_stat) && !power->state.pd_initialized) {
        KOVA_LOG_I(POWER_TAG, "Initializing USB PD");
        // Set before the start call, so USB PD is started once per run. The flag also opens the
        // way for power requests in power_handle_message and power_handle_pd_update.
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // Comes last because it needs the voltage and charging state just updated. The smoothed
    // voltage keeps a short dip under load from changing the state.
    power_process_battery_state(power, info.voltage_battery, info.is_charging);
}

// Prints the whole mask and then one line for each known bit that is set. A bit without a table
// entry still shows in the hexadecimal line.
void power_log_charger_flags(uint32_t flags) {
    static const struct {
        uint32_t flag;
        const char* line;
    } kLines[] = {
        {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
        {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
        {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
        {Bq25798ChargerFlagPowerGood, "\tPower good"},
        {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
        {Bq25798ChargerFlagWd, "\tWatchdog"},
        {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
        {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
        {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
        {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
        {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
        {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
        {Bq25798ChargerFlagICOStatus, "\tICO status"},
        {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
        {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
        {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
        {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
        {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
        {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
        {Bq25798ChargerFlagAdcDone, "\tADC done"},
        {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
        {Bq25798ChargerFlagTsHot, "\tThermal shutdown"},
        {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
        {Bq25798ChargerFlagTsCool, "\tThermal cool"},
        {Bq25798ChargerFlagTsCold, "\tThermal cold"},
        {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
    };
    KOVA_LOG_D(POWER_TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for (const auto& entry : kLines) {
        if (flags & entry.flag) KOVA_LOG_D(POWER_TAG, "%s", entry.line);
    }
}

void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    // Volts and amperes with three decimals ("%.3f"), printed from the whole milli-units.
    KOVA_LOG_I(POWER_TAG, "USB PD Mode: %u.%03uV %u.%03uA", MILLI(voltage_mv), MILLI(current_ma));

    // The report carries only the agreed voltage and current, so the list of source capabilities
    // is fetched here, at handling time.
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    KOVA_LOG_I(POWER_TAG, "PD Capabilities: %u (default %u.%03uA)", unsigned(caps.cap_number),
               MILLI(caps.passive_mode_current));
    // The reported number may exceed the array, so both loops below run on the limited count,
    // which is also what pd_info passes on.
    const size_t count = caps.cap_number < POWER_PD_CAPS_MAX ? caps.cap_number : POWER_PD_CAPS_MAX;
    for (size_t i = 0; i < count; i++) {
        const auto& cap = caps.cap[i];
        if (cap.is_fixed) {
            KOVA_LOG_I(POWER_TAG, "[%u] fixed %u.%03uV %u.%03uA", unsigned(cap.pdo_id), MILLI(cap.voltage_max),
                       MILLI(cap.current_max));
        } else {
            KOVA_LOG_I(POWER_TAG, "[%u] PPS %u.%03u-%u.%03uV %u.%03uA", unsigned(cap.pdo_id), MILLI(cap.voltage_min),
                       MILLI(cap.voltage_max), MILLI(cap.current_max));
        }
    }

    PowerPdInfo& pd = power->pd_info;
    pd.voltage_set = voltage_mv;
    pd.current_max = current_ma;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.passive_mode_current = caps.passive_mode_current;
    pd.cap_number = uint8_t(count);
    for (size_t i = 0; i < POWER_PD_CAPS_MAX; i++) {
        // Clears every entry first, so offers of an earlier source with a longer list do not
        // remain behind the new ones.
        pd.cap[i] = {};
        if (i < count) {
            pd.cap[i] = {caps.cap[i].voltage_min, caps.cap[i].voltage_max, caps.cap[i].current_max,
                         caps.cap[i].pdo_id, caps.cap[i].is_fixed};
        }
    }

    // A source that settles at 5 V but offers more than one capability is asked for 9 V. The
    // answer arrives as another report; at 9000 mV this condition is false, so an accepted request
    // is not repeated.
    if (voltage_mv == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, 9000, 0);
    }

    kova_hal_i2c_acquire(charger_bus);
    // Stored before the write, because power_apply_input_current_limit takes the value from here
    // and its retries need it after a failure.
    power->input_current_limit = current_ma;
    power_apply_input_current_limit(power);
    kova_hal_i2c_release(charger_bus);
}

// May be called from any thread. A foreign thread waits for room in the queue; the power thread
// itself cannot, since it alone empties that queue and would block forever.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    kova_check(power);
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    if (kova_thread_get_current_id() == power->thread) {
        // The power thread must never wait on its own queue: on a full queue the report waits
        // beside it until a message has been taken (the latest deferred report wins).
        if (!power->pd_update_pending && kova_message_queue_put(power->message_queue, &message, 0) == KovaStatusOk) {
            return;
        }
        // While one report is deferred, a newer one replaces it and does not try the queue.
        // Otherwise the older report could be queued behind the newer and its current limit would
        // be the last one applied.
        power->pd_update_pending = true;
        power->pd_update_voltage = voltage_mv;
        power->pd_update_current = current_ma;
        return;
    }
    kova_check(kova_message_queue_put(power->message_queue, &message, KovaWaitForever) == KovaStatusOk);
}

// The zeroed memory makes all flags, info and pd_info start empty; only defaults other than zero
// need setting. The charger is not touched here, so the limits take effect in power_run.
Power* power_alloc(void) {
    Power* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->event_loop = kova_event_loop_alloc();
    power->gpio_semaphore = kova_semaphore_alloc(1, 0);
    power->message_queue = kova_message_queue_alloc(POWER_QUEUE_SIZE, sizeof(PowerMessage));
    power->input_current_limit = 500;
    power->charger_current_limit = 1500;
    power->charger_enabled = true;
    power->state.battery_ready = false;
    power->battery_state = PowerBatteryStateNormal;
    kova_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, KovaEventLoopEventIn,
                                            power_message_handler, power);
    KovaMessageQueue* pd_queue = nullptr;
    // The USB PD part hands back its own queue, and the power event loop serves it. Its handler
    // therefore runs in the power thread too and cannot overlap the handlers here.
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    kova_event_loop_subscribe_message_queue(power->event_loop, pd_queue, KovaEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    kova_event_loop_tick_set(power->event_loop, POWER_UPDATE_INTERVAL_MS, power_update_info, power);
    power->event_pubsub = kova_pubsub_alloc();
    return power;
}

// Must be called from the thread that is to serve the loop, as its id decides in
// power_on_usb_pd_update whether waiting is allowed.
void power_run(Power* power) {
    power->thread = kova_thread_get_current_id();

    KOVA_LOG_I(POWER_TAG, "Configuring interrupt source");
    // The semaphore is subscribed before the interrupt is enabled. An edge during the set-up below
    // leaves its token waiting until the loop runs.
    kova_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, KovaEventLoopEventIn,
                                        power_interrupt_handler, power);
    kova_hal_gpio_init(&gpio_charger_int, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    kova_hal_gpio_add_int_callback(&gpio_charger_int, power_interrupt_isr, power);

    KOVA_LOG_I(POWER_TAG, "Initializing charger");
    // The bus stays held for the whole set-up up to the voltage limit, so no other user can get
    // between the reset and the configuration.
    kova_hal_i2c_acquire(charger_bus);
    power->state.charger_alive = bq25798_init(charger_bus);
    if (power->state.charger_alive) {
        KOVA_LOG_I(POWER_TAG, "Charger is ready");
        bq25798_reset(charger_bus);
        bq25798_set_cfg(charger_bus);
    } else {
        KOVA_LOG_E(POWER_TAG, "Charger is absent");
    }

    power_read_start_state(power);

    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;
    // Both limits are written after the reset and the configuration, which could otherwise replace
    // them.
    bq25798_set_charge_current_limit(charger_bus, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(charger_bus, 4200);
    kova_hal_i2c_release(charger_bus);

    // The record is created only now, so a client that opens it finds the starting state already
    // filled in. Messages sent from here on wait in the queue until the loop runs.
    kova_record_create(RECORD_POWER, power);
    KOVA_LOG_I(POWER_TAG, "Running event loop");
    kova_event_loop_run(power->event_loop);
}

int32_t power_srv_app(void* p) {
    (void)p;
    Power* power = power_alloc();
    power_run(power);
    return 0;
}

}  // extern "C"
