#pragma once
// The update manifest: a JSON document naming the package's version, hardware target, the
// updater image's checksum and the package's files.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/kova_string.h>
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    KovaString* updater_stage;
    KovaString* updater_resources;
    KovaString* updater_sil_fw;
    KovaString* updater_sil_radio_fw;
    KovaString* updater_dfu;
    KovaString* update_name;
    uint8_t target;
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

// Largest manifest file that is read; a larger one fails to load.
#define UPDATE_MANIFEST_MAX_FILE_SIZE (64u * 1024u)

// Version, checksum and target 0, every name empty.
UpdateManifest* updater_manifest_alloc(void);
// Null is ignored.
void updater_manifest_free(UpdateManifest* update_manifest);

// Reads the whole open file (from its current position) and parses it. False for an empty,
// unreadable, oversized or unparsable file; nothing is logged.
bool updater_manifest_init_from_file(UpdateManifest* update_manifest, File* file);
// Parses `json_size` bytes. On failure the manifest keeps its previous contents; on success every
// field is replaced, absent or mistyped keys giving 0 or an empty name.
bool updater_manifest_init_from_memory(UpdateManifest* update_manifest, const char* json_data,
                                       size_t json_size);
// Joins every non-empty file name to `prefix` as path_append does; update_name is left alone.
void updater_manifest_prefix_paths(UpdateManifest* update_manifest, const char* prefix);

// The selected file name; null for a value outside UpdateManifestPath.
const KovaString* updater_manifest_get_path(const UpdateManifest* update_manifest, UpdateManifestPath field);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* update_manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* update_manifest);
uint32_t updater_manifest_get_version(const UpdateManifest* update_manifest);

#ifdef __cplusplus
}
#endif
