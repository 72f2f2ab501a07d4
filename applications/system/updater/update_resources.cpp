#include "update_resources.h"

#include <core/kova.h>
#include <resource_manifest.h>
#include <toolbox/path.h>

#define TAG "UpdExecTask"

namespace {

constexpr const char* kResourceRoot = STORAGE_EXT_PATH_PREFIX;
constexpr const char* kResourceManifest = STORAGE_EXT_PATH_PREFIX "/Manifest";

// Manifest names stay below /ext: no ".." components.
bool stays_below_root(const char* name) {
    // Walks the name component by component, splitting at both kinds of slash. Just a component
    // that is exactly ".." is refused: "apps/../x" fails at its second component, while "apps/..x"
    // passes.
    const char* component = name;
    while(*component != '\0') {
        size_t length = 0;
        while(component[length] != '\0' && component[length] != '/' && component[length] != '\\') length++;
        if(length == 2 && component[0] == '.' && component[1] == '.') return false;
        component += length;
        while(*component == '/' || *component == '\\') component++;
    }
    return true;
}

// Removes one manifest entry. The path string is a buffer owned by the caller and overwritten on
// each call. Nothing is returned, so one entry that cannot be removed does not stop the pass.
void remove_listed(UpdateExecutorTask* update_task, const KovaString* name, KovaString* path, const char* what) {
    const char* text = kova_string_get_cstr(name);
    if(!stays_below_root(text)) {
        KOVA_LOG_E(TAG, "Not removing '%s': outside %s", text, kResourceRoot);
        return;
    }
    path_concat(kResourceRoot, text, path);
    KOVA_LOG_D(TAG, "Removing %s%s", what, kova_string_get_cstr(path));
    const FS_Error error = storage_common_remove(update_task->storage, kova_string_get_cstr(path));
    // An entry that is already gone counts as removed.
    if(error != FSE_OK && error != FSE_NOT_EXIST) {
        KOVA_LOG_E(TAG, "%s remove failed, cause %s", kova_string_get_cstr(path), storage_error_get_desc(error));
    }
}

// True when the file that `entry` lists is on the card with the listed size.
bool listed_file_present(UpdateExecutorTask* update_task, const ResourceManifestEntry* entry,
                         KovaString* path) {
    const char* text = kova_string_get_cstr(entry->name);
    if (!stays_below_root(text)) {
        KOVA_LOG_E(TAG, "Manifest lists '%s': outside %s", text, kResourceRoot);
        return false;
    }
    path_concat(kResourceRoot, text, path);
    FileInfo info = {};
    const FS_Error error = storage_common_stat(update_task->storage, kova_string_get_cstr(path), &info);
    if (error != FSE_OK) {
        KOVA_LOG_E(TAG, "%s not installed, cause %s", kova_string_get_cstr(path),
                   storage_error_get_desc(error));
        return false;
    }
    if (file_info_is_dir(&info) || info.size != entry->size) {
        KOVA_LOG_E(TAG, "%s not installed: %llu bytes, %lu listed", kova_string_get_cstr(path),
                   static_cast<unsigned long long>(file_info_is_dir(&info) ? 0 : info.size),
                   static_cast<unsigned long>(entry->size));
        return false;
    }
    return true;
}

// The counter must not be 0; callers start it at 1. Three files give a counter of 4, so the
// reports are 0, 25 and 50. The product is 64-bit so that a large count cannot overflow it.
uint8_t share(uint32_t done, uint32_t counter) {
    return static_cast<uint8_t>(uint64_t{done} * 100 / counter);
}

}  // namespace

extern "C" {

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    kova_check(context);
    TarUnpackProgress* progress = static_cast<TarUnpackProgress*>(context);
    int32_t processed = 0;
    int32_t total = 0;
    tar_archive_get_read_progress(progress->archive, &processed, &total);
    // Negative values are taken as 0 before the conversion to unsigned, which would otherwise turn
    // them into huge numbers.
    const uint64_t read = processed > 0 ? static_cast<uint64_t>(processed) : 0;
    const uint64_t size = total > 0 ? static_cast<uint64_t>(total) : 0;
    // The added 1 prevents a division by zero when the size is 0 and keeps a finished archive
    // below 100: 1000 of 1000 bytes give 100000 / 1001 = 99.
    update_executor_task_set_progress(progress->update_task, UpdateExecutorTaskStageProgress,
                                      static_cast<uint8_t>(read * 100 / (size + 1)));
    return true;
}

void update_task_cleanup_resources(UpdateExecutorTask* update_task) {
    kova_check(update_task);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
    KOVA_LOG_D(TAG, "Cleaning up old manifest");
    if(!resource_manifest_reader_open(reader, kResourceManifest)) {
        KOVA_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }

    // Counted from 1: the last report of a pass stays below 100.
    uint32_t file_counter = 1;
    uint32_t folder_counter = 1;
    for(ResourceManifestEntry* entry = resource_manifest_reader_next(reader); entry;
        entry = resource_manifest_reader_next(reader)) {
        if(entry->type == ResourceManifestEntryTypeFile) file_counter++;
        if(entry->type == ResourceManifestEntryTypeDirectory) folder_counter++;
    }
    // The counting pass has run to the end; without the rewind the file pass would find no
    // entries.
    resource_manifest_rewind(reader);

    KovaString* path = kova_string_alloc();
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageResourcesFileCleanup, 0);
    uint32_t done = 0;
    // Files go before folders, so that the folders are emptied first.
    for(ResourceManifestEntry* entry = resource_manifest_reader_next(reader); entry;
        entry = resource_manifest_reader_next(reader)) {
        if(entry->type != ResourceManifestEntryTypeFile) continue;
        // Reported before the removal, so the value covers the entries already dealt with, failed
        // ones included.
        update_executor_task_set_progress(update_task, UpdateExecutorTaskStageProgress, share(done, file_counter));
        remove_listed(update_task, entry->name, path, "");
        done++;
    }

    // Backwards: a folder is listed before its contents, so inner folders go first.
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageResourcesDirCleanup, 0);
    done = 0;
    // No rewind here: the file pass left the reader at the end, which is where the backward walk
    // has to begin.
    for(ResourceManifestEntry* entry = resource_manifest_reader_previous(reader); entry;
        entry = resource_manifest_reader_previous(reader)) {
        if(entry->type != ResourceManifestEntryTypeDirectory) continue;
        update_executor_task_set_progress(update_task, UpdateExecutorTaskStageProgress, share(done, folder_counter));
        remove_listed(update_task, entry->name, path, "folder ");
        done++;
    }

    kova_string_free(path);
    resource_manifest_reader_free(reader);
}

bool update_task_check_installed_resources(UpdateExecutorTask* update_task) {
    kova_check(update_task);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
    if (!resource_manifest_reader_open(reader, kResourceManifest)) {
        resource_manifest_reader_free(reader);
        // Only a manifest that is really absent leaves nothing to check.
        const FS_Error error = storage_common_stat(update_task->storage, kResourceManifest, nullptr);
        if (error == FSE_NOT_EXIST) {
            KOVA_LOG_W(TAG, "No manifest installed");
            return true;
        }
        KOVA_LOG_E(TAG, "%s cannot be read, cause %s", kResourceManifest,
                   error == FSE_OK ? "not a file" : storage_error_get_desc(error));
        return false;
    }
    KovaString* path = kova_string_alloc();
    bool complete = true;
    for (ResourceManifestEntry* entry = resource_manifest_reader_next(reader); entry;
         entry = resource_manifest_reader_next(reader)) {
        if (entry->type == ResourceManifestEntryTypeFile && !listed_file_present(update_task, entry, path)) {
            complete = false;
        }
    }
    kova_string_free(path);
    resource_manifest_reader_free(reader);
    return complete;
}

bool update_task_install_resources(UpdateExecutorTask* update_task, const char* archive_path) {
    kova_check(update_task);
    kova_check(archive_path);
    TarArchive* archive = tar_archive_alloc(update_task->storage);
    if(!tar_archive_open(archive, archive_path, TarOpenModeRead)) {
        KOVA_LOG_E(TAG, "Cannot open resource archive '%s'", archive_path);
        tar_archive_free(archive);
        return false;
    }
    update_task_cleanup_resources(update_task);

    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
    TarUnpackProgress progress = {update_task, archive};
    tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
    bool result = tar_archive_unpack_to(archive, kResourceRoot, nullptr);
    tar_archive_free(archive);
    // An archive cut at a record boundary reads as a shorter, valid one: the manifest it brought
    // tells whether everything arrived.
    if (result) result = update_task_check_installed_resources(update_task);
    return result;
}

bool update_task_handle_resources(UpdateExecutorTask* update_task) {
    kova_check(update_task);
    if((update_task->state.groups & UpdateExecutorTaskStageGroupResources) == 0) return true;
    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    const KovaString* archive_path = updater_manifest_get_path(manifest, UpdateManifestPathResources);
    // The resources group is set just for a manifest that names an archive, so a null path here is
    // a programming error and not a bad package.
    kova_check(archive_path);
    return update_task_install_resources(update_task, kova_string_get_cstr(archive_path));
}

}  // extern "C"
