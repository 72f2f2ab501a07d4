// The update executor service: starts the update run and shows it on both displays through the
// install, success and failure scenes.
#include "update_executor_srv.h"
#include "update_executor_i.h"
#include "scenes/update_executor_scenes.h"

#include <hal/update_result.h>

#include <stdlib.h>

namespace {

uint32_t scene_for_stage(UpdateExecutorTaskStage stage) {
    if (stage == UpdateExecutorTaskStageCompleted) return UpdateExecutorSceneIdSuccess;
    if (stage > UpdateExecutorTaskStageCompleted) return UpdateExecutorSceneIdFail;
    return UpdateExecutorSceneIdInstall;
}

void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                      void* context) {
    kova_check(context);
    auto* executor = static_cast<UpdateExecutor*>(context);
    executor->update_status = status;
    executor->update_percent = percent;
    if (stage == UpdateExecutorTaskStageCompleted) kova_hal_update_result_report(true, status);
    const uint32_t scene = scene_for_stage(stage);
    if (scene != scene_manager_get_current_scene_id(executor->scene_manager))
        scene_manager_replace_current_scene(executor->scene_manager, scene);
    scene_manager_handle_custom_event(executor->scene_manager, 0);
    if (scene == UpdateExecutorSceneIdFail) kova_hal_update_result_report(false, status);
}

UpdateExecutor* update_executor_alloc() {
    auto* executor = static_cast<UpdateExecutor*>(calloc(1, sizeof(UpdateExecutor)));
    executor->gui = static_cast<Gui*>(kova_record_open(RECORD_GUI));
    executor->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    executor->update_task = update_executor_task_alloc();
    executor->event_loop = kova_event_loop_alloc();
    executor->scene_manager =
        scene_manager_alloc(update_executor_scenes, UpdateExecutorSceneIdsCount, executor);

    gui_lock(executor->gui);
    GuiLayer* layer = gui_get_layer(executor->gui, GuiLayerIdMain);
    executor->back_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    executor->front_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    gui_unlock(executor->gui);

    scene_manager_next_scene(executor->scene_manager, UpdateExecutorSceneIdInstall);

    update_executor_task_set_progress_callback(executor->update_task, update_executor_task_on_progress,
                                               executor);
    update_executor_task_start(executor->update_task);
    return executor;
}

void update_executor_free(UpdateExecutor* executor) {
    kova_check(executor);
    // The current scene leaves first: its exit handler frees what it built inside the containers.
    scene_manager_free(executor->scene_manager);
    gui_lock(executor->gui);
    widget_free(executor->back_container);
    widget_free(executor->front_container);
    gui_unlock(executor->gui);
    kova_event_loop_free(executor->event_loop);
    if (executor->update_task) {
        update_executor_task_set_progress_callback(executor->update_task, nullptr, nullptr);
        update_executor_task_free(executor->update_task);
    }
    kova_record_close(RECORD_STORAGE);
    kova_record_close(RECORD_GUI);
    free(executor);
}

}  // namespace

extern "C" int32_t update_executor_srv(void* arg) {
    (void)arg;
    UpdateExecutor* executor = update_executor_alloc();
    // Nothing is registered on the loop: the thread stays alive while the worker reports.
    kova_event_loop_run(executor->event_loop);
    update_executor_free(executor);
    return 0;
}
