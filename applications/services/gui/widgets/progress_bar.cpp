/*
 * Draws a bar as two nested objects, a track and a fill sized in percent of it. The track's
 * constructor creates the fill and keeps a pointer to it; setting a value only rewrites the fill's
 * size style and leaves the pixel width to LVGL's layout. Because a percentage is stored, the fill
 * keeps its share when the track is resized.
 */
#include "progress_bar.h"

#include <core/check.h>

struct ProgressBar {
    Widget base;
    lv_obj_t* bar;  // the fill
};

namespace {

void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The fill is a child of the track, so LVGL deletes both together and the class needs no
    // destructor.
    lv_obj_t* fill = lv_obj_class_create_obj(&progress_bar_fill_class, obj);
    lv_obj_class_init_obj(fill);
    reinterpret_cast<ProgressBar*>(obj)->bar = fill;
}

}  // namespace

extern "C" const lv_obj_class_t progress_bar_class = {
    .base_class = &widget_class,
    .constructor_cb = progress_bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ProgressBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The default width of 0 % keeps a new bar empty until its first value.
extern "C" const lv_obj_class_t progress_bar_fill_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar-fill",
    .width_def = LV_PCT(0),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

ProgressBar* progress_bar_alloc(Widget* parent) {
    kova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&progress_bar_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<ProgressBar*>(obj);
}

Widget* progress_bar_get_base(ProgressBar* progress_bar) {
    kova_check(progress_bar);
    return &progress_bar->base;
}

void progress_bar_set_value(ProgressBar* progress_bar, int32_t value) {
    kova_check(progress_bar);
    lv_obj_set_size(progress_bar->bar, LV_PCT(value), LV_PCT(100));
}
