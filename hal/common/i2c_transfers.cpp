// I2C1's whole transfers and register accesses, over the board's segments (tx_ext, rx_ext).
#include <hal/i2c.h>

#include <core/check.h>

extern "C" {

// Builds complete I2C transfers from the board's segment calls, each transfer running from a start
// to a stop condition. Register reads send the register address and then receive; register writes
// put the address and the value into one transmission. Results pass straight up as true or false,
// and a zero timeout is fatal.
bool kova_hal_i2c_tx(KovaHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    kova_check(timeout != 0);
    return kova_hal_i2c_tx_ext(handle, address, false, data, size, KovaHalI2cBeginStart, KovaHalI2cEndStop, timeout);
}

bool kova_hal_i2c_rx(KovaHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout) {
    kova_check(timeout != 0);
    return kova_hal_i2c_rx_ext(handle, address, false, data, size, KovaHalI2cBeginStart, KovaHalI2cEndStop, timeout);
}

// Makes two separate transfers with a stop between them, not a repeated start. The timeout is
// given to each half in full, so the whole call may take up to twice as long.
bool kova_hal_i2c_trx(KovaHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    // A failed address phase ends the call before rx_data is handed to the receive.
    if (!kova_hal_i2c_tx(handle, address, tx_data, tx_size, timeout)) return false;
    return kova_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

bool kova_hal_i2c_read_reg_8(KovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout) {
    kova_check(handle);
    return kova_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

bool kova_hal_i2c_read_mem(KovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout) {
    kova_check(handle);
    return kova_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

bool kova_hal_i2c_write_reg_8(KovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout) {
    kova_check(handle);
    const uint8_t bytes[2] = {reg_addr, data};
    return kova_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

bool kova_hal_i2c_write_reg_16(KovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data,
                               uint32_t timeout) {
    kova_check(handle);
    // The high byte goes first: 0x1234 for register 0x10 is sent as 10 12 34.
    const uint8_t bytes[3] = {reg_addr, uint8_t(data >> 8), uint8_t(data & 0xFF)};
    return kova_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

}  // extern "C"
