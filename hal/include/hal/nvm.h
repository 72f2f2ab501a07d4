#pragma once
// Boot mode and flags kept in the backup registers: they survive a reset, not a backup-domain reset.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalNvmFlagDebug = 0,
    KovaHalNvmFlagDetailedFilename = 1,
    KovaHalNvmFlagStorageFormatInternal = 2,
    KovaHalNvmFlagCount = 3,
} KovaHalNvmFlag;

typedef enum {
    KovaHalNvmBootModeNormal = 0,
    KovaHalNvmBootModeUpdate = 1,
} KovaHalNvmBootMode;

#define KOVA_HAL_NVM_MAGIC 0xB00B0005u
#define KOVA_HAL_NVM_VERSION 1u

// Layout of the area, one backup register per word.
typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

typedef struct {
    NvmHeader header;
    uint32_t flags;      // bit set of KovaHalNvmFlag
    uint32_t boot_mode;  // KovaHalNvmBootMode in the lowest byte
    uint32_t fault_data;
    uint32_t switch_pos;
} NvmData;

// Opens the backup domain, resets a damaged area, and picks the debug port mode and log level by
// the debug flag.
void kova_hal_nvm_init_early(void);
void kova_hal_nvm_init(void);
// All words zero, then a valid header: no flags, normal boot mode.
void kova_hal_nvm_reset(void);
KovaHalNvmBootMode kova_hal_nvm_get_boot_mode(void);
bool kova_hal_nvm_is_flag_set(KovaHalNvmFlag flag);

#ifdef __cplusplus
}
#endif
