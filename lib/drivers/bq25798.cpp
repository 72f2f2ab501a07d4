// bq25798 charger driver: register reads and writes over the charger's I2C handle. The caller
// holds the bus.
#include "bq25798.h"

#include <core/check.h>
#include <core/log.h>

// The structs are filled straight from consecutive one-byte registers, and their sizeof is the
// transfer length. A padding byte or an extra field would shift the fields or make the read run
// into the next register.
static_assert(sizeof(Bq25798ChargerStatus) == 5);
static_assert(sizeof(Bq25798ChargerFault) == 2);

namespace {

constexpr const char* kTag = "bq25798";

// Multi-byte transfers start at one of these and run on into the addresses after it: six bytes
// from RegIbusAdc cover 0x31 to 0x36.
enum Register : uint8_t {
    RegChargeVoltageLimit = 0x01,
    RegChargeCurrentLimit = 0x03,
    RegInputCurrentLimit = 0x06,
    RegTerminationControl = 0x09,
    RegChargerControl0 = 0x0F,
    RegChargerControl1 = 0x10,
    RegChargerControl2 = 0x11,
    RegChargerControl3 = 0x12,
    RegChargerControl5 = 0x14,
    RegNtcControl0 = 0x17,
    RegNtcControl1 = 0x18,
    RegChargerStatus0 = 0x1B,
    RegFaultStatus0 = 0x20,
    RegChargerFlag0 = 0x22,
    RegChargerMask0 = 0x28,
    RegChargerMask1 = 0x29,
    RegChargerMask2 = 0x2A,
    RegChargerMask3 = 0x2B,
    RegAdcControl = 0x2E,
    RegIbusAdc = 0x31,
    RegVbatAdc = 0x3B,
    RegPartInformation = 0x48,
};

constexpr uint8_t kRegRst = 0x40;
constexpr uint8_t kWdRst = 1u << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kAdcEnable = 0x80;
constexpr uint8_t kPfmFwdDis = 1u << 4;
constexpr uint8_t kEnExtIlim = 1u << 1;
constexpr uint8_t kEnIbat = 1u << 5;
constexpr uint8_t kSfetPresent = 1u << 7;
constexpr uint8_t kEnChg = 1u << 5;

bool read8(KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    return kova_hal_i2c_read_reg_8(handle, BQ25798_I2C_ADDRESS, reg, value, BQ25798_I2C_TIMEOUT);
}

bool write8(KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return kova_hal_i2c_write_reg_8(handle, BQ25798_I2C_ADDRESS, reg, value, BQ25798_I2C_TIMEOUT);
}

bool write16(KovaHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    return kova_hal_i2c_write_reg_16(handle, BQ25798_I2C_ADDRESS, reg, value, BQ25798_I2C_TIMEOUT);
}

bool read_mem(KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    return kova_hal_i2c_read_mem(handle, BQ25798_I2C_ADDRESS, reg, data, size, BQ25798_I2C_TIMEOUT);
}

// Read-modify-write of the bits in `mask`.
bool update8(KovaHalI2cBusHandle* handle, uint8_t reg, uint8_t mask, uint8_t value) {
    // A failed read ends the update, so the zero here is never merged and written back. Bits of
    // value outside mask are dropped: current 0xA5, mask 0x07 and value 0x03 give 0xA0 | 0x03 =
    // 0xA3. The read and the write are two transfers, so the caller's hold on the bus has to span
    // both.
    uint8_t current = 0;
    if (!read8(handle, reg, &current)) return false;
    return write8(handle, reg, uint8_t((current & ~mask) | (value & mask)));
}

// The high byte comes first: 0x01, 0xF4 gives 0x01F4 = 500.
uint16_t be16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

}  // namespace

extern "C" {

bool bq25798_init(KovaHalI2cBusHandle* handle) {
    kova_check(handle);
    uint8_t info = 0;
    // Bits 3-5 carry the part number and bits 0-2 the revision: 0x19 gives pn 3, rev 1. The log
    // line comes before the verdict, so a failed read or a foreign part shows up there too.
    const bool ret = read8(handle, RegPartInformation, &info);
    const unsigned pn = (info >> 3) & 0x07;
    const unsigned rev = info & 0x07;
    kova_log_print_format(KovaLogLevelInfo, kTag, "ret: %u pn: %u rev: %u", unsigned(ret), pn, rev);
    return ret && pn == 3;
}

bool bq25798_reset(KovaHalI2cBusHandle* handle) {
    kova_check(handle);
    // The whole register is written, so its other bits go out as 0 along with the reset bit.
    return write8(handle, RegTerminationControl, kRegRst);
}

bool bq25798_set_cfg(KovaHalI2cBusHandle* handle) {
    kova_check(handle);
    // Watchdog off.
    update8(handle, RegChargerControl1, kWdRst | kWatchdogMask, kWdRst);
    // Only the VBUS-present interrupt.
    write8(handle, RegChargerMask0, 0xFE);
    // A 1 masks its source. 0xFE above leaves only bit 0 open, the place of
    // Bq25798ChargerFlagVbusPresent, and these three close the sources of the flag bits 8 to 31.
    write8(handle, RegChargerMask1, 0xFF);
    write8(handle, RegChargerMask2, 0xFF);
    write8(handle, RegChargerMask3, 0xFF);
    // ADC on, continuous conversion.
    write8(handle, RegAdcControl, kAdcEnable);
    // Zero also clears the SDRV_CTRL bits that bq25798_power_switch writes, which puts them back
    // to Bq25798PowerIdle.
    write8(handle, RegChargerControl2, 0x00);
    update8(handle, RegChargerControl3, kPfmFwdDis, kPfmFwdDis);
    // kEnExtIlim is in the mask but not in the value, so it is cleared while the other two are
    // set: mask 0xA2, value 0xA0.
    update8(handle, RegChargerControl5, kEnExtIlim | kEnIbat | kSfetPresent, kEnIbat | kSfetPresent);
    // JEITA_VSET 3, JEITA_ISETH 2, JEITA_ISETC 1.
    write8(handle, RegNtcControl0, 0x72);
    // TS_COOL 5 °C, TS_WARM 55 °C, BHOT 60 °C, BCOLD -10 °C.
    write8(handle, RegNtcControl1, 0x34);
    // A starting limit, sent as 50 steps of 10 mA; a caller that wants another sets it after this
    // function.
    bq25798_set_input_current_limit(handle, 500);
    return true;
}

bool bq25798_get_charger_status(KovaHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    kova_check(handle);
    kova_check(status);
    return read_mem(handle, RegChargerStatus0, reinterpret_cast<uint8_t*>(status), sizeof(*status));
}

bool bq25798_get_charger_fault(KovaHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    kova_check(handle);
    kova_check(fault);
    return read_mem(handle, RegFaultStatus0, reinterpret_cast<uint8_t*>(fault), sizeof(*fault));
}

bool bq25798_get_charger_irq_flags(KovaHalI2cBusHandle* handle, uint32_t* flags) {
    kova_check(handle);
    kova_check(flags);
    // Register 0x22 ends up in the lowest byte, so the result can be tested with
    // Bq25798ChargerFlag directly: bit 0 of 0x23 becomes 1 << 8, Bq25798ChargerFlagBC12Done.
    uint8_t bytes[4] = {};
    const bool ok = read_mem(handle, RegChargerFlag0, bytes, sizeof(bytes));
    *flags = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return ok;
}

// Reads two blocks, 0x31-0x36 and 0x3B-0x42, and skips the registers between them. If the first
// fails, values stays untouched; if the second fails, the first three fields have already changed,
// so use the result only on true.
bool bq25798_get_adc_values(KovaHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    kova_check(handle);
    kova_check(values);
    uint8_t first[6] = {};
    if (!read_mem(handle, RegIbusAdc, first, sizeof(first))) return false;
    values->usb_i = be16(&first[0]);
    // Two's complement, negative while the battery discharges: 0xFF38 is -200 mA.
    values->bat_i = int16_t(be16(&first[2]));
    values->usb_v = be16(&first[4]);
    uint8_t second[8] = {};
    const bool ok = read_mem(handle, RegVbatAdc, second, sizeof(second));
    values->bat_v = be16(&second[0]);
    values->sys_v = be16(&second[2]);
    // Raw 512 gives about 50 %; for the charger temperature below, raw 70 gives 35 °C.
    values->temp_bat_pct = float(be16(&second[4])) * 0.0976563f;
    values->temp_charger = float(be16(&second[6])) * 0.5f;
    return ok;
}

bool bq25798_adc_enable(KovaHalI2cBusHandle* handle, bool enable) {
    kova_check(handle);
    // Enabling writes the same value as bq25798_set_cfg, so it brings back continuous conversion.
    return write8(handle, RegAdcControl, enable ? kAdcEnable : 0);
}

bool bq25798_set_input_current_limit(KovaHalI2cBusHandle* handle, uint32_t current_ma) {
    kova_check(handle);
    kova_check(current_ma <= 3300);
    // IINDPM starts at 100 mA; a source that offers less (0 mA) gets the smallest limit.
    if (current_ma < BQ25798_INPUT_CURRENT_LIMIT_MIN_MA) current_ma = BQ25798_INPUT_CURRENT_LIMIT_MIN_MA;
    // The register counts steps of 10 mA and the division rounds down: 1505 becomes 150, which is
    // 1500 mA.
    return write16(handle, RegInputCurrentLimit, uint16_t(current_ma / 10));
}

bool bq25798_set_charge_current_limit(KovaHalI2cBusHandle* handle, uint32_t current_ma) {
    kova_check(handle);
    kova_check(current_ma <= 5000);
    // The largest accepted current gives 500, which fits the nine bits of the mask, so nothing is
    // cut off.
    return write16(handle, RegChargeCurrentLimit, uint16_t((current_ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(KovaHalI2cBusHandle* handle, uint32_t voltage_mv) {
    kova_check(handle);
    kova_check(voltage_mv <= 4200);
    // Steps of 10 mV, rounded down: 4195 becomes 419, which is 4190 mV. The top value, 420, fits
    // the mask.
    return write16(handle, RegChargeVoltageLimit, uint16_t((voltage_mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(KovaHalI2cBusHandle* handle, bool enable) {
    kova_check(handle);
    return update8(handle, RegChargerControl0, kEnChg, enable ? kEnChg : 0);
}

void bq25798_power_switch(KovaHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    kova_check(handle);
    // Keeps mode within the two bits it is shifted into. Bq25798PowerShutdown gives 0x03 and
    // Bq25798PowerReset 0x07; a larger value would lose its upper bits in the update mask.
    kova_check(unsigned(mode) <= Bq25798PowerReset);
    // SDRV_DLY set, SDRV_CTRL = mode, bits 3-7 kept.
    update8(handle, RegChargerControl2, 0x07, uint8_t(0x01 | (unsigned(mode) << 1)));
}

}  // extern "C"
