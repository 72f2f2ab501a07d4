#pragma once
// Peripheral clocks and resets.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One peripheral's clock and reset. Identifiers below KovaHalBusMax; those the drivers use are named.
typedef enum {
    KovaHalBusGPDMA1 = 1,
    KovaHalBusCRC = 3,
    KovaHalBusGPIOA = 16,
    KovaHalBusGPIOB = 17,
    KovaHalBusGPIOC = 18,
    KovaHalBusGPIOD = 19,
    KovaHalBusGPIOE = 20,
    KovaHalBusGPIOF = 21,
    KovaHalBusGPIOG = 22,
    KovaHalBusGPIOH = 23,
    KovaHalBusGPIOI = 24,
    KovaHalBusGPIOJ = 25,
    KovaHalBusLPDMA1 = 44,
    KovaHalBusOCTOSPI1 = 50,
    KovaHalBusTIM5 = 58,
    KovaHalBusSPI2 = 62,
    KovaHalBusI2C1 = 67,
    KovaHalBusUCPD1 = 75,
    KovaHalBusSPI1 = 80,
    KovaHalBusTIM8 = 81,
    KovaHalBusMax = 100,
} KovaHalBus;

// Clock on, reset released. Fatal for an unknown identifier or an enabled peripheral.
void kova_hal_bus_enable(KovaHalBus bus);
// Held in reset, clock off. Fatal unless enabled.
void kova_hal_bus_disable(KovaHalBus bus);
// Pulses the reset, clock stays on. Fatal unless enabled.
void kova_hal_bus_reset(KovaHalBus bus);
bool kova_hal_bus_is_enabled(KovaHalBus bus);

// Early start-up: every peripheral of the APB groups in reset with its clock off.
void kova_hal_bus_init_early(void);
void kova_hal_bus_deinit_early(void);

#ifdef __cplusplus
}
#endif
