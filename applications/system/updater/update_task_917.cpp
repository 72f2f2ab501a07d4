// Wireless-module stages: radio stack and application firmware through the module's bootloader,
// with up to three attempts at falling line speeds.
#include "sl_updater.h"
#include "update_task.h"
#include "update_task_i.h"

#include <core/kova.h>
#include <update_config.h>
#include <update_manifest.h>

// Each call of `update_task_write_917` flashes one image, chosen by `use_stack_image`: it sets the
// matching write stage, then runs one `SlUpdater` until an attempt succeeds or the attempts are
// used up. The callback carries the updater's progress into the task, and the task's current stage
// tells it which install stage comes next.
#define TAG "UpdExecTask"

#define UPDATE_917_ATTEMPTS 3
#define UPDATE_917_RADIO_INSTALL_TIMEOUT_S 30
#define UPDATE_917_FW_INSTALL_TIMEOUT_S 15

extern "C" void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t progress,
                                                         void* context) {
    kova_check(context);
    UpdateExecutorTask* task = static_cast<UpdateExecutorTask*>(context);
    switch(phase) {
    case SL_UPDATER_PROGRESS_PHASE_UPLOADING:
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, progress);
        break;
    case SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL: {
        // The switch happens on the first awaiting-install report: a write stage becomes its
        // install stage at 0. Later reports find the install stage already set, match neither
        // branch and only move the percentage.
        UpdateExecutorTaskStage stage = update_executor_task_get_state(task)->stage;
        if(stage == UpdateExecutorTaskStage917RadioWrite)
            update_executor_task_set_progress(task, UpdateExecutorTaskStage917RadioInstall, 0);
        else if(stage == UpdateExecutorTaskStage917Write)
            update_executor_task_set_progress(task, UpdateExecutorTaskStage917Install, 0);
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, progress);
        break;
    }
    default:
        break;
    }
}

extern "C" bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image) {
    const char* name = use_stack_image ? "917 NWP" : "917 FW";
    const char* path = kova_string_get_cstr(updater_manifest_get_path(
        update_config_get_manifest(task->config), use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917));
    kova_log_print_format(KovaLogLevelInfo, TAG, "Starting %s update from: %s", name, path);
    // Must precede the updater's run, because the callback derives the install stage from the
    // write stage set here.
    update_executor_task_set_progress(
        task, use_stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write, 0);

    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_task_sl_updater_progress_callback, task);
    uint8_t timeout = use_stack_image ? UPDATE_917_RADIO_INSTALL_TIMEOUT_S : UPDATE_917_FW_INSTALL_TIMEOUT_S;
    bool success = false;
    // Attempts 1, 2 and 3 pass throttle ratios 0, 1 and 2, so a retry never repeats the speed
    // setting that just failed.
    for(int attempt = 1; attempt <= UPDATE_917_ATTEMPTS; attempt++) {
        kova_log_print_format(KovaLogLevelInfo, TAG, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)",
                              attempt, UPDATE_917_ATTEMPTS, name, attempt - 1);
        if(sl_updater_run(updater, path, use_stack_image, timeout, (uint8_t)(attempt - 1))) {
            kova_log_print_format(KovaLogLevelInfo, TAG, "%s flashed", name);
            success = true;
            break;
        }
        kova_log_print_format(KovaLogLevelWarn, TAG, "%s update attempt %d failed", name, attempt);
        if(attempt == UPDATE_917_ATTEMPTS)
            kova_log_print_format(KovaLogLevelError, TAG, "%s update failed after all retries", name);
    }
    sl_updater_free(updater);

    // On failure no stage is reported here: the worker then reports the error stage, whose text is
    // chosen from the stage and percentage reached.
    if(success)
        update_executor_task_set_progress(
            task, use_stack_image ? UpdateExecutorTaskStage917RadioInstall : UpdateExecutorTaskStage917Install, 100);
    return success;
}
