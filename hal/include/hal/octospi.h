#pragma once
// OCTOSPI1 as a write-only serial port (indirect mode).
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t memory_type;       // field value
    uint8_t device_size;       // field value: 2^(n+1) bytes
    uint8_t clock_prescaler;   // field value: kernel clock / (n + 1)
    uint8_t data_lines;        // 1, 2, 4 or 8
    bool dma_requests;
} KovaHalOctospiConfig;

// Indirect write with the data phase only (no instruction, address, alternate bytes or dummy
// cycles) and an unbounded data length.
void kova_hal_octospi_configure(const KovaHalOctospiConfig* config);
// I/O manager: port 1 clock and DQS.
void kova_hal_octospi_io_manager_enable(void);
void kova_hal_octospi_disable(void);
// The data register (a DMA destination); a byte written here goes out at once.
volatile void* kova_hal_octospi_data_register(void);
void kova_hal_octospi_write_data(uint8_t byte);

#ifdef __cplusplus
}
#endif
