#pragma once
// One update run: the worker thread that performs the stages, the run's configuration and session
// flags, and its progress (current stage, stage and overall percentage, status text) reported to
// a single callback.
#include <stdbool.h>
#include <stdint.h>

#include <core/kova_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    UpdateExecutorTaskStageProgress = 0, // same stage, new percentage
    UpdateExecutorTaskStageReadManifest = 1,
    UpdateExecutorTaskStageValidateDFUImage = 2,
    UpdateExecutorTaskStageFlashWrite = 3,
    UpdateExecutorTaskStageFlashValidate = 4,
    UpdateExecutorTaskStage917RadioWrite = 5,
    UpdateExecutorTaskStage917RadioInstall = 6,
    UpdateExecutorTaskStage917Write = 7,
    UpdateExecutorTaskStage917Install = 8,
    UpdateExecutorTaskStageResourcesFileCleanup = 9,
    UpdateExecutorTaskStageResourcesDirCleanup = 10,
    UpdateExecutorTaskStageResourcesFileUnpack = 11,
    UpdateExecutorTaskStageCompleted = 12,
    UpdateExecutorTaskStageError = 13, // every stage above Completed is an error stage
    UpdateExecutorTaskStageMAX = 14,
} UpdateExecutorTaskStage;

// Bit set of the parts of the update a run performs.
typedef enum __attribute__((packed)) {
    UpdateExecutorTaskStageGroupMisc = 0,
    UpdateExecutorTaskStageGroupPrepare = 2,
    UpdateExecutorTaskStageGroupFirmware = 4,
    UpdateExecutorTaskStageGroup917Radio = 8,
    UpdateExecutorTaskStageGroup917 = 16,
    UpdateExecutorTaskStageGroupResources = 32,
} UpdateExecutorTaskStageGroup;

typedef struct {
    UpdateExecutorTaskStage stage;
    uint8_t overall_progress;  // 0-100, weighted over the run's stages
    uint8_t stage_progress;
    KovaString* status;        // stage description or error text; owned by the task
    UpdateExecutorTaskStageGroup groups;
    uint32_t total_progress_points;    // weights of every stage in `groups`
    uint32_t completed_stages_points;  // weights of the counted stages before the current one
} UpdateExecutorTaskState;

typedef struct UpdateExecutorTask UpdateExecutorTask;

// Called on the worker thread inside every progress report. `status` stays valid until the next
// report; `percent` is the overall percentage.
typedef void (*UpdateExecutorTaskProgressCallback)(const char* status, UpdateExecutorTaskStage stage,
                                                   uint8_t percent, void* context);

// Opens the "storage" record and prepares the worker thread "UpdateWorker" without starting it.
// When the worker ends successfully the session file is deleted and the system resets.
UpdateExecutorTask* update_executor_task_alloc(void);
// Waits for the worker to end.
void update_executor_task_free(UpdateExecutorTask* update_task);

// Null removes the callback.
void update_executor_task_set_progress_callback(UpdateExecutorTask* update_task,
                                                UpdateExecutorTaskProgressCallback callback, void* context);
void update_executor_task_start(UpdateExecutorTask* update_task);
bool update_executor_task_is_running(UpdateExecutorTask* update_task);
const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* update_task);

// The only way stages report. UpdateExecutorTaskStageProgress keeps the stage and sets its
// percentage; an error stage fixes the status text from the stage and percentage reached, and a
// later error report is ignored.
void update_executor_task_set_progress(UpdateExecutorTask* update_task, UpdateExecutorTaskStage stage,
                                       uint8_t progress);

// Texts of the tables behind the status.
const char* update_executor_task_stage_description(UpdateExecutorTaskStage stage);
// "Unknown error" when no row covers the stage and percentage.
const char* update_executor_task_error_text(UpdateExecutorTaskStage stage, uint8_t percent);

#ifdef __cplusplus
}
#endif
