/*
 * Describes the charger's registers as C types and declares the calls that identify it, configure
 * it, set its limits and read its state. Status and faults are bit-field structs that receive the
 * register bytes unchanged, so the order and width of their fields are the register layout.
 * Interrupt flags come as one 32-bit word tested with enum constants, and measurements as numbers
 * already converted to units. The usual order is bq25798_init to confirm the part, then
 * bq25798_set_cfg, then the limits and charge enable, since the configuration sets an input
 * current limit of its own.
 */
#pragma once
// Texas Instruments bq25798 battery charger on an I2C bus (7-bit address 0x6B).
#include <hal/i2c.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bit 0 stays free for the I2C read/write bit.
#define BQ25798_I2C_ADDRESS 0xD6  // 0x6B shifted left by one
#define BQ25798_I2C_TIMEOUT 50    // ms, every transfer
#define BQ25798_INPUT_CURRENT_LIMIT_MIN_MA 100  // IINDPM's lowest setting

// The field that holds these is three bits wide, so a 5 can be read although it has no name here;
// a switch over them needs a default.
typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

// Carries the four-bit vbus_stat, 0 to 15, as a plain number.
typedef uint8_t Bq25798ChargerStatusVbusStat;

// Registers 0x1B-0x1F.
typedef struct __attribute__((packed)) {
    // 0x1B
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    // Unnamed fields hold the place of register bits that are not exposed. Without this one, wd
    // would move from bit 5 to bit 4 and everything after it would shift too.
    uint8_t : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;
    // 0x1C
    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4;  // Bq25798ChargerStatusVbusStat
    // Bits 5-7 of the byte: 0x66 reads as chg_stat 3 (fast charge), vbus_stat 3 and
    // bc1_2_done_stat 0.
    uint8_t chg_stat : 3;   // Bq25798ChargerStatusChargeStat
    // 0x1D
    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t : 3;
    uint8_t ico_stat : 2;
    // 0x1E
    uint8_t : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;
    // 0x1F
    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t : 3;
} Bq25798ChargerStatus;

// Registers 0x20-0x21.
typedef struct __attribute__((packed)) {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;
    // Register 0x21 starts here, with therm_shut at its bit 2 and vsys_short at its bit 7.
    uint8_t : 2;
    uint8_t therm_shut : 1;
    uint8_t : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

// Registers 0x22-0x25, little-endian.
typedef enum {
    Bq25798ChargerFlagVbusPresent = 1u << 0,
    Bq25798ChargerFlagAC1Present = 1u << 1,
    Bq25798ChargerFlagAC2Present = 1u << 2,
    Bq25798ChargerFlagPowerGood = 1u << 3,
    Bq25798ChargerFlagPoorSrc = 1u << 4,
    Bq25798ChargerFlagWd = 1u << 5,
    Bq25798ChargerFlagVindpmVotg = 1u << 6,
    Bq25798ChargerFlagIindpmIotg = 1u << 7,
    Bq25798ChargerFlagBC12Done = 1u << 8,
    // Bit 1 of register 0x23, hence 8 + 1 = 9. The status struct has battery presence at bit 0 of
    // its byte, so flag positions cannot be derived from status positions.
    Bq25798ChargerFlagVbatPresent = 1u << 9,
    Bq25798ChargerFlagThermReg = 1u << 10,
    // Bits 11, 13, 23 and 29-31 have no name, so test single flags with & and do not compare the
    // whole word.
    Bq25798ChargerFlagVbusStatus = 1u << 12,
    Bq25798ChargerFlagICOStatus = 1u << 14,
    Bq25798ChargerFlagChargeStatus = 1u << 15,
    Bq25798ChargerFlagTopOffTmr = 1u << 16,
    Bq25798ChargerFlagPreChgTmr = 1u << 17,
    Bq25798ChargerFlagTrickleChgTmr = 1u << 18,
    Bq25798ChargerFlagFastChgTmr = 1u << 19,
    Bq25798ChargerFlagVsysMinReg = 1u << 20,
    Bq25798ChargerFlagAdcDone = 1u << 21,
    Bq25798ChargerFlagDpDmDone = 1u << 22,
    Bq25798ChargerFlagTsHot = 1u << 24,
    Bq25798ChargerFlagTsWarm = 1u << 25,
    Bq25798ChargerFlagTsCool = 1u << 26,
    Bq25798ChargerFlagTsCold = 1u << 27,
    Bq25798ChargerFlagVbatOtgLow = 1u << 28,
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v;  // mV
    int16_t bat_i;   // mA, positive while charging
    uint16_t usb_v;  // mV
    uint16_t usb_i;  // mA
    uint16_t sys_v;  // mV
    // A percentage, not degrees: the raw reading times 0.0976563.
    float temp_bat_pct;
    float temp_charger;  // °C
} Bq25798AdcValues;

// The numbers go into the chip's two-bit SDRV_CTRL field as they are, so they must not be
// renumbered.
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

// Reads the part information; true when it answered with part number 3.
bool bq25798_init(KovaHalI2cBusHandle* handle);
bool bq25798_reset(KovaHalI2cBusHandle* handle);
bool bq25798_set_cfg(KovaHalI2cBusHandle* handle);
bool bq25798_get_charger_status(KovaHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(KovaHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
bool bq25798_get_charger_irq_flags(KovaHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(KovaHalI2cBusHandle* handle, Bq25798AdcValues* values);
bool bq25798_adc_enable(KovaHalI2cBusHandle* handle, bool enable);
// IINDPM in mA (at most 3300; below 100 mA it is set to 100 mA). False when the write failed.
bool bq25798_set_input_current_limit(KovaHalI2cBusHandle* handle, uint32_t current_ma);
// At most 5000 mA, rounded down to 10 mA. Unlike the input limit it has no lower bound: 5 is sent
// as 0.
bool bq25798_set_charge_current_limit(KovaHalI2cBusHandle* handle, uint32_t current_ma);
// At most 4200 mV, rounded down to 10 mV.
bool bq25798_set_charge_voltage_limit(KovaHalI2cBusHandle* handle, uint32_t voltage_mv);
bool bq25798_charge_enable(KovaHalI2cBusHandle* handle, bool enable);
void bq25798_power_switch(KovaHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
