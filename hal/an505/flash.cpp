// The internal flash as 4 MiB of the board's PSRAM at 0x80000000 (8192-byte pages), kept in a
// host file over semihosting with `--flash FILE` (read at start-up, each page written back when
// an erase or a programming of it ends). Addresses stay the device's (0x08000000 on).
//
// A small controller keeps the device's rules as the system uses them: the key unlock and the
// lock around each operation, erase to 0xFF, programming in 128-byte bursts and 16-byte
// quad-words that may only clear bits (a byte that is not erased raises the error flag), status
// polled against cycle-counter deadlines and every error fatal with the controller's messages.
// QEMU has no flash controller timing: an operation ends as it starts.
#include <hal/cortex.h>
#include <hal/flash.h>

#include <core/check.h>
#include <core/critical.h>

#include "an505.h"

#include <string.h>

namespace {

constexpr size_t kSizeBytes = 4u << 20;
constexpr size_t kPageCount = kSizeBytes / KOVA_HAL_FLASH_PAGE_SIZE;
constexpr uint32_t kPagesPerBank = kPageCount / 2;
constexpr size_t kBurstBytes = 128;
constexpr size_t kQuadWordBytes = 16;
constexpr uint32_t kKey1 = 0x45670123;
constexpr uint32_t kKey2 = 0xCDEF89AB;
constexpr uint32_t kBusyDeadlineUs = 1000000;
constexpr uint32_t kEraseDeadlineUs = 3000000;

uint8_t* const image = reinterpret_cast<uint8_t*>(0x80000000u);
int image_file = -1;

struct Controller {
    bool locked = true;
    int keys = 0;
    bool busy = false;
    bool write_buffer_waiting = false;
    bool error = false;
    bool end_of_operation = false;
    bool program = false;
    bool burst = false;
    bool page_erase = false;
};
Controller controller;

uint8_t* page_bytes(uint8_t page) {
    return image + size_t(page) * KOVA_HAL_FLASH_PAGE_SIZE;
}

void write_back(uint8_t page) {
    if (image_file >= 0) {
        an505_host_write_at(image_file, uint32_t(page) * KOVA_HAL_FLASH_PAGE_SIZE, page_bytes(page),
                            KOVA_HAL_FLASH_PAGE_SIZE);
    }
}

void write_key(uint32_t key) {
    if (controller.keys == 0 && key == kKey1) {
        controller.keys = 1;
    } else if (controller.keys == 1 && key == kKey2) {
        controller.keys = 0;
        controller.locked = false;
    } else {
        controller.keys = 0;
    }
}

void unlock() {
    kova_check(controller.locked);
    write_key(kKey1);
    write_key(kKey2);
    kova_check(!controller.locked);
}

void lock() {
    controller.locked = true;
    kova_check(controller.locked);
}

// Polls `done` until it holds; a missed deadline is fatal with `message`.
template <class Done>
void wait(Done done, uint32_t timeout_us, const char* message) {
    const KovaHalCortexTimer deadline = kova_hal_cortex_timer_get(timeout_us);
    while (!done()) {
        if (kova_hal_cortex_timer_is_expired(deadline)) kova_crash(message);
    }
}

bool not_busy() {
    return !controller.busy;
}

// Programs `size` bytes at `offset` into the image: programming only clears bits, so a byte that
// is not erased raises the error flag.
void program_bytes(size_t offset, const uint8_t* data, size_t size) {
    kova_check(!controller.locked && controller.program);
    uint8_t* target = image + offset;
    for (size_t i = 0; i < size; i++) {
        if (target[i] != 0xFF) controller.error = true;
        target[i] &= data[i];
    }
    controller.end_of_operation = true;
}

// Erases `page` inside a critical section; the file gets the page when `keep` is set (otherwise
// the programming that follows writes it back).
void erase_page(uint8_t page, bool keep) {
    kova_check(page < kPageCount);
    KOVA_CRITICAL_ENTER();
    unlock();
    wait(not_busy, kBusyDeadlineUs, "BSY timeout: Erase pre-op");
    const uint8_t bank = page < kPagesPerBank ? 1 : 2;
    const uint32_t index = bank == 1 ? page : page - kPagesPerBank;
    controller.page_erase = true;
    memset(image + (bank - 1) * (kSizeBytes / 2) + index * KOVA_HAL_FLASH_PAGE_SIZE, 0xFF,
           KOVA_HAL_FLASH_PAGE_SIZE);
    controller.end_of_operation = true;
    wait(not_busy, kEraseDeadlineUs, "erase timeout");
    kova_check(!controller.error);
    controller.page_erase = false;
    lock();
    KOVA_CRITICAL_EXIT();
    if (keep) write_back(page);
}

void program_burst(size_t offset, const uint8_t* data) {
    wait(not_busy, kBusyDeadlineUs, "BSY timeout: Burst pre-op");
    kova_check(!controller.write_buffer_waiting);
    controller.error = false;
    controller.burst = true;
    controller.program = true;
    program_bytes(offset, data, kBurstBytes);
    wait([] { return controller.busy || !controller.write_buffer_waiting; }, kBusyDeadlineUs,
         "BSY/WDW timeout: Burst write");
    wait(not_busy, kBusyDeadlineUs, "BSY clear timeout: Burst write");
    controller.end_of_operation = false;
    kova_check(!controller.error);
    controller.burst = false;
    controller.program = false;
}

void program_quad_word(size_t offset, const uint8_t* data, size_t size) {
    uint8_t buffer[kQuadWordBytes];
    memset(buffer, 0xFF, sizeof(buffer));
    memcpy(buffer, data, size);
    wait(not_busy, kBusyDeadlineUs, "BSY timeout: QW pre-write");
    if (controller.write_buffer_waiting) {
        controller.error = false;
        controller.end_of_operation = false;
        wait([] { return !controller.write_buffer_waiting; }, kBusyDeadlineUs, "WDW timeout: QW pre-write");
    }
    controller.error = false;
    controller.program = true;
    program_bytes(offset, buffer, sizeof(buffer));
    wait([] { return !controller.write_buffer_waiting; }, kBusyDeadlineUs, "WDW timeout: QW write");
    wait(not_busy, kBusyDeadlineUs, "BSY clear timeout: QW write");
    controller.end_of_operation = false;
    if (controller.error) kova_crash("error: QW write");
    controller.program = false;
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
    erase_page(page, true);
}

void kova_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    kova_check(page < kPageCount);
    kova_check(data != nullptr);
    kova_check(length >= 1 && length <= KOVA_HAL_FLASH_PAGE_SIZE);
    erase_page(page, false);

    KOVA_CRITICAL_ENTER();
    unlock();
    const size_t offset = size_t(page) * KOVA_HAL_FLASH_PAGE_SIZE;
    const size_t bursts = length / kBurstBytes;
    for (size_t i = 0; i < bursts; i++) program_burst(offset + i * kBurstBytes, data + i * kBurstBytes);
    controller.burst = false;
    for (size_t at = bursts * kBurstBytes; at < length; at += kQuadWordBytes) {
        const size_t size = length - at < kQuadWordBytes ? length - at : kQuadWordBytes;
        program_quad_word(offset + at, data + at, size);
    }
    controller.burst = false;
    controller.program = false;
    lock();
    KOVA_CRITICAL_EXIT();
    write_back(page);
}

// A missing file is an erased flash, created at once. A shorter file keeps its bytes and the rest
// reads as erased; of a longer one the first 4 MiB count. Either is rewritten as a 4 MiB image
// (the runner says so).
void kova_hal_flash_init(void) {
    memset(image, 0xFF, kSizeBytes);
    const char* path = an505_option("--flash");
    if (!path) return;
    image_file = an505_host_open(path, false);
    uint32_t length = 0;
    if (image_file >= 0 && an505_host_length(image_file, &length)) {
        const size_t kept = length < kSizeBytes ? length : kSizeBytes;
        if (kept > 0 && !an505_host_read_at(image_file, 0, image, kept)) {
            // An unreadable file is left as it is: the run goes on without it.
            an505_host_close(image_file);
            image_file = -1;
            return;
        }
        if (length == kSizeBytes) return;
    }
    if (image_file >= 0) an505_host_close(image_file);
    image_file = an505_host_open(path, true);
    if (image_file >= 0) an505_host_write_at(image_file, 0, image, kSizeBytes);
}

const uint8_t* kova_hal_flash_memory(size_t address) {
    kova_check(address >= KOVA_HAL_FLASH_BASE && address <= KOVA_HAL_FLASH_BASE + kSizeBytes);
    return image + (address - KOVA_HAL_FLASH_BASE);
}

}  // extern "C"
