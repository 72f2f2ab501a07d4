#include "lv_theme_private.h"
#include "../core/lv_obj_private.h"
#include "../display/lv_display.h"

extern const lv_font_t LV_FONT_DEFAULT_NAME;

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    /* Without an object, the default display supplies the theme. */
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return lv_display_get_theme(disp);
}

static void apply_theme(lv_theme_t* th, lv_obj_t* obj) {
    if(th->parent) apply_theme(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

static void apply_theme_recursion(lv_theme_t* th, lv_obj_t* obj) {
    /* The object poses as its base class while the base is themed, because the callbacks look at
       class_p to choose styles. The real class must be restored before its own turn. */
    const lv_obj_class_t* original_class_p = obj->class_p;
    /* A class not marked inheritable stops the climb, so only its own styling is applied. */
    if(obj->class_p->base_class && obj->class_p->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        obj->class_p = obj->class_p->base_class;
        apply_theme_recursion(th, obj);
    }
    obj->class_p = original_class_p;
    apply_theme(th, obj);
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    /* With no theme the object keeps the styles it has. */
    if(th == NULL) return;
    /* Removes the caller's own styles too, so custom styles belong after this call. */
    lv_obj_remove_style_all(obj);
    apply_theme_recursion(th, obj);
}

void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) { new_theme->parent = parent; }

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    /* The built-in default font serves displays without a theme. */
    return th ? th->font_small : &LV_FONT_DEFAULT_NAME;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : &LV_FONT_DEFAULT_NAME;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : &LV_FONT_DEFAULT_NAME;
}

lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_hex(0x29b6f6);
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_hex(0xf44336);
}
