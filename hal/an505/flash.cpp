// The internal flash as 4 MiB of the board's PSRAM at 0x80000000 (8192-byte pages, erased to
// 0xFF), kept in a host file over semihosting with `--flash FILE` (read at start-up, each page
// written back when it is erased or programmed). Addresses stay the device's (0x08000000 on).
#include <hal/flash.h>

#include <core/check.h>

#include "an505.h"

#include <string.h>

namespace {

constexpr size_t kSizeBytes = 4u << 20;
constexpr size_t kPageCount = kSizeBytes / KOVA_HAL_FLASH_PAGE_SIZE;
uint8_t* const image = reinterpret_cast<uint8_t*>(0x80000000u);
int image_file = -1;

uint8_t* page_bytes(uint8_t page) {
    kova_check(page < kPageCount);
    return image + size_t(page) * KOVA_HAL_FLASH_PAGE_SIZE;
}

void page_changed(uint8_t page) {
    if (image_file >= 0) {
        an505_host_write_at(image_file, uint32_t(page) * KOVA_HAL_FLASH_PAGE_SIZE, page_bytes(page),
                            KOVA_HAL_FLASH_PAGE_SIZE);
    }
}

}  // namespace

extern "C" {

size_t kova_hal_flash_get_page_size(void) {
    return KOVA_HAL_FLASH_PAGE_SIZE;
}

size_t kova_hal_flash_get_base(void) {
    return KOVA_HAL_FLASH_BASE;
}

const void* kova_hal_flash_get_free_end_address(void) {
    return reinterpret_cast<const void*>(KOVA_HAL_FLASH_BASE + kSizeBytes);
}

int16_t kova_hal_flash_get_page_number(size_t address) {
    if (address < KOVA_HAL_FLASH_BASE || address >= KOVA_HAL_FLASH_BASE + kSizeBytes) return -1;
    return int16_t((address - KOVA_HAL_FLASH_BASE) / KOVA_HAL_FLASH_PAGE_SIZE);
}

void kova_hal_flash_erase(uint8_t page) {
    memset(page_bytes(page), 0xFF, KOVA_HAL_FLASH_PAGE_SIZE);
    page_changed(page);
}

void kova_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    kova_check(data != nullptr);
    kova_check(length >= 1 && length <= KOVA_HAL_FLASH_PAGE_SIZE);
    uint8_t* bytes = page_bytes(page);
    memset(bytes, 0xFF, KOVA_HAL_FLASH_PAGE_SIZE);
    memcpy(bytes, data, length);
    page_changed(page);
}

// A missing or short file is an erased flash.
void kova_hal_flash_init(void) {
    memset(image, 0xFF, kSizeBytes);
    const char* path = an505_option("--flash");
    if (!path) return;
    image_file = an505_host_open(path, false);
    uint32_t length = 0;
    if (image_file >= 0 && an505_host_length(image_file, &length) && length == kSizeBytes &&
        an505_host_read_at(image_file, 0, image, kSizeBytes)) {
        return;
    }
    if (image_file >= 0) an505_host_close(image_file);
    memset(image, 0xFF, kSizeBytes);
    image_file = an505_host_open(path, true);
    if (image_file >= 0) an505_host_write_at(image_file, 0, image, kSizeBytes);
}

const uint8_t* kova_hal_flash_memory(size_t address) {
    kova_check(address >= KOVA_HAL_FLASH_BASE && address <= KOVA_HAL_FLASH_BASE + kSizeBytes);
    return image + (address - KOVA_HAL_FLASH_BASE);
}

}  // extern "C"
