/*
 * Declares a small family of LVGL classes and the helpers that build objects from them, so a theme
 * can be exercised without the real widgets. The create function makes one object of a given
 * class, and the text and progress helpers combine two objects into the nested shape a theme meets
 * in practice. Theme styles arrive during creation, so sizes set by the helpers afterwards are
 * local styles and take precedence.
 */
#pragma once
// Classes shaped like the GUI's widget modules (same names, bases, default sizes and theme flag),
// for tests of the themes.
#include <lvgl.h>

namespace widgets {

// LVGL runs base constructors first, so classes derived from widget have their scroll bars off
// too, although they name no constructor.
inline void widget_ctor(const lv_obj_class_t*, lv_obj_t* obj) { lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF); }

inline const lv_obj_class_t widget = {&lv_obj_class, widget_ctor, nullptr, nullptr, nullptr, "widget",
                                      LV_PCT(100), LV_PCT(100), 0, 0, sizeof(lv_obj_t), 0};
inline const lv_obj_class_t flex_layout = {&widget, nullptr, nullptr, nullptr, nullptr, "widget-flex-layout",
                                           LV_PCT(100), LV_PCT(100), 0, 0, 0, 0};
// Sized by its content and, unlike its siblings, marked so that styles for its base classes may
// apply as well.
inline const lv_obj_class_t label = {&widget, nullptr, nullptr, nullptr, nullptr, "widget-label",
                                     LV_SIZE_CONTENT, LV_SIZE_CONTENT, 0, 0, 0,
                                     LV_OBJ_CLASS_THEME_INHERITABLE_TRUE};
inline const lv_obj_class_t progress_bar = {&widget, nullptr, nullptr, nullptr, nullptr, "widget-progress-bar",
                                            LV_PCT(100), LV_PCT(100), 0, 0, 0, 0};
// Derives from lv_obj_class directly, so it needs an instance size of its own and widget_ctor does
// not run for it.
inline const lv_obj_class_t progress_bar_fill = {&lv_obj_class, nullptr, nullptr, nullptr, nullptr,
                                                 "widget-progress-bar-fill", LV_PCT(0), LV_PCT(100), 0, 0,
                                                 sizeof(lv_obj_t), 0};

inline lv_obj_t* create(const lv_obj_class_t& cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&cls, parent);
    // Creation only allocates and links the object; this second step runs the constructors and
    // applies the theme, so an object without it would be unstyled.
    lv_obj_class_init_obj(obj);
    return obj;
}

// A "widget-label" holding a library label with the text.
inline lv_obj_t* text(lv_obj_t* parent, const char* s, lv_obj_t** inner = nullptr) {
    lv_obj_t* w = create(label, parent);
    // The constructor merely hides the scroll bar; clearing the flag stops the wrapper from
    // scrolling.
    lv_obj_remove_flag(w, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t* l = lv_label_create(w);
    lv_label_set_text(l, s);
    if(inner) *inner = l;
    return w;
}

// A "widget-progress-bar" with its fill at percent.
inline lv_obj_t* progress(lv_obj_t* parent, int32_t height, int32_t percent, lv_obj_t** fill_out = nullptr) {
    lv_obj_t* bar = create(progress_bar, parent);
    lv_obj_set_height(bar, height);
    lv_obj_t* fill = create(progress_bar_fill, bar);
    // The percentage refers to the bar, so the fill follows later changes of the bar's width.
    lv_obj_set_width(fill, LV_PCT(percent));
    if(fill_out) *fill_out = fill;
    return bar;
}

}  // namespace widgets
