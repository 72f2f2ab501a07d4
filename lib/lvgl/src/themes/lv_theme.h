/* Themes: the look given to objects when they are created. */
#ifndef LV_THEME_H
#define LV_THEME_H

#include "../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds the theme's styles to the object, normally choosing them by the object's class. */
typedef void (*lv_theme_apply_cb_t)(lv_theme_t*, lv_obj_t*);

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
void lv_theme_apply(lv_obj_t* obj);
/* The chain must not form a loop, since applying a theme follows the parents until it meets null. */
void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);
lv_color_t lv_theme_get_color_primary(lv_obj_t* obj);
lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
