// The device's buses on a board without their chips. I2C1: its segments go to the charger's model
// on the host (charger.cpp); without it no device acknowledges. SPI1: the back panel's
// bytes are taken at once. SPI2 and OCTOSPI1 (the front chain's column bytes and data): their data
// registers take what is written; the transfers through them complete in dma.cpp.
#include <hal/i2c.h>
#include <hal/octospi.h>
#include <hal/resources.h>
#include <hal/spi.h>
#include <hal/spi2.h>

#include <core/check.h>
#include <core/sync.h>

#include "an505.h"

namespace {

KovaMutex* i2c1_mutex = nullptr;
KovaMutex* spi1_mutex = nullptr;

// Takes or gives back a bus mutex, creating it on first use; the pointer comes by reference so
// that the new mutex lands in the caller's variable. A failed acquire or release stops at the
// check.
void lock(KovaMutex*& mutex, bool take) {
    if (!mutex) mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    if (take) {
        kova_check(kova_mutex_acquire(mutex, KovaWaitForever) == KovaStatusOk);
    } else {
        kova_check(kova_mutex_release(mutex) == KovaStatusOk);
    }
}

void i2c_bus_1_event(KovaHalI2cBus* bus, KovaHalI2cBusEvent event) {
    (void)bus;
    // Only lock and unlock do anything here; the other bus events, init and deinit among them,
    // pass through without effect.
    if (event == KovaHalI2cBusEventLock) lock(i2c1_mutex, true);
    if (event == KovaHalI2cBusEventUnlock) lock(i2c1_mutex, false);
}

void i2c_handle_1_event(KovaHalI2cBusHandle* handle, KovaHalI2cBusHandleEvent event) {
    (void)handle;
    (void)event;
}

void spi_bus_1_event(KovaHalSpiBus* bus, KovaHalSpiBusEvent event) {
    (void)bus;
    if (event == KovaHalSpiBusEventLock) lock(spi1_mutex, true);
    if (event == KovaHalSpiBusEventUnlock) lock(spi1_mutex, false);
}

void spi_handle_event(KovaHalSpiBusHandle* handle, KovaHalSpiBusHandleEvent event) {
    (void)handle;
    (void)event;
}

// Plain memory in place of the two data registers. Their addresses are handed out below as
// transfer destinations, so they need static storage.
volatile uint32_t spi2_data_register = 0;
volatile uint32_t octospi_data_register = 0;

}  // namespace

extern "C" {

KovaHalI2cBus kova_hal_i2c_bus_1 = {nullptr, nullptr, i2c_bus_1_event};
KovaHalI2cBusHandle kova_hal_i2c_handle_1 = {&kova_hal_i2c_bus_1, i2c_handle_1_event};

// Leaves the bus without an owner. The init event is ignored by the callback, so no mutex is
// created in this phase.
void kova_hal_i2c_init_early(void) {
    kova_hal_i2c_bus_1.current_handle = nullptr;
    kova_hal_i2c_bus_1.callback(&kova_hal_i2c_bus_1, KovaHalI2cBusEventInit);
}

void kova_hal_i2c_deinit_early(void) {
    kova_hal_i2c_bus_1.callback(&kova_hal_i2c_bus_1, KovaHalI2cBusEventDeinit);
}

void kova_hal_i2c_init(void) {
    // The pair has no net effect on the lock; it makes the mutex exist before drivers contend for
    // the bus.
    lock(i2c1_mutex, true);
    lock(i2c1_mutex, false);
}

bool kova_hal_i2c_tx_ext(KovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, KovaHalI2cBegin begin, KovaHalI2cEnd end, uint32_t timeout) {
    kova_check(data || size == 0);
    // The caller must already hold the bus through this same handle, and ten-bit addresses are
    // refused.
    kova_check(handle && handle->bus && handle->bus->current_handle == handle && !ten_bit);
    // The cast is needed because one function serves both directions; with `read` false it only
    // sends from the buffer and never stores into it.
    return an505_charger_segment(address, begin, end, false, const_cast<uint8_t*>(data), size, timeout);
}

bool kova_hal_i2c_rx_ext(KovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, KovaHalI2cBegin begin, KovaHalI2cEnd end, uint32_t timeout) {
    kova_check(data || size == 0);
    kova_check(handle && handle->bus && handle->bus->current_handle == handle && !ten_bit);
    // UART3's receive interrupt fills `data` while this call waits, so the buffer must stay valid
    // until it returns.
    return an505_charger_segment(address, begin, end, true, data, size, timeout);
}

const KovaHalSpiPreset kova_hal_spi_preset_back_display = {
    KovaHalSpiModeMaster, KovaHalSpiDirectionTxOnly, 8, 1, 1, 2, KovaHalSpiFirstBitMsb, KovaHalSpiNssSoft,
};

KovaHalSpiBus kova_hal_spi_bus_1 = {nullptr, nullptr, spi_bus_1_event};

KovaHalSpiBusHandle kova_hal_spi_bus_handle_back_display = {
    &kova_hal_spi_bus_1, spi_handle_event, &kova_hal_spi_preset_back_display, nullptr, &gpio_spi1_mosi,
    &gpio_spi1_sck,      &gpio_spi1_cs,
};

void kova_hal_spi_bus_init(KovaHalSpiBus* bus) {
    kova_check(bus);
    bus->current_handle = nullptr;
    bus->callback(bus, KovaHalSpiBusEventInit);
}

void kova_hal_spi_config_init_early(void) {
    kova_hal_spi_bus_init(&kova_hal_spi_bus_1);
}

void kova_hal_spi_config_init(void) {
    // Creates the mutex, as for I2C1, ahead of the handle's set-up.
    lock(spi1_mutex, true);
    lock(spi1_mutex, false);
    kova_hal_spi_bus_handle_init(&kova_hal_spi_bus_handle_back_display);
}

void kova_hal_spi_config_deinit_early(void) {
    kova_hal_spi_bus_deinit(&kova_hal_spi_bus_1);
}

// The record takes the data/command and supply pins as they stand during this call, so the caller
// sets them first. Without `--screens` the bytes are dropped and the result is still true.
bool kova_hal_spi_bus_tx(KovaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    kova_check(handle);
    kova_check(handle->bus->current_handle == handle);
    kova_check(buffer);
    kova_check(size != 0);
    if (handle == &kova_hal_spi_bus_handle_back_display) an505_screens_back(buffer, size);
    return true;
}

void kova_hal_spi2_configure(const KovaHalSpiPreset* preset, bool tx_dma) {
    kova_check(preset);
    // The order of the values is the record's layout: the preset's fields, then `tx_dma`. A change
    // here has to be matched by whatever reads the records.
    An505FrontValues v;
    front_record::values(v, *preset);
    v(tx_dma);
    an505_screens_front(front_record::Spi2Configure, v);
}

void kova_hal_spi2_start(void) {
    // An empty value list gives a record that is a header with length 0.
    an505_screens_front(front_record::Spi2Start, {});
}

void kova_hal_spi2_disable(void) {
    an505_screens_front(front_record::Spi2Disable, {});
}

// For example, byte 0x5A is recorded as one 32-bit value, 5A 00 00 00, with 4 as the header's
// length.
void kova_hal_spi2_write(uint8_t byte) {
    spi2_data_register = byte;
    An505FrontValues v;
    v(byte);
    an505_screens_front(front_record::Spi2Write, v);
}

volatile void* kova_hal_spi2_tx_register(void) {
    return &spi2_data_register;
}

void kova_hal_octospi_configure(const KovaHalOctospiConfig* config) {
    kova_check(config);
    An505FrontValues v;
    front_record::values(v, *config);
    an505_screens_front(front_record::OctospiConfigure, v);
}

void kova_hal_octospi_io_manager_enable(void) {
    an505_screens_front(front_record::OctospiIoManager, {});
}

void kova_hal_octospi_disable(void) {
    an505_screens_front(front_record::OctospiDisable, {});
}

volatile void* kova_hal_octospi_data_register(void) {
    return &octospi_data_register;
}

// Recorded like an SPI2 byte but under its own call, which keeps the two streams apart in the
// file.
void kova_hal_octospi_write_data(uint8_t byte) {
    octospi_data_register = byte;
    An505FrontValues v;
    v(byte);
    an505_screens_front(front_record::OctospiWrite, v);
}

}  // extern "C"
