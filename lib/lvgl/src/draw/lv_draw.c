/* Draw tasks and their hand-off to the software draw unit's render thread. */
#include "lv_draw.h"
#include "sw/lv_draw_sw.h"
#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"
#include "../misc/lv_log.h"

/* Queues draw tasks on a layer and has one render thread execute them in list order.
   lv_draw_add_task appends heap tasks; lv_draw_layer_render stores the layer in sw_unit.layer,
   signals the thread and blocks until the thread puts NULL back, then frees the tasks. The two
   threads share that field and two syncs: sw_unit.sync wakes the renderer and dispatch_sync wakes
   the waiter. lv_draw_init has to run before a render, because it creates both syncs and the
   thread. */
typedef struct {
    lv_thread_t thread;
    lv_thread_sync_t sync;
    lv_layer_t* volatile layer; /* the layer whose tasks the thread executes; NULL when idle */
    volatile bool inited;
    volatile bool exit_status; /* set by lv_draw_deinit: the thread leaves its loop */
} lv_draw_sw_unit_t;

static lv_draw_sw_unit_t sw_unit;
static lv_thread_sync_t dispatch_sync;

static void render_thread_cb(void* p) {
    lv_draw_sw_unit_t* u = (lv_draw_sw_unit_t*)p;
    u->inited = true;
    while(1) {
        while(u->layer == NULL && !u->exit_status) lv_thread_sync_wait(&u->sync);
        if(u->exit_status) break;
        lv_layer_t* layer = u->layer;
        for(lv_draw_task_t* t = layer->draw_task_head; t; t = t->next) {
            t->state = LV_DRAW_TASK_STATE_IN_PROGRESS;
            lv_draw_sw_execute(layer, t);
            t->state = LV_DRAW_TASK_STATE_READY;
        }
        /* Cleared before the signal: the waiter in lv_draw_layer_render tests this field, so
           waking it earlier would send it back to sleep. */
        u->layer = NULL;
        lv_draw_dispatch_request();
    }
}

void lv_draw_init(void) {
    lv_thread_sync_init(&dispatch_sync);
    /* Zeroing has to precede the thread start, as the thread reads layer and exit_status at once. */
    lv_memzero(&sw_unit, sizeof(sw_unit));
    lv_thread_sync_init(&sw_unit.sync);
    lv_thread_init(&sw_unit.thread, "swdraw", LV_DRAW_THREAD_PRIO, render_thread_cb, LV_DRAW_THREAD_STACK_SIZE,
                   &sw_unit);
}

/* Stops the render thread and deletes it (the system's OS layer refuses to delete threads and ends
 * the run there). */
void lv_draw_deinit(void) {
    /* Set before the signal, so the woken thread finds it; a layer already being drawn is finished
       first. */
    sw_unit.exit_status = true;
    lv_thread_sync_signal(&sw_unit.sync);
    lv_thread_delete(&sw_unit.thread);
}

void lv_draw_dispatch_request(void) { lv_thread_sync_signal(&dispatch_sync); }

void lv_layer_init(lv_layer_t* layer) {
    lv_memzero(layer, sizeof(*layer));
    layer->opa = LV_OPA_COVER;
}

void lv_layer_reset(lv_layer_t* layer) { lv_draw_layer_clear_tasks(layer); }

void lv_draw_dsc_base_init(lv_draw_dsc_base_t* base) { lv_memzero(base, sizeof(*base)); }

lv_draw_task_t* lv_draw_add_task(lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type,
                                 const void* dsc, size_t dsc_size) {
    /* One block holds the task and its descriptor, so a single lv_free releases both. */
    lv_draw_task_t* t = (lv_draw_task_t*)lv_malloc_zeroed(sizeof(lv_draw_task_t) + dsc_size);
    if(t == NULL) return NULL;
    t->type = type;
    t->area = *coords;
    t->_real_area = *coords;
    t->clip_area = layer->_clip_area;
    t->clip_area_original = layer->_clip_area;
    t->state = LV_DRAW_TASK_STATE_QUEUED;
    t->opa = layer->opa;
    t->blend_mode = layer->blend_mode;
    t->draw_dsc = (uint8_t*)t + sizeof(lv_draw_task_t);
    /* The copy is shallow: pointers inside the descriptor, such as a label's text, must stay valid
       until the task has run. */
    lv_memcpy(t->draw_dsc, dsc, dsc_size);
    ((lv_draw_dsc_base_t*)t->draw_dsc)->layer = layer;
    /* Appending at the tail keeps insertion order, so later tasks paint over earlier ones. */
    lv_draw_task_t** tail = &layer->draw_task_head;
    while(*tail) tail = &(*tail)->next;
    *tail = t;
    return t;
}

void lv_draw_layer_clear_tasks(lv_layer_t* layer) {
    lv_draw_task_t* t = layer->draw_task_head;
    while(t) {
        lv_draw_task_t* next = t->next;
        /* Must come before lv_free, since it reads the type and descriptor stored inside the
           task's block. */
        lv_draw_sw_release(t);
        lv_free(t);
        t = next;
    }
    layer->draw_task_head = NULL;
}

void lv_draw_layer_render(lv_layer_t* layer) {
    if(layer->draw_task_head == NULL) return;
    sw_unit.layer = layer;
    lv_thread_sync_signal(&sw_unit.sync);
    while(sw_unit.layer != NULL) lv_thread_sync_wait(&dispatch_sync);
    lv_draw_layer_clear_tasks(layer);
}

lv_draw_task_type_t lv_draw_task_get_type(const lv_draw_task_t* t) { return t->type; }

void* lv_draw_task_get_draw_dsc(const lv_draw_task_t* t) { return t->draw_dsc; }

void lv_draw_task_get_area(const lv_draw_task_t* t, lv_area_t* area) { *area = t->area; }
