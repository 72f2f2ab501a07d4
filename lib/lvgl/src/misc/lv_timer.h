/* Timers run by lv_timer_handler (newest first within a pass). */
#ifndef LV_TIMER_H
#define LV_TIMER_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by lv_timer_handler when the list is empty or holds only paused timers. */
#define LV_NO_TIMER_READY 0xFFFFFFFF

/* Receives the timer itself, so the callback can reach its user_data or delete it. */
typedef void (*lv_timer_cb_t)(lv_timer_t*);
/* Called when a timer is created or resumed, so that a sleeping caller can wake and run the
   handler. */
typedef void (*lv_timer_handler_resume_cb_t)(void* data);

uint32_t lv_timer_handler(void);
/* Returns 1 without running anything until period ticks have passed since its last accepted call. */
uint32_t lv_timer_handler_run_in_period(uint32_t period);
void lv_timer_periodic_handler(void);
void lv_timer_handler_set_resume_cb(lv_timer_handler_resume_cb_t cb, void* data);
lv_timer_t* lv_timer_create_basic(void);
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void lv_timer_reset(lv_timer_t* timer);
void lv_timer_enable(bool en);
uint32_t lv_timer_get_idle(void);
uint32_t lv_timer_get_time_until_next(void);
/* Pass NULL to get the first timer, then each result to get the following one; NULL marks the end. */
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);

/* Library start and stop. */
void lv_timer_core_init(void);
void lv_timer_core_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
