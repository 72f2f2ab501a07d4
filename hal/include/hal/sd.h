#pragma once
// SD/MMC host on SDMMC1 (4-bit bus): brings up an eMMC device or an SD card and moves 512-byte
// blocks between it and memory by the host's internal DMA.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalSdVersion1 = 0,
    KovaHalSdVersion2 = 1,
} KovaHalSdVersion;

typedef enum {
    KovaHalSdTypeSC = 0,
    KovaHalSdTypeHCXC = 1,
    KovaHalSdTypeMMCLowCapacity = 2,
    KovaHalSdTypeMMCHighCapacity = 3,
} KovaHalSdType;

typedef enum {
    KovaHalSdSpeedNormal = 0,
    KovaHalSdSpeedHigh = 1,
    KovaHalSdSpeedUltraHigh = 2,
} KovaHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    KovaHalSdVersion version;
    KovaHalSdType type;
    KovaHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} KovaHalSdInfo;

typedef enum {
    KovaHalSdErrorNone = 0,
    KovaHalSdErrorDataCrcFail = 0x2,
    KovaHalSdErrorDataTimeout = 0x8,
    KovaHalSdErrorTxUnderrun = 0x10,
    KovaHalSdErrorRxOverrun = 0x20,
    KovaHalSdErrorAddrMisaligned = 0x40,
    KovaHalSdErrorBlockLenErr = 0x80,
    KovaHalSdErrorEraseSeqErr = 0x100,
    KovaHalSdErrorBadEraseParam = 0x200,
    KovaHalSdErrorWriteProtViolation = 0x400,
    KovaHalSdErrorLockUnlockFailed = 0x800,
    KovaHalSdErrorComCrcFailed = 0x1000,
    KovaHalSdErrorIllegalCmd = 0x2000,
    KovaHalSdErrorCardEccFailed = 0x4000,
    KovaHalSdErrorCcErr = 0x8000,
    KovaHalSdErrorGeneralUnknownErr = 0x10000,
    KovaHalSdErrorStreamReadUnderrun = 0x20000,
    KovaHalSdErrorStreamWriteOverrun = 0x40000,
    KovaHalSdErrorCidCsdOverwrite = 0x80000,
    KovaHalSdErrorWpEraseSkip = 0x100000,
    KovaHalSdErrorCardEccDisabled = 0x200000,
    KovaHalSdErrorEraseReset = 0x400000,
    KovaHalSdErrorAkeSeqErr = 0x800000,
    KovaHalSdErrorInvalidVoltRange = 0x1000000,
    KovaHalSdErrorAddrOutOfRange = 0x2000000,
    KovaHalSdErrorRequestNotApplicable = 0x4000000,
    KovaHalSdErrorParam = 0x8000000,
    KovaHalSdErrorUnsupportedFeature = 0x10000000,
    KovaHalSdErrorBusy = 0x20000000,
    KovaHalSdErrorDma = 0x40000000,
    KovaHalSdErrorTimeout = 0x80000000u,
} KovaHalSdError;

typedef enum {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
} SdCardState;

// At hardware start-up (have_rtos false: transfer completion is polled). The card is not alive.
void kova_hal_sdmmc_init(bool have_rtos);
// Brings the card up: eMMC first, then SD. True when one of them came up (the card is alive).
bool kova_hal_sdmmc_init_card(void);
// `count` blocks from block `address`; false (and the card no longer alive) when the transfer
// failed or did not end within `timeout_ms`.
bool kova_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
bool kova_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
// Copies what the card reported; always true.
bool kova_hal_sdmmc_get_card_info(KovaHalSdInfo* info);
bool kova_hal_sd_alive(void);
// True when a card sits in the slot (card detect). The host's slot is empty when it runs on a card
// folder instead.
bool kova_hal_sd_card_in_slot(void);

#ifdef __cplusplus
}
#endif
