/* Millisecond tick and delay, from the callbacks the system sets. */
#ifndef LV_TICK_H
#define LV_TICK_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

/* Has an effect on lv_tick_get only while no tick callback is set. */
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
uint32_t lv_tick_diff(uint32_t tick, uint32_t prev_tick);
void lv_delay_ms(uint32_t ms);
/* NULL switches back to the internal counter. Ticks saved from the other source are not
   comparable. */
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);

#ifdef __cplusplus
}
#endif

#endif
