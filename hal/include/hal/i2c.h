/*
 * Declares blocking-style transfers on an I2C bus, each with its own time-out and a bool result.
 * Callers work through a handle, which points to its bus, which in turn points to the controller's
 * registers. Both levels carry a callback that is told about events, so set-up can differ per bus
 * and per user of a bus. A driver acquires the handle, runs its transfers and releases it again.
 */
#pragma once
// The I2C1 bus and its handles. Time-outs are in milliseconds; addresses are 8-bit bus addresses
// (the 7-bit address shifted left by one).
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaHalI2cPeripheral KovaHalI2cPeripheral;  // the controller's registers
typedef struct KovaHalI2cBus KovaHalI2cBus;
typedef struct KovaHalI2cBusHandle KovaHalI2cBusHandle;

typedef enum {
    KovaHalI2cBusEventInit = 0,
    KovaHalI2cBusEventDeinit = 1,
    KovaHalI2cBusEventLock = 2,
    KovaHalI2cBusEventUnlock = 3,
    KovaHalI2cBusEventActivate = 4,
    KovaHalI2cBusEventDeactivate = 5,
} KovaHalI2cBusEvent;

typedef enum {
    KovaHalI2cBusHandleEventActivate = 0,
    KovaHalI2cBusHandleEventDeactivate = 1,
} KovaHalI2cBusHandleEvent;

typedef void (*KovaHalI2cBusEventCallback)(KovaHalI2cBus* bus, KovaHalI2cBusEvent event);
typedef void (*KovaHalI2cBusHandleEventCallback)(KovaHalI2cBusHandle* handle, KovaHalI2cBusHandleEvent event);

// Shared by the handles that point to it; current_handle has room for one handle, so a bus serves
// one user at a time.
struct KovaHalI2cBus {
    KovaHalI2cPeripheral* i2c;
    KovaHalI2cBusHandle* current_handle;
    KovaHalI2cBusEventCallback callback;
};

struct KovaHalI2cBusHandle {
    KovaHalI2cBus* bus;
    KovaHalI2cBusHandleEventCallback callback;
};

// How a transfer opens. Restart follows a transfer ended with AwaitRestart, and Resume follows one
// ended with Pause, so the two enums must be chosen as a pair across consecutive calls.
typedef enum {
    KovaHalI2cBeginStart = 0,
    KovaHalI2cBeginRestart = 1,
    KovaHalI2cBeginResume = 2,
} KovaHalI2cBegin;

// How a transfer closes. Only Stop frees the bus; after the other two the transaction is still
// open and another transfer has to finish it.
typedef enum {
    KovaHalI2cEndStop = 0,
    KovaHalI2cEndAwaitRestart = 1,
    KovaHalI2cEndPause = 2,
} KovaHalI2cEnd;

extern KovaHalI2cBus kova_hal_i2c_bus_1;
// I2C1 for the charger.
extern KovaHalI2cBusHandle kova_hal_i2c_handle_1;

// Early start-up: the buses' Init events; the tear-down sends Deinit.
void kova_hal_i2c_init_early(void);
void kova_hal_i2c_deinit_early(void);
void kova_hal_i2c_init(void);

// Pair each acquire with a release on every path, including after a failed transfer.
void kova_hal_i2c_acquire(KovaHalI2cBusHandle* handle);
void kova_hal_i2c_release(KovaHalI2cBusHandle* handle);

// The wider address type leaves room for ten-bit addressing, chosen by ten_bit; the shorter calls
// below take 8 bits only.
bool kova_hal_i2c_tx_ext(KovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         KovaHalI2cBegin begin, KovaHalI2cEnd end, uint32_t timeout);
bool kova_hal_i2c_rx_ext(KovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         KovaHalI2cBegin begin, KovaHalI2cEnd end, uint32_t timeout);

// The address is already shifted: a device at 7-bit address 0x50 is passed as 0xA0.
bool kova_hal_i2c_tx(KovaHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);
bool kova_hal_i2c_rx(KovaHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout);
bool kova_hal_i2c_trx(KovaHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);

bool kova_hal_i2c_read_reg_8(KovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout);
bool kova_hal_i2c_read_mem(KovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout);
bool kova_hal_i2c_write_reg_8(KovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout);
bool kova_hal_i2c_write_reg_16(KovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data,
                               uint32_t timeout);

#ifdef __cplusplus
}
#endif
