#pragma once
// The update task's insides, shared by the worker and its stage modules.
#include "update_task.h"
#include "update_session.h"

#include <storage/storage.h>
#include <update_config.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UpdateExecutorTask {
    UpdateExecutorTaskState state;
    UpdateConfig* config;
    UpdaterSessionConfig session_config;
    KovaThread* thread;
    Storage* storage;
    File* file;  // the file the current stage reads
    UpdateExecutorTaskProgressCallback status_change_callback;
    void* status_change_callback_context;
};

// The manifest stage: hardware, pointer file, session flags, manifest, the run's group set and the
// presence of every file the set needs. Its percentage marks select the error text on failure.
bool update_executor_task_parse_manifest(UpdateExecutorTask* update_task);

// Closes the task's file when open, then opens `filename` for reading (existing file only).
bool update_executor_task_open_file(UpdateExecutorTask* update_task, const KovaString* filename);

// Body of the worker thread: 0 on success, -1 on failure.
int32_t update_executor_task_worker_general(void* context);

// Stage modules called by the worker, each only when its group is in the run's set.
bool update_task_write_dfu(UpdateExecutorTask* update_task);
// The wireless module's radio stack (use_stack_image) or firmware.
bool update_task_write_917(UpdateExecutorTask* update_task, bool use_stack_image);
bool update_task_handle_resources(UpdateExecutorTask* update_task);

#ifdef __cplusplus
}
#endif
