/*
 * Finds the update manifest through a pointer file and decides whether the update it describes may
 * run on this device. The pointer reader works on its own with a handle of its own, and its output
 * is a path of the kind the loader takes. The loader fills the manifest owned by the configuration
 * object, then checks it from the cheapest test to the dearest, reading the updater image last.
 * One file handle serves the manifest and then the image, so it has to be closed between the two.
 * The manifest stays readable after a failed load, and its strings live until the configuration is
 * freed.
 */
#include "update_config.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/version.h>
#include <toolbox/crc32_file.h>
#include <toolbox/path.h>

#include <stdlib.h>

namespace {

constexpr const char* kTag = "Updater";

}  // namespace

extern "C" UpdateConfig* update_config_alloc(void) {
    UpdateConfig* update_config = static_cast<UpdateConfig*>(calloc(1, sizeof(UpdateConfig)));
    update_config->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    update_config->file = storage_file_alloc(update_config->storage);
    update_config->config = updater_manifest_alloc();
    return update_config;
}

// Does not accept null. The file handle was allocated from the storage record, so it is freed
// before the record is closed.
extern "C" void update_config_free(UpdateConfig* update_config) {
    kova_check(update_config);
    updater_manifest_free(update_config->config);
    storage_file_free(update_config->file);
    kova_record_close(RECORD_STORAGE);
    free(update_config);
}

extern "C" bool update_config_read_pointer_file(Storage* storage, KovaString* manifest_path_output) {
    kova_check(storage);
    kova_check(manifest_path_output);
    File* file = storage_file_alloc(storage);
    // Emptied before anything can fail, so a caller that gets false never sees a path left over
    // from earlier.
    kova_string_reset(manifest_path_output);

    const char* path = UPDATE_CONFIG_POINTER_FILE_PATH;
    KOVA_LOG_D(kTag, "Reading ptr: %s", path);
    bool read = false;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KOVA_LOG_E(kTag, "Ptr open failed: %s, Err: %s", path,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        // One byte larger than the most that is read: a full read of 255 bytes puts the terminator
        // at index 255, the last element.
        char buffer[UPDATE_CONFIG_POINTER_FILE_MAX_SIZE + 1] = {};
        const size_t bytes = storage_file_read(file, buffer, UPDATE_CONFIG_POINTER_FILE_MAX_SIZE);
        // Fetched while the handle still exists. An empty file reads 0 bytes without an error, so
        // the error and the count are both tested below.
        const FS_Error error = storage_file_get_error(file);
        if (error != FSE_OK || bytes == 0) {
            KOVA_LOG_E(kTag, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error),
                       static_cast<int>(bytes));
        } else {
            buffer[bytes] = '\0';
            kova_string_set_str(manifest_path_output, buffer);
            KOVA_LOG_D(kTag, "Update path read: '%s'", kova_string_get_cstr(manifest_path_output));
            read = true;
        }
    }
    storage_file_free(file);
    return read;
}

extern "C" UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    kova_check(state);
    kova_check(update_manifest_path);

    KovaString* folder = kova_string_alloc();
    path_extract_dirname(update_manifest_path, folder);

    UpdateConfigValidation result = UpdateConfigValidationOK;
    UpdateManifest* manifest = state->config;
    File* file = state->file;
    // Runs once. Each failed check sets the result and breaks out to the single place where the
    // folder string is freed.
    do {
        if (!storage_file_open(file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            // The handle belongs to the configuration and outlives this call, so it is closed on
            // every way out, even after a failed open.
            storage_file_close(file);
            KOVA_LOG_E(kTag, "Failed to open manifest '%s'", update_manifest_path);
            result = UpdateConfigValidationManifestPathInvalid;
            break;
        }
        const bool loaded = updater_manifest_init_from_file(manifest, file);
        storage_file_close(file);
        if (!loaded) {
            KOVA_LOG_E(kTag, "Failed to read manifest '%s'", update_manifest_path);
            // Breaking here skips the prefixing below. A failed parse keeps the manifest's earlier
            // contents, and names joined to a folder by an earlier load must not be joined a
            // second time.
            result = UpdateConfigValidationManifestInvalid;
            break;
        }

        // Done before the version and target checks, so a manifest refused by those already holds
        // full paths. For /ext/update/manifest.json the stage name updater.bin becomes
        // /ext/update/updater.bin. The stage pointers are taken only afterwards, because joining
        // rewrites the strings.
        updater_manifest_prefix_paths(manifest, kova_string_get_cstr(folder));
        const KovaString* stage_path = updater_manifest_get_path(manifest, UpdateManifestPathStage);
        const char* stage = kova_string_get_cstr(stage_path);
        KOVA_LOG_I(kTag, "Updater stage from manifest: %s", stage);

        const uint32_t version = updater_manifest_get_version(manifest);
        if (version != UPDATE_CONFIG_MANIFEST_VERSION) {
            KOVA_LOG_E(kTag, "Manifest version mismatch: expected %d, got %lu",
                       static_cast<int>(UPDATE_CONFIG_MANIFEST_VERSION), static_cast<unsigned long>(version));
            result = UpdateConfigValidationOutdatedManifestVersion;
            break;
        }

        const uint8_t target = updater_manifest_get_target(manifest);
        const uint8_t device_target = kova_hal_version_get_hw_target();
        if (target != device_target) {
            KOVA_LOG_E(kTag, "Target mismatch: manifest for '%u', device is '%u'",
                       static_cast<unsigned>(target), static_cast<unsigned>(device_target));
            result = UpdateConfigValidationTargetMismatch;
            break;
        }

        // Prefixing skips empty names, so a manifest without a stage still shows an empty path
        // here and not the bare folder.
        if (kova_string_empty(stage_path)) {
            KOVA_LOG_E(kTag, "Stage path is empty in manifest");
            result = UpdateConfigValidationStageMissing;
            break;
        }
        if (!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
            storage_file_close(file);
            KOVA_LOG_E(kTag, "Failed to open stage file %s", stage);
            result = UpdateConfigValidationStageMissing;
            break;
        }
        uint32_t crc = 0;
        uint32_t unused;
        // The return value is tested apart from the checksum. The checksum starts at 0, and a
        // manifest that names none also expects 0, so a failed read could otherwise pass as a
        // match.
        const bool read = crc32_calc_file_prefix(file, nullptr, nullptr, 0, &crc, &unused);
        storage_file_close(file);
        if (!read) {
            KOVA_LOG_E(kTag, "Failed to read stage file %s", stage);
            result = UpdateConfigValidationStageIntegrityError;
            break;
        }
        const uint32_t expected = updater_manifest_get_updater_stage_crc32(manifest);
        if (crc != expected) {
            KOVA_LOG_E(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                       static_cast<unsigned long>(expected), static_cast<unsigned long>(crc));
            result = UpdateConfigValidationStageIntegrityError;
            break;
        }
    } while (false);

    kova_string_free(folder);
    return result;
}

extern "C" const UpdateManifest* update_config_get_manifest(const UpdateConfig* state) {
    kova_check(state);
    return state->config;
}
