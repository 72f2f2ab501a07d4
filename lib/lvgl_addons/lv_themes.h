/* The two display themes: the look of every object from its class alone. */
#pragma once

#include <lvgl.h>
#include <lvgl_private.h> /* lv_theme_t is complete only here */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t qr_code_card;
} my_theme_styles_t;

typedef struct {
    lv_theme_t base;
    my_theme_styles_t styles;
} my_theme_t;

/* Allocates the back (grey-scale OLED) theme for disp; the caller sets it with lv_display_set_theme. */
lv_theme_t* lv_theme_back_alloc(lv_display_t* disp);
/* Allocates the front (LED matrix) theme for disp. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* disp);

#ifdef __cplusplus
}
#endif
