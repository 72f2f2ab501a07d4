/* The timer structure (for the library itself). */
#ifndef LV_TIMER_PRIVATE_H
#define LV_TIMER_PRIVATE_H

#include "lv_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count;
    uint32_t paused : 1;
    uint32_t auto_delete : 1;
    lv_timer_t* next; /* list link (newest first) */
};

#ifdef __cplusplus
}
#endif

#endif
