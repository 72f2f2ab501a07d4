/*
 * Builds the failure screens on the back and front displays when the scene is entered, and frees
 * them when it is left. The widget pointers live in the scene's FailScene data between the calls,
 * so enter has to run before an event or exit. Each handler holds the GUI lock while it touches
 * widgets.
 */
#include "fail_scene.h"

#include "scene_common.h"
#include "update_executor_scenes.h"

namespace {

FailScene* fail_scene_data(UpdateExecutor* executor) {
    return static_cast<FailScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdFail));
}

}  // namespace

void fail_scene_on_enter(void* context) {
    UpdateExecutor* executor = update_executor_from(context);
    FailScene* scene = fail_scene_data(executor);
    GuiLockGuard lock(executor->gui);

    scene->back_flex = update_executor_back_column(executor, UPDATE_EXECUTOR_FAIL_BACK_IMAGE, "Update failed");
    Widget* back = flex_layout_get_base(scene->back_flex);
    Label* description = label_alloc(back);
    label_set_text_font_size(description, LabelFontSizeSmall);
    label_set_long_content_mode(description, LabelLongContentModeWrap, 0);
    label_set_text(description, "An error occurred during the update. Try again later.");
    scene->back_extras_label = label_alloc(back);
    label_set_text_font_size(scene->back_extras_label, LabelFontSizeSmall);
    label_set_text_color(scene->back_extras_label, kUpdateExecutorExtrasColor);
    label_set_text(scene->back_extras_label, "");  // until the first report

    scene->front_flex = flex_layout_alloc(executor->front_container, FlexLayoutTypeRow);
    flex_layout_set_spacing(scene->front_flex, 2);
    Widget* front = flex_layout_get_base(scene->front_flex);
    widget_set_size_content(front);
    widget_set_align(front, AlignLeftMid);
    update_executor_image(front, UPDATE_EXECUTOR_FAIL_FRONT_IMAGE);
    update_executor_label(front, "Update failed");
}

// Accepts custom events only and takes nothing else from them: the text comes from
// executor->update_status, where null shows as an empty line.
bool fail_scene_on_event(const SceneManagerEvent* event, void* context) {
    UpdateExecutor* executor = update_executor_from(context);
    kova_check(event->type == SceneManagerEventTypeCustom);
    FailScene* scene = fail_scene_data(executor);
    GuiLockGuard lock(executor->gui);
    label_set_text(scene->back_extras_label, executor->update_status ? executor->update_status : "");
    return true;
}

// Frees just the two layouts and then clears the scene data, so that no pointer to them or to the
// extras label is left for a later entry.
void fail_scene_on_exit(void* context) {
    UpdateExecutor* executor = update_executor_from(context);
    FailScene* scene = fail_scene_data(executor);
    GuiLockGuard lock(executor->gui);
    flex_layout_free(scene->back_flex);
    flex_layout_free(scene->front_flex);
    *scene = {};
}
