/*
 * Provides a container widget built on LVGL's flex layout. The direction chosen at allocation is
 * kept only in the object's flex-flow style, and both the event handler and the spacing setter
 * read it back from there. The handler reacts to child creation, so children get their cross-axis
 * size without any call from the user.
 */
#include "flex_layout.h"

#include <core/check.h>

struct FlexLayout {
    Widget base;
};

namespace {

void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; any other result means the object may be gone, so it
    // must not be touched.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    // The event bubbles up from deeper creations; only direct children are sized here.
    if (lv_event_get_target_obj(e) != obj || lv_obj_get_class(obj) != &flex_layout_class) return;
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if (child == nullptr) return;
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    // Only the plain flows match; with a wrapping or reversed flow the child keeps its own size.
    if (flow == LV_FLEX_FLOW_COLUMN) {
        lv_obj_set_width(child, LV_PCT(100));
    } else if (flow == LV_FLEX_FLOW_ROW) {
        lv_obj_set_height(child, LV_PCT(100));
    }
}

}  // namespace

extern "C" const lv_obj_class_t flex_layout_class = {
    .base_class = &widget_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    kova_check(parent);
    kova_check(type < FlexLayoutTypeMax);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_layout_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    lv_obj_set_flex_flow(obj, static_cast<lv_flex_flow_t>(type));
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* flex_layout) {
    kova_check(flex_layout);
    // Deletes the children along with the layout, as LVGL does for any object.
    lv_obj_delete(&flex_layout->base.obj);
}

Widget* flex_layout_get_base(FlexLayout* flex_layout) {
    kova_check(flex_layout);
    return &flex_layout->base;
}

void flex_layout_set_spacing(FlexLayout* flex_layout, int32_t spacing) {
    kova_check(flex_layout);
    lv_obj_t* obj = &flex_layout->base.obj;
    // Tests the column bit instead of comparing, so wrapping and reversed columns count as columns
    // too.
    if (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_align(FlexLayout* flex_layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross) {
    kova_check(flex_layout);
    // The space-distributing values 3 to 5 make sense only between several items or tracks, so
    // they are refused for the cross axis.
    kova_check(cross <= FlexLayoutAlignCenter);
    lv_obj_set_flex_align(&flex_layout->base.obj, static_cast<lv_flex_align_t>(main),
                          static_cast<lv_flex_align_t>(cross), static_cast<lv_flex_align_t>(track_cross));
}
