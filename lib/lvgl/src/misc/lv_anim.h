/* Animations of integer values, advanced by one library timer. */
#ifndef LV_ANIM_H
#define LV_ANIM_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* All ones is the largest uint32_t, so it fits repeat_cnt, and a finite count of 4294967295 cannot
   be told apart from it. */
#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF

typedef enum {
    LV_ANIM_OFF,
    LV_ANIM_ON,
} lv_anim_enable_t;

/* Receives the animation as const: a path works out a value from the animation's fields and
   returns it, without writing to them. */
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t*);
/* Takes the variable as a plain void pointer and then the new value, so a setter of that shape can
   serve as the callback directly. */
typedef void (*lv_anim_exec_xcb_t)(void*, int32_t);
/* Receives the animation itself instead of its variable, which lets the callback reach user_data
   and the other fields. */
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t*, int32_t);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t*);
typedef void (*lv_anim_start_cb_t)(lv_anim_t*);
typedef int32_t (*lv_anim_get_value_cb_t)(lv_anim_t*);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t*);

typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_anim_bezier3_para_t;

struct _lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    /* Signed, although lv_anim_set_duration takes a uint32_t, so keep durations at or below
       2147483647. */
    int32_t duration;
    /* Signed, so it can hold a time before zero. The struct has no separate field for the delay
       given to lv_anim_set_delay. */
    int32_t act_time;
    uint32_t reverse_delay;
    uint32_t reverse_duration;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;
    /* Extra input for a path callback, which can read it through the animation pointer it is
       given. */
    union {
        lv_anim_bezier3_para_t bezier3;
    } parameter;
    uint32_t last_timer_run;
    uint32_t pause_time;
    uint32_t pause_duration;
    /* The five flags are bit-fields packed together, so writing one rewrites the storage it shares
       with its neighbours. Writers on different threads need a common lock. */
    uint8_t is_paused : 1;
    uint8_t reverse_play_in_progress : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint8_t early_apply : 1;
    /* The link lives inside the animation, so one struct can be in just one list at a time. */
    lv_anim_t* next; /* list link */
};

void lv_anim_init(lv_anim_t* a);
void lv_anim_set_var(lv_anim_t* a, void* var);
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end);
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb);
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb);
void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t get_value_cb);
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb);
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb);
void lv_anim_set_reverse_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_reverse_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt);
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_early_apply(lv_anim_t* a, bool en);
void lv_anim_set_user_data(lv_anim_t* a, void* user_data);
lv_anim_t* lv_anim_start(const lv_anim_t* a);
/* An animation is named by its variable and callback together, because one variable can have
   several animations that drive different properties. */
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint32_t lv_anim_count_running(void);
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);
uint32_t lv_anim_speed(uint32_t speed);
uint32_t lv_anim_get_playtime(const lv_anim_t* a);
/* The path functions share the signature of lv_anim_path_cb_t, so each can be handed to
   lv_anim_set_path_cb. */
int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
int32_t lv_anim_path_step(const lv_anim_t* a);
/* Linear map of x from [min_in, max_in] to [min_out, max_out]. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);

void lv_anim_core_init(void);
void lv_anim_core_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
