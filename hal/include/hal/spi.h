/*
 * Declares an SPI bus that device handles take in turn. A handle points to its bus, to the preset
 * its device needs and to its pins, while the bus records the handle that currently holds it. Bus
 * and handle each carry a callback of their own, and the two event enums are what those callbacks
 * receive. A transfer is bracketed by kova_hal_spi_acquire and kova_hal_spi_release on the same
 * handle.
 */
#pragma once
// The SPI1 bus and its handles.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <hal/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaHalSpiPeripheral KovaHalSpiPeripheral;  // the controller's registers
typedef struct KovaHalSpiBus KovaHalSpiBus;
typedef struct KovaHalSpiBusHandle KovaHalSpiBusHandle;

typedef enum {
    KovaHalSpiBusEventInit = 0,
    KovaHalSpiBusEventDeinit = 1,
    KovaHalSpiBusEventLock = 2,
    KovaHalSpiBusEventUnlock = 3,
    KovaHalSpiBusEventActivate = 4,
    KovaHalSpiBusEventDeactivate = 5,
} KovaHalSpiBusEvent;

typedef enum {
    KovaHalSpiBusHandleEventInit = 0,
    KovaHalSpiBusHandleEventDeinit = 1,
    KovaHalSpiBusHandleEventActivate = 2,
    KovaHalSpiBusHandleEventDeactivate = 3,
} KovaHalSpiBusHandleEvent;

typedef void (*KovaHalSpiBusEventCallback)(KovaHalSpiBus* bus, KovaHalSpiBusEvent event);
typedef void (*KovaHalSpiBusHandleEventCallback)(KovaHalSpiBusHandle* handle, KovaHalSpiBusHandleEvent event);

typedef enum { KovaHalSpiModeSlave = 0, KovaHalSpiModeMaster = 1 } KovaHalSpiMode;
typedef enum {
    KovaHalSpiDirectionFullDuplex = 0,
    KovaHalSpiDirectionTxOnly = 1,
    KovaHalSpiDirectionRxOnly = 2,
} KovaHalSpiDirection;
typedef enum { KovaHalSpiFirstBitMsb = 0, KovaHalSpiFirstBitLsb = 1 } KovaHalSpiFirstBit;
typedef enum { KovaHalSpiNssSoft = 0, KovaHalSpiNssHard = 1 } KovaHalSpiNss;

typedef struct {
    KovaHalSpiMode mode;
    KovaHalSpiDirection direction;
    uint8_t data_size;        // bits per word
    // Together with clock_phase this gives the usual SPI mode: 1 and 1 is mode 3, where the clock
    // idles high and data is sampled on the rising edge.
    uint8_t clock_polarity;   // 1: clock high when idle
    uint8_t clock_phase;      // 1: data taken on the second edge
    // A larger value means a slower bus: 16 on a 160 MHz kernel clock gives 10 MHz.
    uint16_t baud_prescaler;  // kernel clock divider: 2, 4, ... 256
    KovaHalSpiFirstBit first_bit;
    KovaHalSpiNss nss;
} KovaHalSpiPreset;

struct KovaHalSpiBus {
    KovaHalSpiPeripheral* spi;
    // Releasing through a different handle of the same bus ends in a fatal check.
    KovaHalSpiBusHandle* current_handle;
    KovaHalSpiBusEventCallback callback;
};

struct KovaHalSpiBusHandle {
    KovaHalSpiBus* bus;
    KovaHalSpiBusHandleEventCallback callback;
    const KovaHalSpiPreset* preset;
    const GpioPin* miso;  // null when not used
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

extern const KovaHalSpiPreset kova_hal_spi_preset_back_display;
extern KovaHalSpiBus kova_hal_spi_bus_1;
// SPI1 for the back display.
extern KovaHalSpiBusHandle kova_hal_spi_bus_handle_back_display;

// Start-up from the SPI configuration: the SPI1 bus and the back-display handle.
void kova_hal_spi_config_init_early(void);
void kova_hal_spi_config_init(void);
void kova_hal_spi_config_deinit_early(void);

void kova_hal_spi_bus_init(KovaHalSpiBus* bus);
void kova_hal_spi_bus_deinit(KovaHalSpiBus* bus);
void kova_hal_spi_bus_handle_init(KovaHalSpiBusHandle* handle);
void kova_hal_spi_bus_handle_deinit(KovaHalSpiBusHandle* handle);

// Null is a fatal check. For the back display, chip select stays low from here until the release.
void kova_hal_spi_acquire(KovaHalSpiBusHandle* handle);
void kova_hal_spi_release(KovaHalSpiBusHandle* handle);
// `timeout` is not applied.
bool kova_hal_spi_bus_tx(KovaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
