/* Displays: resolution, frame buffers, flush callback, screens and layers, theme. */
#ifndef LV_DISPLAY_H
#define LV_DISPLAY_H

#include "../core/lv_obj.h"
#include "../misc/lv_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Partial renders piece by piece into a buffer that may be smaller than the display. Direct draws
   changed areas at their final place in a display-sized buffer. Full redraws the entire display on
   each refresh. */
typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

/* The values count quarter turns from 0 to 3, so multiplying by 90 gives degrees:
   LV_DISPLAY_ROTATION_270 is 3, and 3 * 90 = 270. */
typedef enum {
    LV_DISPLAY_ROTATION_0 = 0,
    LV_DISPLAY_ROTATION_90,
    LV_DISPLAY_ROTATION_180,
    LV_DISPLAY_ROTATION_270,
} lv_display_rotation_t;

/* Sends the pixels at px_map to the given area, whose end coordinates are inclusive. Each flush
   must end with lv_display_flush_ready, either inside the callback or later when a background
   transfer completes. */
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);
/* Optional hook that blocks until the running flush is finished, for example on a semaphore
   instead of a busy loop. */
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t* disp);

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
/* The handle, its screens and its refresh timer are gone after this call, so drop any saved
   pointers to them. */
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
/* NULL while no display exists. */
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
void lv_display_set_resolution(lv_display_t* disp, int32_t hor_res, int32_t ver_res);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
void lv_display_set_dpi(lv_display_t* disp, int32_t dpi);
int32_t lv_display_get_dpi(const lv_display_t* disp);
/* Only the pointers are kept, so both buffers must stay valid for as long as the display draws
   into them. */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb);
/* Also updates the row stride. Choose the format before handing over the buffers, because their
   size check depends on it. */
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
void lv_display_set_antialiasing(lv_display_t* disp, bool en);
bool lv_display_get_antialiasing(lv_display_t* disp);
/* Takes the same display that was passed to the flush callback; NULL is not accepted. */
void lv_display_flush_ready(lv_display_t* disp);
bool lv_display_flush_is_last(lv_display_t* disp);
bool lv_display_is_double_buffered(lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_screen_prev(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
/* The screen has to belong to a display, otherwise the call is ignored. */
void lv_screen_load(lv_obj_t* scr);
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
/* The pointer is stored as it is and never freed by the display; the same holds for driver data. */
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data);
void* lv_display_get_driver_data(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
/* Meant for programs that trigger each refresh themselves, for example with lv_refr_now. */
void lv_display_delete_refr_timer(lv_display_t* disp);
void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);
/* Every disable needs a matching enable, since the calls are counted. */
void lv_display_enable_invalidation(lv_display_t* disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t* disp);
uint32_t lv_display_get_inactive_time(const lv_display_t* disp);
lv_display_t* lv_event_get_display(lv_event_t* e);

/* Marks an area of the display for redrawing (NULL clears the list). */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);
/* Refreshes a display now (what its refresh timer does). */
void lv_refr_now(lv_display_t* disp);
/* The timer carries its display as user data, set when lv_display_create makes the timer. */
void lv_display_refr_timer(lv_timer_t* timer);
lv_display_t* lv_refr_get_disp_refreshing(void);

#ifdef __cplusplus
}
#endif

#endif
