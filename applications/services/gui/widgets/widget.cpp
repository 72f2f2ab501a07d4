/*
 * Defines the plain "widget" class on top of the graphics library's base object and routes key
 * events down a tree of such objects. An event goes first to a widget's own callback, then by
 * recursion to its plain children, and last to built-in scrolling. The setters write straight to
 * library styles and flags, and two of these also steer input: a hidden widget takes none, and
 * scrolling by key needs a scroll bar mode other than off.
 */
#include "widget.h"

#include <core/check.h>

namespace {

// Off is also what keeps widget_default_input inactive, so a new widget ignores Up and Down until
// a caller picks another mode.
void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

bool widget_default_input(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = &widget->obj;
    if (lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return false;
    if (event->type != InputTypeShort) return false;
    if (event->key != InputKeyUp && event->key != InputKeyDown) return false;
    int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    // The result is true even when the content is already at its end and nothing moves, so the key
    // does not go on to scroll a parent.
    lv_obj_scroll_by_bounded(obj, 0, event->key == InputKeyUp ? -step : step, LV_ANIM_OFF);
    return true;
}

}  // namespace

// The instance size covers the whole Widget, which leaves room for the callback behind the library
// object. With the base object's size, storing the callback would write past the allocation.
extern "C" const lv_obj_class_t widget_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Only the obj member of parent is used, and it sits at offset zero, so a screen or other library
// object cast to Widget* works as a parent.
Widget* widget_alloc(Widget* parent) {
    kova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Widget*>(obj);
}

void widget_free(Widget* widget) {
    kova_check(widget);
    lv_obj_delete(&widget->obj);
}

void widget_set_height(Widget* widget, int32_t height) {
    kova_check(widget);
    lv_obj_set_height(&widget->obj, height);
}

void widget_set_size_content(Widget* widget) {
    kova_check(widget);
    lv_obj_set_size(&widget->obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    kova_check(widget);
    lv_obj_set_height(&widget->obj, LV_SIZE_CONTENT);
}

void widget_set_align(Widget* widget, Align align) {
    kova_check(widget);
    // Values go to the library unconverted, so 9 passes and AlignMax, 10, stops here.
    kova_check(align <= AlignCenter);
    lv_obj_set_align(&widget->obj, static_cast<lv_align_t>(align));
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    kova_check(widget);
    lv_obj_set_style_pad_left(&widget->obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(&widget->obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(&widget->obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(&widget->obj, bottom, LV_PART_MAIN);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    kova_check(widget);
    widget->input_feed_callback = callback;
}

void widget_set_hidden(Widget* widget, bool hidden) {
    kova_check(widget);
    lv_obj_update_flag(&widget->obj, LV_OBJ_FLAG_HIDDEN, hidden);
}

void widget_set_scrollbar_mode(Widget* widget, lv_scrollbar_mode_t mode) {
    kova_check(widget);
    lv_obj_set_scrollbar_mode(&widget->obj, mode);
}

void widget_set_background_color(Widget* widget, Color color) {
    kova_check(widget);
    lv_obj_set_style_bg_color(&widget->obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(&widget->obj, color.a, LV_PART_MAIN);
}

bool widget_input(Widget* widget, const InputEvent* event) {
    kova_check(widget);
    kova_check(event);
    lv_obj_t* obj = &widget->obj;
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    if (widget->input_feed_callback && widget->input_feed_callback(widget, event)) return true;

    // Every plain "widget" child gets the event, whether or not an earlier one consumed it.
    bool consumed = false;
    uint32_t count = lv_obj_get_child_count(obj);
    for (uint32_t i = 0; i < count; i++) {
        lv_obj_t* child = lv_obj_get_child(obj, int32_t(i));
        // The comparison is with this exact class: an object of a derived class is skipped
        // together with everything below it.
        if (lv_obj_get_class(child) != &widget_class) continue;
        if (widget_input(reinterpret_cast<Widget*>(child), event)) consumed = true;
    }
    if (consumed) return true;
    return widget_default_input(widget, event);
}
