/* Events sent to objects and displays. */
#ifndef LV_EVENT_H
#define LV_EVENT_H

#include "lv_types.h"
#include "lv_area.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes are consecutive from 0, which makes LV_EVENT_LAST 67, one past the last real code.
   Inserting a code in the middle renumbers those after it. */
typedef enum {
    /* As a filter, 0 matches every code. */
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_SINGLE_CLICKED,
    LV_EVENT_DOUBLE_CLICKED,
    LV_EVENT_TRIPLE_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,
    LV_EVENT_VSYNC_REQUEST,
    LV_EVENT_LAST,
    /* A flag to be ORed into a filter, far above the codes so that the two never overlap.
       LV_EVENT_PRESSED with it is 0x8001: lv_event_send takes the handler in the preprocess pass
       and compares the remaining 1 with the event's code. */
    LV_EVENT_PREPROCESS = 0x8000,
    LV_EVENT_MARKED_DELETING = 0x10000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void* user_data;
    /* Holds an event code, optionally with LV_EVENT_PREPROCESS set. */
    uint32_t filter;
};

/* Owns both the array and the descriptors it points to. An empty list has cnt 0 and a NULL array,
   the state that removing the last handler restores. */
typedef struct {
    lv_event_dsc_t** array;
    uint32_t cnt;
    uint32_t is_traversing : 1;
    uint32_t has_marked_deleting : 1;
} lv_event_list_t;

/* Full cover is 0, so a zeroed lv_cover_check_info_t already reads as covering. */
typedef enum {
    LV_COVER_RES_COVER = 0,
    LV_COVER_RES_NOT_COVER = 1,
    LV_COVER_RES_MASKED = 2,
} lv_cover_res_t;

/* The area is only borrowed and read-only; the result is the part to be written. */
typedef struct {
    lv_cover_res_t res;
    const lv_area_t* area;
} lv_cover_check_info_t;

/* Returns NULL when memory runs out, leaving the list as it was. The handle serves for
   lv_event_remove_dsc. */
lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc);
uint32_t lv_event_get_count(lv_event_list_t* list);
lv_event_dsc_t* lv_event_get_dsc(lv_event_list_t* list, uint32_t index);
lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc);
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc);
/* Frees the descriptor and shifts later handlers down by one, so indexes and handles kept from
   before may no longer hold. */
bool lv_event_remove(lv_event_list_t* list, uint32_t index);
void lv_event_remove_all(lv_event_list_t* list);
lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess);
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
/* Gives the code without the LV_EVENT_PREPROCESS bit. */
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
/* Ends the current list after the running handler returns; it does not interrupt that handler. */
void lv_event_stop_processing(lv_event_t* e);
/* Event nesting bookkeeping: marks running events of a deleted object. */
void lv_event_push(lv_event_t* e);
void lv_event_pop(lv_event_t* e);
/* Only sets a flag on running events whose original or current target is this one; nothing is
   popped or freed. */
void lv_event_mark_deleted(void* target);

#ifdef __cplusplus
}
#endif

#endif
