/*
 * Shows text through an LVGL label nested inside a widget object. Both text setters write into the
 * string the Label owns, then hand its buffer to the inner label by pointer, so the string must
 * live as long as the object and show() must follow each change. The constructor creates the inner
 * label and the string, the destructor frees the string, and the event handler passes the outer
 * object's sizing on to the inner label.
 */
#include "label.h"

#include <core/check.h>
#include <core/kova_string.h>

#include <stdarg.h>

// The casts between lv_obj_t and Label rely on base, and the LVGL object inside it, lying at
// offset zero.
struct Label {
    Widget base;
    lv_obj_t* label;
    KovaString* text;
    GuiFont font;
};

namespace {

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = kova_string_alloc();
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    kova_string_free(reinterpret_cast<Label*>(obj)->text);
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class goes first; any other result can mean that the object was deleted, so it must
    // not be touched afterwards.
    if (lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_obj_get_class(obj) != &label_class) return;
    lv_obj_t* inner = reinterpret_cast<Label*>(obj)->label;
    // Reads the style, not the measured size: a 100 % child of a content-sized parent would have
    // no size to refer to, so LV_SIZE_CONTENT is passed on along that axis.
    bool content_w = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    bool content_h = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    lv_obj_set_size(inner, content_w ? LV_SIZE_CONTENT : LV_PCT(100),
                    content_h ? LV_SIZE_CONTENT : LV_PCT(100));
}

void show(Label* label) {
    // LVGL keeps this pointer without copying. The call also makes it measure the text again, so
    // it is needed even when the buffer has not moved.
    lv_label_set_text_static(label->label, kova_string_get_cstr(label->text));
}

}  // namespace

extern "C" const lv_obj_class_t label_class = {
    .base_class = &widget_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    kova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_class, &parent->obj);
    // label and text are set here, when the constructors run, not by the creation above.
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Label*>(obj);
}

Widget* label_get_base(Label* label) {
    kova_check(label);
    return &label->base;
}

void label_set_text(Label* label, const char* text) {
    kova_check(label);
    kova_check(text);
    kova_string_set_str(label->text, text);
    show(label);
}

void label_set_text_fmt(Label* label, const char* fmt, ...) {
    kova_check(label);
    kova_check(fmt);
    // Formatted aside first: an argument may be the label's own text.
    va_list args;
    va_start(args, fmt);
    KovaString* formatted = kova_string_alloc_vprintf(fmt, args);
    va_end(args);
    // From here until show() the inner label may still hold the previous buffer, so nothing may
    // draw in between.
    kova_string_set(label->text, formatted);
    kova_string_free(formatted);
    show(label);
}

void label_set_text_color(Label* label, Color color) {
    kova_check(label);
    lv_obj_set_style_text_color(label->label, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_text_opa(label->label, color.a, LV_PART_MAIN);
}

void label_set_text_font_size(Label* label, LabelFontSize size) {
    kova_check(label);
    const lv_font_t* font = nullptr;
    switch (size) {
        case LabelFontSizeSmall:
            font = lv_theme_get_font_small(label->label);
            break;
        case LabelFontSizeNormal:
            font = lv_theme_get_font_normal(label->label);
            break;
        case LabelFontSizeLarge:
            font = lv_theme_get_font_large(label->label);
            break;
        default:
            // An unknown size is fatal, so a null font never reaches the style.
            kova_check(false);
    }
    lv_obj_set_style_text_font(label->label, font, LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration) {
    kova_check(label);
    // Rejects LabelLongContentModeCount (5) and above, which the cast below would otherwise pass
    // to LVGL.
    kova_check(mode <= LabelLongContentModeClip);
    lv_obj_set_style_anim_duration(label->label, duration, LV_PART_MAIN);
    lv_label_set_long_mode(label->label, static_cast<lv_label_long_mode_t>(mode));
}
