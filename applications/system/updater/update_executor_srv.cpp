// The update executor service without screens: it runs the update task and keeps the outcome of
// the last report where the success and failure screens would show it.
#include "update_executor_srv.h"
#include "update_task.h"

#include <core/kova.h>
#include <storage/storage.h>

#include <stdlib.h>

#if __has_include(<hal_host/board.h>)
#include <hal_host/board.h>
#define UPDATE_EXECUTOR_HOST_BOARD 1
#endif

namespace {

struct UpdateExecutor {
    Storage* storage;
    UpdateExecutorTask* update_task;
    const char* update_status;  // points into the task's status string
    uint8_t update_percent;
};

void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                      void* context) {
    kova_check(context);
    auto* executor = static_cast<UpdateExecutor*>(context);
    // Until the screens show it, the overall percentage goes to the debug log as it changes.
    if(percent != executor->update_percent || status != executor->update_status)
        kova_log_print_format(KovaLogLevelDebug, "UpdExecSrv", "Progress %u%%, stage %d", (unsigned)percent,
                              (int)stage);
    executor->update_status = status;
    executor->update_percent = percent;
#ifdef UPDATE_EXECUTOR_HOST_BOARD
    // The success screen stays until the reset; the failure screen for good, so a host run ends there.
    if(stage == UpdateExecutorTaskStageCompleted) board::report_update_result(true, status);
    if(stage > UpdateExecutorTaskStageCompleted) board::report_update_result(false, status);
#else
    (void)stage;
#endif
}

}  // namespace

extern "C" int32_t update_executor_srv(void* arg) {
    (void)arg;
    auto* executor = static_cast<UpdateExecutor*>(calloc(1, sizeof(UpdateExecutor)));
    executor->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    executor->update_task = update_executor_task_alloc();
    update_executor_task_set_progress_callback(executor->update_task, update_executor_task_on_progress, executor);
    update_executor_task_start(executor->update_task);

    // A successful run resets the device from the worker's end; after a failure the device stays here.
    for(;;) kova_delay_tick(KovaWaitForever);
}
