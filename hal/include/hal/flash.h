#pragma once
// Internal flash: geometry, page lookup, and erasing and programming whole pages.
//
// 8192-byte pages from 0x08000000, two banks of equal size. The size comes from the device's
// flash-size register (4 MiB when it reads 0 or 0xFFFF). Erase and program take 8-bit page
// indices, so they reach the first 256 pages (2 MiB) only. Every hardware failure (error flag,
// missed deadline, unexpected lock state) is fatal: a caller that gets control back may rely on
// the page holding the data.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOVA_HAL_FLASH_BASE 0x08000000u
#define KOVA_HAL_FLASH_PAGE_SIZE 8192u

size_t kova_hal_flash_get_page_size(void);
size_t kova_hal_flash_get_base(void);
// First address after the flash (base + size). An address to compare with, not to read.
const void* kova_hal_flash_get_free_end_address(void);
// Page index of `address`, or -1 below the base or at/after the free end address.
int16_t kova_hal_flash_get_page_number(size_t address);

// Erases one page. Fatal: page at or above the number of pages (unless the size register reads
// 0xFFFF).
void kova_hal_flash_erase(uint8_t page);
// Erases the page, then programs `length` bytes of `data` at its start (128-byte bursts, the tail
// as 16-byte quad-words padded with 0xFF); the rest of the page stays erased. Fatal: page as for
// erase, null data, length 0 or above the page size.
void kova_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);

// Start-up step: clears option bit 28 when it is set.
void kova_hal_flash_init(void);

// Readable view of the memory-mapped flash at `address` (base <= address <= free end): on the
// device the address itself, on the host the matching byte of the flash image. Fatal outside.
const uint8_t* kova_hal_flash_memory(size_t address);

#ifdef __cplusplus
}
#endif
