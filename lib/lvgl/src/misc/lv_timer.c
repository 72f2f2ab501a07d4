#include "lv_timer_private.h"
#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"
#include "../tick/lv_tick.h"

static lv_timer_t* timer_head;
static bool timer_enabled;
static bool timer_running;
static bool timer_created;
static bool timer_deleted;
static uint32_t time_until_next;
static uint32_t periodic_last_tick;
static lv_timer_handler_resume_cb_t resume_cb;
static void* resume_data;

void lv_timer_core_init(void) {
    timer_head = NULL;
    timer_enabled = true;
    timer_running = false;
    time_until_next = 0;
    periodic_last_tick = lv_tick_get();
}

void lv_timer_core_deinit(void) {
    while(timer_head) lv_timer_delete(timer_head);
}

/* Unsigned arithmetic keeps the elapsed time right across a tick wrap. With a period of 30 and 12
   elapsed the result is 18; a late timer gives 0, not a negative number. */
static uint32_t time_remaining(lv_timer_t* t) {
    uint32_t elp = lv_tick_elaps(t->last_run);
    return elp >= t->period ? 0 : t->period - elp;
}

/* Runs one timer if it is due; true when a callback created or deleted timers. */
static bool timer_exec(lv_timer_t* t) {
    if(t->paused) return false;
    bool exec = false;
    if(time_remaining(t) == 0) {
        /* The count drops before the callback runs, so the old value decides whether to call. A
           count of 1 becomes 0, still gets its last call, and is then deleted or paused below; -1
           is not decremented and repeats without end. */
        int32_t original_repeat = t->repeat_count;
        if(t->repeat_count > 0) t->repeat_count--;
        /* Set before the callback, so its running time counts towards the next period. */
        t->last_run = lv_tick_get();
        if(t->timer_cb && original_repeat != 0) t->timer_cb(t);
        exec = true;
    }
    /* After a deletion t itself may be freed, so it must not be read. An expired timer skipped
       here is handled when the restarted pass reaches it. */
    if(!timer_deleted && t->repeat_count == 0) {
        if(t->auto_delete) lv_timer_delete(t);
        else t->paused = 1;
    }
    /* Tells whether the timer was due; the handler ignores this and reads the two flags instead. */
    return exec;
}

uint32_t lv_timer_handler(void) {
    /* A callback that calls the handler again gets 1 back instead of a nested pass. */
    if(timer_running || !timer_enabled) return 1;
    timer_running = true;
    lv_lock();
    lv_timer_t* next;
    lv_timer_t* t;
    do {
        timer_deleted = false;
        timer_created = false;
        t = timer_head;
        while(t) {
            next = t->next;
            timer_exec(t);
            /* The saved next pointer may be stale once the list has changed. Leaving with t
               non-null makes the outer loop start again at the head; timers already run have a new
               last_run. */
            if(timer_created || timer_deleted) break;
            t = next;
        }
    } while(t);

    /* Stays at this value when there is no unpaused timer. */
    uint32_t until_next = LV_NO_TIMER_READY;
    for(t = timer_head; t; t = t->next) {
        if(t->paused) continue;
        uint32_t r = time_remaining(t);
        if(r < until_next) until_next = r;
    }
    time_until_next = until_next;
    timer_running = false;
    lv_unlock();
    return until_next;
}

uint32_t lv_timer_handler_run_in_period(uint32_t period) {
    static uint32_t last_tick;
    if(lv_tick_elaps(last_tick) >= period) {
        last_tick = lv_tick_get();
        return lv_timer_handler();
    }
    return 1;
}

void lv_timer_periodic_handler(void) {
    if(lv_tick_elaps(periodic_last_tick) >= time_until_next) {
        periodic_last_tick = lv_tick_get();
        lv_timer_handler();
    }
}

void lv_timer_handler_set_resume_cb(lv_timer_handler_resume_cb_t cb, void* data) {
    resume_cb = cb;
    resume_data = data;
}

lv_timer_t* lv_timer_create_basic(void) { return lv_timer_create(NULL, LV_DEF_REFR_PERIOD, NULL); }

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    lv_timer_t* t = (lv_timer_t*)lv_malloc_zeroed(sizeof(lv_timer_t));
    if(t == NULL) return NULL;
    t->period = period;
    t->timer_cb = timer_xcb;
    t->repeat_count = -1;
    t->auto_delete = 1;
    t->last_run = lv_tick_get();
    t->user_data = user_data;
    t->next = timer_head;
    timer_head = t;
    timer_created = true;
    time_until_next = 0; /* let the periodic handler look at the new timer soon */
    if(resume_cb) resume_cb(resume_data);
    return t;
}

void lv_timer_delete(lv_timer_t* timer) {
    /* Walking the links instead of the nodes lets the head be removed like any other node. A
       pointer that is not in the list, or null, changes nothing. */
    lv_timer_t** link = &timer_head;
    while(*link && *link != timer) link = &(*link)->next;
    if(*link == NULL) return;
    *link = timer->next;
    lv_free(timer);
    timer_deleted = true;
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = 1; }

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
    time_until_next = 0;
    if(resume_cb) resume_cb(resume_data);
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) { timer->timer_cb = timer_cb; }

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) { timer->period = period; }

void lv_timer_ready(lv_timer_t* timer) {
    /* Puts the last run one tick further back than the period: at tick 1000 with period 30 it
       becomes 969, so 31 ticks have elapsed. */
    timer->last_run = lv_tick_get() - timer->period - 1;
    time_until_next = 0;
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) { timer->auto_delete = auto_delete; }

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) { timer->user_data = user_data; }

void lv_timer_reset(lv_timer_t* timer) { timer->last_run = lv_tick_get(); }

void lv_timer_enable(bool en) { timer_enabled = en; }

uint32_t lv_timer_get_idle(void) { return 0; }

uint32_t lv_timer_get_time_until_next(void) { return time_until_next; }

lv_timer_t* lv_timer_get_next(lv_timer_t* timer) { return timer == NULL ? timer_head : timer->next; }

void* lv_timer_get_user_data(lv_timer_t* timer) { return timer->user_data; }

bool lv_timer_get_paused(lv_timer_t* timer) { return timer->paused; }
