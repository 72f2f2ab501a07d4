/*
 * Shows the running update's progress on both displays. Entering builds one widget tree in the
 * executor's back container and one in its front container and keeps the pointers in the scene
 * data held by the scene manager. Each custom event then copies the executor's percentage and
 * status text into those widgets, and leaving frees both trees and clears the pointers. The
 * pointers are therefore usable only between enter and exit, and all three callbacks touch widgets
 * under the GUI lock.
 */
#include "install_scene.h"

#include "scene_common.h"
#include "update_executor_scenes.h"

namespace {

InstallScene* install_scene_data(UpdateExecutor* executor) {
    return static_cast<InstallScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdInstall));
}

}  // namespace

void install_scene_on_enter(void* context) {
    UpdateExecutor* executor = update_executor_from(context);
    InstallScene* scene = install_scene_data(executor);
    GuiLockGuard lock(executor->gui);

    // Back: [icon "Installing" "(n%)"] over the bar over the grey status line.
    Widget* row = nullptr;
    // The helper hands back its heading row through row, so that the percentage label can be
    // placed right behind the title.
    scene->back_flex = update_executor_back_column(executor, UPDATE_EXECUTOR_INSTALL_BACK_IMAGE, "Installing", &row);
    Widget* back = flex_layout_get_base(scene->back_flex);
    scene->back_status_percent_label = update_executor_label(row, "");
    scene->back_progress_bar = progress_bar_alloc(back);
    widget_set_height(progress_bar_get_base(scene->back_progress_bar), 8);
    scene->back_extras_label = label_alloc(back);
    label_set_text_font_size(scene->back_extras_label, LabelFontSizeSmall);
    label_set_text_color(scene->back_extras_label, kUpdateExecutorExtrasColor);
    label_set_text(scene->back_extras_label, "");  // until the first report

    // Front: "Installing" left and "n%" right on one line, the bar below.
    scene->front_flex = update_executor_flex(executor->front_container, FlexLayoutTypeColumn, 2,
                                             FlexLayoutAlignCenter, FlexLayoutAlignStart);
    // A plain widget instead of a flex row: the two labels are aligned to its opposite edges.
    Widget* line = widget_alloc(flex_layout_get_base(scene->front_flex));
    widget_set_height_content(line);
    widget_set_align(label_get_base(update_executor_label(line, "Installing")), AlignLeftMid);
    scene->front_status_percent_label = update_executor_label(line, "");
    widget_set_align(label_get_base(scene->front_status_percent_label), AlignRightMid);
    scene->front_progress_bar = progress_bar_alloc(flex_layout_get_base(scene->front_flex));
    widget_set_height(progress_bar_get_base(scene->front_progress_bar), 4);
}

bool install_scene_on_event(const SceneManagerEvent* event, void* context) {
    UpdateExecutor* executor = update_executor_from(context);
    // Other event types return true with the widgets left as they are.
    if (event->type != SceneManagerEventTypeCustom) return true;
    InstallScene* scene = install_scene_data(executor);
    GuiLockGuard lock(executor->gui);
    // Read once, so both displays show the same number: 42 becomes "(42%)" on the back, "42%" on
    // the front, and 42 in both bars.
    const unsigned percent = executor->update_percent;
    label_set_text_fmt(scene->back_status_percent_label, "(%u%%)", percent);
    label_set_text_fmt(scene->front_status_percent_label, "%u%%", percent);
    progress_bar_set_value(scene->back_progress_bar, int32_t(percent));
    progress_bar_set_value(scene->front_progress_bar, int32_t(percent));
    // A null status empties the line, so the text of an earlier stage does not linger.
    label_set_text(scene->back_extras_label, executor->update_status ? executor->update_status : "");
    return true;
}

void install_scene_on_exit(void* context) {
    UpdateExecutor* executor = update_executor_from(context);
    InstallScene* scene = install_scene_data(executor);
    GuiLockGuard lock(executor->gui);
    // Only the two root columns are freed by name; the labels and bars were allocated beneath
    // them.
    flex_layout_free(scene->back_flex);
    flex_layout_free(scene->front_flex);
    *scene = {};
}
