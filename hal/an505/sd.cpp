// The SD card as a block device over semihosting: the image file named by `--sd-image FILE` (as
// `orvanta-pkg card` makes it) is the card, its 512-byte blocks read and written in place through
// SYS_SEEK, SYS_READ and SYS_WRITE. It answers as the device's SDHC card: the eMMC attempt of the
// host times out first, as on the device, and the card reports the simulator's card identity.
// Semihosting offsets are 32-bit: the image stays below 4 GiB (the runner refuses larger ones).
#include <hal/sd.h>

#include <core/check.h>
#include <core/log.h>

#include "an505.h"

#include <string.h>

namespace {

constexpr const char* kTag = "KovaHalSDMMC";
constexpr uint32_t kBlockSize = 512;

struct Card {
    int handle;
    bool alive;
    KovaHalSdInfo info;
};
Card card = {-1, false, {}};

bool in_range(uint32_t address, uint32_t count) {
    if (uint64_t(address) + count > card.info.logical_block_count) {
        KOVA_LOG_E(kTag, "Address out of range");
        return false;
    }
    return true;
}

// A failed transfer leaves the card not alive, as a data error or time-out does on the device.
bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count) {
    if (!card.alive) return false;
    if (count == 0 || !in_range(address, count)) return false;
    const uint32_t offset = address * kBlockSize;
    const size_t size = size_t(count) * kBlockSize;
    const bool ok = write ? an505_host_write_at(card.handle, offset, buffer, size)
                          : an505_host_read_at(card.handle, offset, buffer, size);
    if (!ok) {
        KOVA_LOG_E(kTag, "DMA operation error 0x%08x for %lu blocks at 0x%08lx",
                   (unsigned)KovaHalSdErrorDataTimeout, (unsigned long)count, (unsigned long)address);
        card.alive = false;
    }
    return ok;
}

}  // namespace

extern "C" {

void kova_hal_sdmmc_init(bool have_rtos) {
    (void)have_rtos;
    card.alive = false;
    KOVA_LOG_I(kTag, "Init OK");
}

bool kova_hal_sdmmc_init_card(void) {
    card.alive = false;
    KOVA_LOG_E(kTag, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)KovaHalSdErrorTimeout);
    KOVA_LOG_E(kTag, "sdmmc_init_mmc failed");
    KOVA_LOG_E(kTag, "MMC init failed, trying SD card");
    memset(&card.info, 0, sizeof(card.info));
    const char* path = an505_option("--sd-image");
    if (card.handle < 0 && path) card.handle = an505_host_open(path, false);
    uint32_t length = 0;
    if (!an505_host_length(card.handle, &length) || length == 0 || length % kBlockSize != 0) {
        KOVA_LOG_E(kTag, "SD card init failed");
        return false;
    }
    card.info.logical_block_count = length / kBlockSize;
    card.info.logical_block_size = kBlockSize;
    card.info.version = KovaHalSdVersion2;
    card.info.type = KovaHalSdTypeHCXC;
    card.info.speed = KovaHalSdSpeedHigh;
    card.info.manufacturer_id = 0x9F;
    memcpy(card.info.oem_id, "OV", 3);
    memcpy(card.info.product_name, "ORVSD", 6);
    card.info.product_revision_major = 1;
    card.info.product_revision_minor = 0;
    card.info.product_serial_number = 0x4F52564E;
    card.info.manufacturing_month = 6;
    card.info.manufacturing_year = 2026;
    card.alive = true;
    return true;
}

bool kova_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms;
    kova_check(buffer);
    return transfer(false, buffer, address, count);
}

bool kova_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms;
    kova_check(buffer);
    return transfer(true, const_cast<uint8_t*>(buffer), address, count);
}

bool kova_hal_sdmmc_get_card_info(KovaHalSdInfo* info) {
    kova_check(info);
    *info = card.info;
    return true;
}

bool kova_hal_sd_alive(void) {
    return card.alive;
}

// The slot's card detect: a card is always in place (without an image it does not come up).
bool kova_hal_sd_card_in_slot(void) {
    return true;
}

}  // extern "C"
