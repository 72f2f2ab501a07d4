/*
 * Lays out the display struct that lv_display.h exposes only as a pointer type, for the library
 * sources that work on its fields directly. Setup calls fill in sizes, buffers and callbacks,
 * while invalidation and refreshing share the area list and flush flags.
 */
#ifndef LV_DISPLAY_PRIVATE_H
#define LV_DISPLAY_PRIVATE_H

#include "lv_display.h"
#include "../draw/lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    /* Set to -1 at creation, meaning no physical size apart from the resolution. */
    int32_t physical_hor_res;
    int32_t physical_ver_res;
    int32_t offset_x;
    int32_t offset_y;
    uint32_t dpi;
    uint8_t* buf_1;
    uint8_t* buf_2;
    uint8_t* buf_act;
    uint32_t buf_size;
    uint32_t stride;
    lv_display_flush_cb_t flush_cb;
    lv_display_flush_wait_cb_t flush_wait_cb;
    /* Cleared by lv_display_flush_ready, possibly outside the drawing thread, hence volatile. */
    volatile int flushing;
    volatile int flushing_last;
    volatile uint32_t rendering_in_progress : 1;
    uint32_t antialiasing : 1;
    lv_display_render_mode_t render_mode;
    lv_color_format_t color_format;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint8_t inv_area_joined[LV_INV_BUF_SIZE];
    /* Number of entries in use at the start of inv_areas. */
    uint32_t inv_p;
    /* Invalidation is on only while this is above zero. */
    int32_t inv_en_cnt;
    lv_layer_t layer;
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_obj_t* sys_layer;
    lv_obj_t* top_layer;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* prev_scr;
    lv_obj_t* scr_to_load;
    lv_theme_t* theme;
    lv_timer_t* refr_timer;
    void* user_data;
    void* driver_data;
    lv_event_list_t event_list;
    uint32_t last_activity_time;
    lv_display_t* next;
};

#ifdef __cplusplus
}
#endif

#endif
