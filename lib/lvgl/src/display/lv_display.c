/* Displays: creation with their four screens, buffers, theme, invalidation and events. */
#include "lv_display_private.h"
#include "../core/lv_obj_private.h"
#include "../draw/lv_draw_buf.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "../themes/lv_theme.h"
#include "../tick/lv_tick.h"
#include "../misc/lv_assert.h"
#include "../misc/lv_event_private.h"

/* Keeps all displays in a linked list with one of them as the default, and holds each display's
   screens, buffers, refresh timer and event list. Creation links the display, then builds its four
   screens and timer; deletion undoes this. Many functions take NULL to mean the default display
   and return a neutral value if there is none. Buffer setup derives the stride from resolution and
   color format, so those should be set first. */
static lv_display_t* disp_head;
static lv_display_t* disp_def;

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    lv_display_t* disp = (lv_display_t*)lv_malloc_zeroed(sizeof(lv_display_t));
    if(disp == NULL) return NULL;
    /* New displays go to the head of the list, so walking it with lv_display_get_next meets the
       newest first. */
    disp->next = disp_head;
    disp_head = disp;
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->physical_hor_res = -1;
    disp->physical_ver_res = -1;
    disp->antialiasing = LV_COLOR_DEPTH > 8 ? 1 : 0;
    disp->dpi = LV_DPI_DEF;
    disp->color_format = LV_COLOR_FORMAT_NATIVE;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    lv_layer_init(&disp->layer);
    /* Areas include their last pixel, so a width of 320 runs from 0 to 319. */
    lv_area_set(&disp->layer.buf_area, 0, 0, hor_res - 1, ver_res - 1);
    disp->layer._clip_area = disp->layer.buf_area;
    disp->layer.color_format = disp->color_format;
    /* Invalidation is a counter, not a flag, and it starts at 1, which means enabled. */
    disp->inv_en_cnt = 1;
    disp->last_activity_time = lv_tick_get();

    lv_display_t* disp_def_tmp = disp_def;
    /* A screen is created without a parent and so attaches to the default display. The new display
       becomes the default for the time of these calls; otherwise its screens would end up on
       another one. */
    disp_def = disp;
    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);
    disp->bottom_layer = lv_obj_create(NULL);
    disp->act_scr = lv_obj_create(NULL);
    disp->top_layer = lv_obj_create(NULL);
    disp->sys_layer = lv_obj_create(NULL);
    /* The three layers lose the styles they got at creation, so that they do not cover the active
       screen with a background of their own. */
    lv_obj_remove_style_all(disp->bottom_layer);
    lv_obj_remove_style_all(disp->top_layer);
    lv_obj_remove_style_all(disp->sys_layer);
    lv_obj_remove_flag(disp->top_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(disp->sys_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_scrollbar_mode(disp->bottom_layer, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_scrollbar_mode(disp->top_layer, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_scrollbar_mode(disp->sys_layer, LV_SCROLLBAR_MODE_OFF);
    lv_obj_invalidate(disp->act_scr);
    /* Puts the previous default back. Only when there was none, as for the first display, does the
       new one keep the role. */
    disp_def = disp_def_tmp ? disp_def_tmp : disp;
    lv_timer_ready(disp->refr_timer);
    return disp;
}

void lv_display_delete(lv_display_t* disp) {
    /* Noted before the struct is freed. The role is passed on at the very end, to the newest
       remaining display, or to NULL when none is left. */
    bool was_default = disp == disp_def;
    while(disp->screen_cnt) lv_obj_delete(disp->screens[0]);
    lv_event_remove_all(&disp->event_list);
    if(disp->refr_timer) lv_timer_delete(disp->refr_timer);
    /* Walks the address of each link rather than the nodes, so removing the head needs no special
       case. */
    lv_display_t** link = &disp_head;
    while(*link && *link != disp) link = &(*link)->next;
    if(*link) *link = disp->next;
    lv_free(disp);
    if(was_default) disp_def = disp_head;
}

void lv_display_set_default(lv_display_t* disp) { disp_def = disp; }

lv_display_t* lv_display_get_default(void) { return disp_def; }

/* NULL starts the walk and a NULL result ends it. Fetch the next display before deleting the
   current one, since the link lives in the freed struct. */
lv_display_t* lv_display_get_next(lv_display_t* disp) { return disp == NULL ? disp_head : disp->next; }

void lv_display_set_resolution(lv_display_t* disp, int32_t hor_res, int32_t ver_res) {
    if(disp == NULL) disp = disp_def;
    if(disp == NULL) return;
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    lv_area_set(&disp->layer.buf_area, 0, 0, hor_res - 1, ver_res - 1);
    /* Every screen is given the full display area directly and marked for a new layout, so that
       content sized or aligned to the screen follows the new resolution. */
    for(uint32_t i = 0; i < disp->screen_cnt; i++) {
        lv_area_set(&disp->screens[i]->coords, 0, 0, hor_res - 1, ver_res - 1);
        lv_obj_mark_layout_as_dirty(disp->screens[i]);
    }
    lv_inv_area(disp, &disp->layer.buf_area);
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->ver_res : 0;
}

void lv_display_set_dpi(lv_display_t* disp, int32_t dpi) {
    if(disp == NULL) disp = disp_def;
    if(disp) disp->dpi = (uint32_t)dpi;
}

int32_t lv_display_get_dpi(const lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? (int32_t)disp->dpi : LV_DPI_DEF;
}

/* The buffers are not copied, so they must stay valid while the display uses them. A NULL buf2
   means single buffering, and drawing starts with buf1. */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_ASSERT_MSG(((uintptr_t)buf1 % LV_DRAW_BUF_ALIGN) == 0, "buf1 is not aligned");
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    /* Only partial mode may use a buffer smaller than the screen. In other modes a full frame has
       to fit: at 320x240 with a stride of 640 bytes that is 640 * 240 = 153600 bytes. */
    if(render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL) {
        LV_ASSERT_MSG(stride * (uint32_t)disp->ver_res <= buf_size, "the buffer is too small for the display");
    }
    disp->buf_1 = (uint8_t*)buf1;
    disp->buf_2 = (uint8_t*)buf2;
    disp->buf_act = disp->buf_1;
    disp->buf_size = buf_size;
    disp->stride = stride;
    disp->render_mode = render_mode;
}

void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode) {
    disp->render_mode = render_mode;
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    if(disp == NULL) disp = disp_def;
    if(disp) disp->flush_cb = flush_cb;
}

void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb) {
    if(disp == NULL) disp = disp_def;
    if(disp) disp->flush_wait_cb = wait_cb;
}

/* The layer's format and the stride follow the new format before the event is sent, so handlers
   already see matching values. */
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    if(disp == NULL) disp = disp_def;
    if(disp == NULL) return;
    disp->color_format = color_format;
    disp->layer.color_format = color_format;
    disp->stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, color_format);
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, NULL);
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->color_format : LV_COLOR_FORMAT_UNKNOWN;
}

void lv_display_set_antialiasing(lv_display_t* disp, bool en) {
    if(disp == NULL) disp = disp_def;
    if(disp) disp->antialiasing = en;
}

bool lv_display_get_antialiasing(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->antialiasing : false;
}

/* Signals that the flush is over. It also clears the last-flush flag, so a flush callback that
   needs lv_display_flush_is_last must ask before calling this. */
void lv_display_flush_ready(lv_display_t* disp) {
    disp->flushing = 0;
    disp->flushing_last = 0;
}

bool lv_display_flush_is_last(lv_display_t* disp) { return disp->flushing_last; }

bool lv_display_is_double_buffered(lv_display_t* disp) { return disp->buf_2 != NULL; }

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->act_scr : NULL;
}

lv_obj_t* lv_display_get_screen_prev(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->prev_scr : NULL;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->top_layer : NULL;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->sys_layer : NULL;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->bottom_layer : NULL;
}

/* Switches at once, without animation. The display comes from the screen itself, not from the
   default, and loading the screen that is already active does nothing. The old screen is not
   deleted and remains with its owner. */
void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* disp = lv_obj_get_display(scr);
    if(disp == NULL || disp->act_scr == scr) return;
    disp->prev_scr = NULL;
    disp->act_scr = scr;
    lv_obj_invalidate(scr);
}

lv_obj_t* lv_screen_active(void) { return lv_display_get_screen_active(NULL); }

lv_obj_t* lv_layer_top(void) { return lv_display_get_layer_top(NULL); }

lv_obj_t* lv_layer_sys(void) { return lv_display_get_layer_sys(NULL); }

lv_obj_t* lv_layer_bottom(void) { return lv_display_get_layer_bottom(NULL); }

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    if(disp == NULL) disp = disp_def;
    if(disp == NULL) return;
    disp->theme = th;
    if(disp->screen_cnt == 4 && lv_obj_get_child_count(disp->screens[0]) == 0 &&
       lv_obj_get_child_count(disp->screens[1]) == 0 && lv_obj_get_child_count(disp->screens[2]) == 0) {
        lv_theme_apply(disp->screens[0]);
    }
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->theme : NULL;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) { disp->user_data = user_data; }

void* lv_display_get_user_data(lv_display_t* disp) { return disp->user_data; }

void lv_display_set_driver_data(lv_display_t* disp, void* driver_data) { disp->driver_data = driver_data; }

void* lv_display_get_driver_data(lv_display_t* disp) { return disp->driver_data; }

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->refr_timer : NULL;
}

/* The pointer is cleared so that later deletion of the display and refresh requests skip the timer
   instead of using a freed one. */
void lv_display_delete_refr_timer(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    if(disp && disp->refr_timer) {
        lv_timer_delete(disp->refr_timer);
        disp->refr_timer = NULL;
    }
}

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    lv_event_add(&disp->event_list, event_cb, filter, user_data);
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    if(disp == NULL) return LV_RESULT_OK;
    /* Done before the check for handlers, because a refresh request has to wake the timer even
       when nobody listens. */
    if(code == LV_EVENT_REFR_REQUEST && disp->refr_timer) lv_timer_resume(disp->refr_timer);
    if(disp->event_list.cnt == 0) return LV_RESULT_OK;
    lv_event_t e;
    lv_memzero(&e, sizeof(e));
    e.code = code;
    e.current_target = disp;
    e.original_target = disp;
    e.param = param;
    /* The event lives on this stack frame, so it must be popped again before the function returns. */
    lv_event_push(&e);
    /* Handlers run in two passes, the preprocessing ones first. If that pass does not return
       LV_RESULT_OK, the normal handlers are skipped and its result is returned. */
    lv_result_t res = lv_event_send(&disp->event_list, &e, true);
    if(res == LV_RESULT_OK) res = lv_event_send(&disp->event_list, &e, false);
    lv_event_pop(&e);
    return res;
}

/* Valid only for events sent through lv_display_send_event, which stores the display as the
   target; for other events the cast would give a wrong pointer. */
lv_display_t* lv_event_get_display(lv_event_t* e) { return (lv_display_t*)e->current_target; }

/* Calls nest and must be paired. From 1, two disable calls lead to -1, and a single enable gives
   0, which is still off; the second brings back 1. An unpaired enable gives 2, so the next disable
   would have no effect. */
void lv_display_enable_invalidation(lv_display_t* disp, bool en) {
    if(disp == NULL) disp = disp_def;
    if(disp) disp->inv_en_cnt += en ? 1 : -1;
}

bool lv_display_is_invalidation_enabled(lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? disp->inv_en_cnt > 0 : false;
}

/* Measures from the last recorded activity, which is the creation time until something updates it. */
uint32_t lv_display_get_inactive_time(const lv_display_t* disp) {
    if(disp == NULL) disp = disp_def;
    return disp ? lv_tick_elaps(disp->last_activity_time) : 0;
}
