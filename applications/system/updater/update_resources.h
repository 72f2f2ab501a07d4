#pragma once
// The resource stages: the files and folders that the previous installation's /ext/Manifest lists
// are removed, then the resource archive is extracted into /ext.
#include "update_task_i.h"

#include <tar/tar_archive.h>

#ifdef __cplusplus
extern "C" {
#endif

// Context of update_task_resource_unpack_cb.
typedef struct {
    UpdateExecutorTask* update_task;
    TarArchive* archive;
} TarUnpackProgress;

// update_task_handle_resources (declared with the worker's stage modules) runs these for the
// archive that the manifest names.

// Opens `archive_path` as a plain tar, cleans up the old resources and extracts the archive into
// /ext. False when the archive cannot be opened, an entry cannot be extracted, or a file that the
// extracted /ext/Manifest lists is missing or of another size.
bool update_task_install_resources(UpdateExecutorTask* update_task, const char* archive_path);

// Checks that every file /ext/Manifest lists is on the card with the listed size, logging each
// one that is not. True when all are there, or when there is no manifest.
bool update_task_check_installed_resources(UpdateExecutorTask* update_task);

// Removes the files, then (backwards) the folders of /ext/Manifest, reporting the two clean-up
// stages. Removal errors are logged, never fatal to the run; without a manifest nothing happens.
void update_task_cleanup_resources(UpdateExecutorTask* update_task);

// File callback of the extraction: reports the share of the archive read so far. Always true.
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context);

#ifdef __cplusplus
}
#endif
