/* The theme structure (for code that creates themes). */
#ifndef LV_THEME_PRIVATE_H
#define LV_THEME_PRIVATE_H

#include "lv_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};

#ifdef __cplusplus
}
#endif

#endif
