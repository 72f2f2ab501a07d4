// Taking and giving back a shared bus through its handles (the bus is locked and activated, then
// the handle; released in the opposite order), and the SPI bus's and handles' other events.
#include <hal/i2c.h>
#include <hal/spi.h>

#include <core/check.h>

extern "C" {

// The lock comes first because current_handle belongs to whoever holds the bus. Each acquire needs
// a release with the same handle, which ends in the unlock.
void kova_hal_i2c_acquire(KovaHalI2cBusHandle* handle) {
    kova_check(handle && handle->bus);
    KovaHalI2cBus* bus = handle->bus;
    bus->callback(bus, KovaHalI2cBusEventLock);
    kova_check(bus->current_handle == nullptr);
    // Set before the activation, so the bus callback can already see which handle is taking the
    // bus.
    bus->current_handle = handle;
    bus->callback(bus, KovaHalI2cBusEventActivate);
    handle->callback(handle, KovaHalI2cBusHandleEventActivate);
}

void kova_hal_i2c_release(KovaHalI2cBusHandle* handle) {
    kova_check(handle && handle->bus);
    KovaHalI2cBus* bus = handle->bus;
    // Only the handle that took the bus may give it back.
    kova_check(bus->current_handle == handle);
    handle->callback(handle, KovaHalI2cBusHandleEventDeactivate);
    bus->callback(bus, KovaHalI2cBusEventDeactivate);
    // Cleared while the bus is still locked: the next holder checks for null right after its own
    // lock.
    bus->current_handle = nullptr;
    bus->callback(bus, KovaHalI2cBusEventUnlock);
}

void kova_hal_spi_bus_deinit(KovaHalSpiBus* bus) {
    kova_check(bus);
    bus->callback(bus, KovaHalSpiBusEventDeinit);
}

void kova_hal_spi_bus_handle_init(KovaHalSpiBusHandle* handle) {
    kova_check(handle);
    handle->callback(handle, KovaHalSpiBusHandleEventInit);
}

void kova_hal_spi_bus_handle_deinit(KovaHalSpiBusHandle* handle) {
    kova_check(handle);
    handle->callback(handle, KovaHalSpiBusHandleEventDeinit);
}

// Unlike I2C, the bus is activated before the owner is checked and recorded, so its callback does
// not find the new handle in current_handle.
void kova_hal_spi_acquire(KovaHalSpiBusHandle* handle) {
    kova_check(handle);
    KovaHalSpiBus* bus = handle->bus;
    bus->callback(bus, KovaHalSpiBusEventLock);
    bus->callback(bus, KovaHalSpiBusEventActivate);
    kova_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, KovaHalSpiBusHandleEventActivate);
}

void kova_hal_spi_release(KovaHalSpiBusHandle* handle) {
    kova_check(handle);
    KovaHalSpiBus* bus = handle->bus;
    kova_check(bus->current_handle == handle);
    handle->callback(handle, KovaHalSpiBusHandleEventDeactivate);
    // The owner is cleared before the bus is deactivated, so that callback sees null here, where
    // the I2C one still sees the handle.
    bus->current_handle = nullptr;
    bus->callback(bus, KovaHalSpiBusEventDeactivate);
    bus->callback(bus, KovaHalSpiBusEventUnlock);
}

}  // extern "C"
