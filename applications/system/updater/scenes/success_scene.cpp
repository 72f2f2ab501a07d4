/*
 * Tells the user on both displays that the device is about to restart, and keeps that picture up
 * for a fixed time. Entering builds a spinner with a caption in each container, the event handler
 * simply blocks for the hold time, and leaving frees both layouts. The reporter of the completion
 * event is thus held back until the picture has been seen.
 */
#include "success_scene.h"

#include "scene_common.h"
#include "update_executor_scenes.h"

#include <gui/widgets/anim_image.h>

namespace {

SuccessScene* success_scene_data(UpdateExecutor* executor) {
    return static_cast<SuccessScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdSuccess));
}

// How long the success picture stays up before the device restarts.
constexpr uint32_t kSuccessHoldMs = 1500;

// Returns nothing, because the animation is not touched again after set-up; it is reachable only
// through its parent.
void spinner(Widget* parent, const char* path) {
    AnimImage* anim = anim_image_alloc(parent);
    widget_set_size_content(anim_image_get_base(anim));
    anim_image_set_source(anim, path);
}

}  // namespace

void success_scene_on_enter(void* context) {
    UpdateExecutor* executor = update_executor_from(context);
    SuccessScene* scene = success_scene_data(executor);
    GuiLockGuard lock(executor->gui);

    scene->back_flex = update_executor_flex(executor->back_container, FlexLayoutTypeColumn, 6,
                                            FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    Widget* back = flex_layout_get_base(scene->back_flex);
    // Sized to its content first, so that the alignment below centres the spinner and caption as
    // one block.
    widget_set_size_content(back);
    widget_set_align(back, AlignCenter);
    spinner(back, UPDATE_EXECUTOR_SPINNER_BACK);
    label_set_text_font_size(update_executor_label(back, "Restarting device..."), LabelFontSizeLarge);

    // Allocated directly rather than through update_executor_flex, so the row keeps the layout's
    // default alignment.
    scene->front_flex = flex_layout_alloc(executor->front_container, FlexLayoutTypeRow);
    flex_layout_set_spacing(scene->front_flex, 2);
    Widget* front = flex_layout_get_base(scene->front_flex);
    widget_set_size_content(front);
    widget_set_align(front, AlignLeftMid);
    spinner(front, UPDATE_EXECUTOR_SPINNER_FRONT);
    update_executor_label(front, "Restarting device...");
}

bool success_scene_on_event(const SceneManagerEvent* event, void* context) {
    // Called for its null check alone; the executor is not needed here. No GUI lock is taken
    // either, as it would be held for the whole wait.
    update_executor_from(context);
    // Unlike the install scene, which ignores other event types, this one treats them as fatal.
    kova_check(event->type == SceneManagerEventTypeCustom);
    // Runs on the update worker inside the completion report: the worker, not the GUI, waits.
    kova_delay_ms(kSuccessHoldMs);
    return true;
}

void success_scene_on_exit(void* context) {
    UpdateExecutor* executor = update_executor_from(context);
    SuccessScene* scene = success_scene_data(executor);
    GuiLockGuard lock(executor->gui);
    flex_layout_free(scene->back_flex);
    flex_layout_free(scene->front_flex);
    *scene = {};
}
