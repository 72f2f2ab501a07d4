/*
 * Offers one blocking update per sl_updater_run call on an updater that can be reused. The order
 * is alloc, optionally set the progress callback, run as often as needed, then free. Progress
 * arrives in two phases, each counted separately, while the final outcome is run's return value.
 */
#pragma once
// Client of the wireless module's UART bootloader: walks its menu, raises the line speed,
// uploads an image with Kermit and waits for the module to install it.
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Numbered in the order of the dialogue; log lines print these numbers.
typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

// The progress value is a percentage of the given phase, so it starts again when the phase
// changes.
typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t progress, void* context);

// One menu row: the first character of choice is the key sent, baudrate the local port's matching
// speed.
typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

#define SL_UPDATER_BAUDRATE_COUNT 6
extern const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT];

typedef struct SlUpdater SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);
bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle);

#ifdef __cplusplus
}
#endif
