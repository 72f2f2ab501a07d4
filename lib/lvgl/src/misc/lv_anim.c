/*
 * Moves values from a start to an end over time and hands them to callbacks. A caller fills an
 * lv_anim_t with the setters, and lv_anim_start puts a heap copy of it in a linked list. One
 * shared timer walks the list, advances the entries that are not paused, gets the value from the
 * path callback and applies it; a finished run is repeated, played back or removed. The timer is
 * paused when the last entry goes. lv_anim_core_init has to run before the first start, once
 * timers work.
 */
#include "lv_anim.h"
#include "lv_timer.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "../tick/lv_tick.h"

static lv_anim_t* anim_head;
static lv_timer_t* anim_timer;
/* Set when an entry is added or removed. anim_timer_cb clears it before each entry and tests it
   after the callbacks, which may have freed that entry or the next. */
static bool anim_list_changed;
static uint32_t anim_last_timer_run;

static void anim_timer_cb(lv_timer_t* t);

void lv_anim_core_init(void) {
    anim_head = NULL;
    anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, NULL);
    lv_timer_pause(anim_timer);
}

/* Has to run while the timers still exist, since removing the last entry pauses anim_timer. */
void lv_anim_core_deinit(void) { lv_anim_delete_all(); }

void lv_anim_init(lv_anim_t* a) {
    lv_memzero(a, sizeof(*a));
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

void lv_anim_set_var(lv_anim_t* a, void* var) { a->var = var; }
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
/* Also takes a code from lv_anim_speed_clamped. Its top bit makes the stored duration negative
   until lv_anim_start turns it into a time. */
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) { a->duration = (int32_t)duration; }
/* act_time counts up and the run begins at 0, so a delay of 300 starts it at -300. */
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) { a->act_time = -(int32_t)delay; }
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    /* Stands for no value applied yet, so that apply_value does not skip the first one. */
    a->current_value = INT32_MIN;
    a->end_value = end;
}
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) { a->custom_exec_cb = exec_cb; }
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb) { a->start_cb = start_cb; }
void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t cb) { a->get_value_cb = cb; }
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) { a->completed_cb = cb; }
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t cb) { a->deleted_cb = cb; }
void lv_anim_set_reverse_duration(lv_anim_t* a, uint32_t duration) { a->reverse_duration = duration; }
void lv_anim_set_reverse_delay(lv_anim_t* a, uint32_t delay) { a->reverse_delay = delay; }
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) { a->repeat_cnt = cnt; }
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) { a->repeat_delay = delay; }
void lv_anim_set_early_apply(lv_anim_t* a, bool en) { a->early_apply = en; }
void lv_anim_set_user_data(lv_anim_t* a, void* user_data) { a->user_data = user_data; }

/* A value without the top bit is already a time. Otherwise it holds speed, minimum and maximum in
   tens, 10 bits each. Speed 100 over a distance of 50 gives 50 * 1000 / 100 = 500 ms, then clamped
   to the limits. Speed 0 takes the maximum. */
static uint32_t resolve_speed(uint32_t v, const lv_anim_t* a) {
    if((v & 0x80000000u) == 0) return v;
    uint32_t speed = (v & 0x3FF) * 10;
    uint32_t min_t = ((v >> 10) & 0x3FF) * 10;
    uint32_t max_t = ((v >> 20) & 0x3FF) * 10;
    uint32_t d = (uint32_t)LV_ABS(a->end_value - a->start_value);
    uint32_t t = speed ? (d * 1000) / speed : max_t;
    if(t < min_t) t = min_t;
    if(t > max_t) t = max_t;
    return t;
}

/* Durations given as speeds (lv_anim_speed_clamped) become times from the distance. */
static void resolve_duration(lv_anim_t* a) {
    a->duration = (int32_t)resolve_speed((uint32_t)a->duration, a);
    a->reverse_duration = resolve_speed(a->reverse_duration, a);
}

/* The callbacks run only when the value changes, so steps too short to move it cost no update. */
static void apply_value(lv_anim_t* a, int32_t v) {
    if(v == a->current_value) return;
    a->current_value = v;
    if(a->exec_cb) a->exec_cb(a->var, v);
    if(a->custom_exec_cb) a->custom_exec_cb(a, v);
}

static int32_t anim_value(lv_anim_t* a) {
    if(a->path_cb) return a->path_cb(a);
    return a->end_value;
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    /* one animation per variable and exec callback */
    if(a->exec_cb) lv_anim_delete(a->var, a->exec_cb);
    /* Later changes to the caller's struct have no effect; the returned entry is the running one
       and is valid until it is removed. */
    lv_anim_t* n = (lv_anim_t*)lv_malloc(sizeof(lv_anim_t));
    if(n == NULL) return NULL;
    lv_memcpy(n, a, sizeof(lv_anim_t));
    /* An animation that names itself as its variable has to point to the copy, since the original
       may not live as long. */
    if(a->var == a) n->var = n;
    n->run_round = 0;
    n->last_timer_run = lv_tick_get();
    n->current_value = INT32_MIN;
    resolve_duration(n);
    if(n->early_apply && n->act_time >= 0) {
        if(n->get_value_cb) {
            /* The offset moves both ends and so keeps the distance from which the duration was
               resolved: 0 to 100 with an offset of 40 becomes 40 to 140. */
            int32_t v_ofs = n->get_value_cb(n);
            n->start_value += v_ofs;
            n->end_value += v_ofs;
        }
        apply_value(n, anim_value(n));
    }
    n->next = anim_head;
    anim_head = n;
    anim_list_changed = true;
    lv_timer_resume(anim_timer);
    return n;
}

static void anim_remove(lv_anim_t* a) {
    /* Following the links rather than the entries lets the head be removed like any other. An
       entry that is not in the list is ignored. */
    lv_anim_t** link = &anim_head;
    while(*link && *link != a) link = &(*link)->next;
    if(*link == NULL) return;
    *link = a->next;
    anim_list_changed = true;
    /* The entry is already out of the list but not yet freed, so the callback can still read it. */
    if(a->deleted_cb) a->deleted_cb(a);
    lv_free(a);
    if(anim_head == NULL) lv_timer_pause(anim_timer);
}

/* NULL matches anything for either argument, so two NULLs delete all animations. */
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool del = false;
    lv_anim_t* a = anim_head;
    while(a) {
        /* Read before anim_remove frees the entry. */
        lv_anim_t* next = a->next;
        if((var == NULL || a->var == var) && (exec_cb == NULL || a->exec_cb == exec_cb)) {
            anim_remove(a);
            del = true;
        }
        a = next;
    }
    return del;
}

void lv_anim_delete_all(void) {
    while(anim_head) anim_remove(anim_head);
}

/* Unlike in lv_anim_delete, a NULL var is compared as it is and matches only entries whose var is
   NULL. */
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for(lv_anim_t* a = anim_head; a; a = a->next) {
        if(a->var == var && (exec_cb == NULL || a->exec_cb == exec_cb)) return a;
    }
    return NULL;
}

/* Paused and delayed animations count too, as they stay in the list. */
uint32_t lv_anim_count_running(void) {
    uint32_t n = 0;
    for(lv_anim_t* a = anim_head; a; a = a->next) n++;
    return n;
}

/* The limit of 10230 is the largest that fits 10 bits in tens (1023). Values are rounded to the
   nearest ten: 14 is kept as 10 and 15 as 20. */
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time) {
    if(speed > 10230) speed = 10230;
    if(min_time > 10230) min_time = 10230;
    if(max_time > 10230) max_time = 10230;
    uint32_t s = (speed + 5) / 10;
    uint32_t mn = (min_time + 5) / 10;
    uint32_t mx = (max_time + 5) / 10;
    return 0x80000000u | (mx << 20) | (mn << 10) | s;
}

uint32_t lv_anim_speed(uint32_t speed) { return lv_anim_speed_clamped(speed, 0, 10000); }

/* Uses the durations as stored, so speed codes have to be resolved first. A delay of 200, 500
   forward, 100 reverse delay, 400 back, 2 repeats and a repeat delay of 50 give 200 + 2 * 1000 +
   50 = 2250 ms. */
uint32_t lv_anim_get_playtime(const lv_anim_t* a) {
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    uint32_t one = (uint32_t)a->duration + a->reverse_delay + a->reverse_duration;
    return (uint32_t)(-a->act_time > 0 ? -a->act_time : 0) + one * a->repeat_cnt +
           a->repeat_delay * (a->repeat_cnt ? a->repeat_cnt - 1 : 0);
}

/* Clamps to the output range and also accepts a falling input range. When min_in equals max_in one
   of the first checks returns, so there is no division by zero; a duration of 0 thus yields the
   end value. */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    if(max_in >= min_in && x >= max_in) return max_out;
    if(max_in >= min_in && x <= min_in) return min_out;
    if(max_in <= min_in && x <= max_in) return max_out;
    if(max_in <= min_in && x >= min_in) return min_out;
    return ((x - min_in) * (max_out - min_out)) / (max_in - min_in) + min_out;
}

/* Progress is scaled to 0..1024. At 125 of 500 ms step is 256, so 10 to 50 gives (256 * 40 >> 10)
   + 10 = 20. A negative act_time yields the start value. */
int32_t lv_anim_path_linear(const lv_anim_t* a) {
    int32_t step = lv_map(a->act_time, 0, a->duration, 0, 1024);
    int32_t new_value = step * (a->end_value - a->start_value);
    new_value = new_value >> 10;
    return new_value + a->start_value;
}

/* Cubic Bezier in fixed point, with 1024 as 1. The middle terms multiply three scaled factors,
   hence the shift by 20. At t 0 the result is u0 and at t 1024 it is u3, so the path meets both
   ends exactly. */
static int32_t bezier3(int32_t t, int32_t u0, int32_t u1, int32_t u2, int32_t u3) {
    int64_t t_rem = 1024 - t;
    int64_t t_rem2 = (t_rem * t_rem) >> 10;
    int64_t t_rem3 = (t_rem2 * t_rem) >> 10;
    int64_t t2 = ((int64_t)t * t) >> 10;
    int64_t t3 = (t2 * t) >> 10;
    int64_t v1 = (t_rem3 * u0) >> 10;
    int64_t v2 = (3 * t_rem2 * t * u1) >> 20;
    int64_t v3 = (3 * t_rem * t2 * u2) >> 20;
    int64_t v4 = (t3 * u3) >> 10;
    return (int32_t)(v1 + v2 + v3 + v4);
}

static int32_t path_bezier(const lv_anim_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    LV_UNUSED(x1);
    LV_UNUSED(x2);
    int32_t t = lv_map(a->act_time, 0, a->duration, 0, 1024);
    int32_t step = bezier3(t, 0, y1, y2, 1024);
    return a->start_value + ((step * (a->end_value - a->start_value)) >> 10);
}

/* At half time t is 512 and the terms are 0 + 337 + 384 + 128 = 849, so about 83 % of the distance
   is covered. */
int32_t lv_anim_path_ease_out(const lv_anim_t* a) { return path_bezier(a, 0, 900, 300, 1024); }
int32_t lv_anim_path_ease_in(const lv_anim_t* a) { return path_bezier(a, 420, 0, 1000, 1024); }
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) { return path_bezier(a, 420, 0, 580, 1024); }
int32_t lv_anim_path_step(const lv_anim_t* a) { return a->act_time >= a->duration ? a->end_value : a->start_value; }

/* End of one run: repeat, play back, or finish. */
static void anim_completed(lv_anim_t* a) {
    bool reverse_possible = a->reverse_duration != 0;
    /* With playback, forward and reverse together use up one repeat, so the count drops only after
       the reverse run. */
    if(a->reverse_play_in_progress || !reverse_possible) {
        if(a->repeat_cnt != LV_ANIM_REPEAT_INFINITE && a->repeat_cnt > 0) a->repeat_cnt--;
    }
    if(a->repeat_cnt == 0 && (!reverse_possible || a->reverse_play_in_progress)) {
        lv_anim_completed_cb_t cb = a->completed_cb;
        /* anim_remove frees the entry, so completed_cb gets a copy that lasts only for the call.
           By then deleted_cb has run and the entry is gone from the list. */
        lv_anim_t copy = *a;
        anim_remove(a);
        if(cb) cb(&copy);
        return;
    }
    if(reverse_possible) {
        /* Swapping the ends and the two durations lets the same forward code play the run
           backwards; the swap after the reverse run restores the original order. */
        int32_t tmp = a->start_value;
        a->start_value = a->end_value;
        a->end_value = tmp;
        if(!a->reverse_play_in_progress) {
            a->act_time = -(int32_t)a->reverse_delay;
            uint32_t d = (uint32_t)a->duration;
            a->duration = (int32_t)a->reverse_duration;
            a->reverse_duration = d;
            a->reverse_play_in_progress = 1;
        } else {
            a->act_time = -(int32_t)a->repeat_delay;
            uint32_t d = (uint32_t)a->duration;
            a->duration = (int32_t)a->reverse_duration;
            a->reverse_duration = d;
            a->reverse_play_in_progress = 0;
        }
    } else {
        a->act_time = -(int32_t)a->repeat_delay;
    }
}

static void anim_timer_cb(lv_timer_t* t) {
    LV_UNUSED(t);
    anim_last_timer_run = lv_tick_get();
    lv_anim_t* a = anim_head;
    while(a) {
        lv_anim_t* next = a->next;
        anim_list_changed = false;
        uint32_t elaps = lv_tick_elaps(a->last_timer_run);
        a->last_timer_run = anim_last_timer_run;
        if(!a->is_paused) {
            int32_t prev_act = a->act_time;
            a->act_time += (int32_t)elaps;
            if(a->act_time >= 0) {
                if(prev_act < 0 && !a->start_cb_called) {
                    if(a->get_value_cb) {
                        int32_t v_ofs = a->get_value_cb(a);
                        a->start_value += v_ofs;
                        a->end_value += v_ofs;
                    }
                    a->start_cb_called = 1;
                    if(a->start_cb) a->start_cb(a);
                }
                /* Keeps the last step exact: 490 + 33 ms of a 500 ms run becomes 500, which gives
                   the end value. */
                if(a->act_time > a->duration) a->act_time = a->duration;
                apply_value(a, anim_value(a));
                /* If a callback changed the list, the entry may be gone, so it is not touched. If
                   it still exists, the walk from the head reaches it again and completes it then. */
                if(!anim_list_changed && a->act_time >= a->duration) anim_completed(a);
            }
        }
        if(anim_list_changed) {
            /* the list changed under us: continue from the head; already-run entries have elaps 0 */
            a = anim_head;
            continue;
        }
        a = next;
    }
}
