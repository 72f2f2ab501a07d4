/* The event structure (for the library itself). */
#ifndef LV_EVENT_PRIVATE_H
#define LV_EVENT_PRIVATE_H

#include "lv_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Linked into the running stack through prev, so it must stay alive and in place from
   lv_event_push to lv_event_pop. */
struct _lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev;
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

#ifdef __cplusplus
}
#endif

#endif
