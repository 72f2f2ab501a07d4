#pragma once
// The update configuration: the pointer file naming the manifest, and the loaded and validated
// manifest of a run.
#include <stdbool.h>

#include <core/kova_string.h>
#include <storage/storage.h>

#include "update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

// Holds the card path of the manifest: 1 to 255 bytes, taken as they stand (no line end).
#define UPDATE_CONFIG_POINTER_FILE_PATH STORAGE_EXT_PATH_PREFIX "/.sys_update.txt"
#define UPDATE_CONFIG_POINTER_FILE_MAX_SIZE 255u
// The manifest format version this system reads.
#define UPDATE_CONFIG_MANIFEST_VERSION 1u

typedef struct {
    Storage* storage;
    File* file;  // reused for the manifest and the updater image
    UpdateManifest* config;
} UpdateConfig;

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

// Opens the storage record; allocates a handle and an empty manifest.
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* update_config);

// Reads the pointer file into `manifest_path_output` (emptied first). False, with an error logged,
// when the file cannot be opened or read, or is empty. A longer file is cut to its first 255 bytes.
bool update_config_read_pointer_file(Storage* storage, KovaString* manifest_path_output);

// Loads the manifest at `update_manifest_path`, makes its file names absolute inside the
// manifest's folder and checks version, hardware target and the updater image's CRC-32, stopping
// at the first failure (logged once).
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);

// The manifest of the last load, whatever its result.
const UpdateManifest* update_config_get_manifest(const UpdateConfig* state);

#ifdef __cplusplus
}
#endif
