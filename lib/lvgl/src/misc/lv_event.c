/*
 * Keeps lists of event handlers, calls the ones that match an event, and tracks which events are
 * running. Sending walks a list in the order the handlers were added and runs either the
 * preprocessing or the ordinary ones, so a caller that wants both kinds needs two passes. Running
 * events form a stack headed by event_head: an event has to be pushed before its handlers run and
 * popped afterwards, so that deleting a target in between can mark it and end the send under way.
 */
#include "lv_event_private.h"
#include "../stdlib/lv_mem.h"

static lv_event_t* event_head;

void lv_event_push(lv_event_t* e) {
    e->prev = event_head;
    event_head = e;
}

/* Takes events off in strict reverse order of pushing: whatever was pushed after e is dropped from
   the stack with it. */
void lv_event_pop(lv_event_t* e) { event_head = e->prev; }

void lv_event_mark_deleted(void* target) {
    for(lv_event_t* e = event_head; e; e = e->prev) {
        if(e->original_target == target || e->current_target == target) e->deleted = 1;
    }
}

/* Each descriptor is its own allocation, so the returned pointer stays valid while the array is
   reallocated, until the handler is removed. */
lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    lv_event_dsc_t* dsc = (lv_event_dsc_t*)lv_malloc(sizeof(lv_event_dsc_t));
    if(dsc == NULL) return NULL;
    dsc->cb = cb;
    dsc->filter = (uint32_t)filter;
    dsc->user_data = user_data;
    /* The result goes to a local first: on failure the old array and count still stand, and only
       the new descriptor is freed. */
    lv_event_dsc_t** arr = (lv_event_dsc_t**)lv_realloc(list->array, (list->cnt + 1) * sizeof(lv_event_dsc_t*));
    if(arr == NULL) {
        lv_free(dsc);
        return NULL;
    }
    arr[list->cnt] = dsc;
    list->array = arr;
    list->cnt++;
    return dsc;
}

bool lv_event_remove(lv_event_list_t* list, uint32_t index) {
    if(index >= list->cnt) return false;
    lv_free(list->array[index]);
    /* Closing the gap keeps the calling order. With 3 handlers and index 0, slot 1 moves to 0 and
       slot 2 to 1. */
    for(uint32_t i = index; i + 1 < list->cnt; i++) list->array[i] = list->array[i + 1];
    list->cnt--;
    if(list->cnt == 0) {
        lv_free(list->array);
        list->array = NULL;
    }
    return true;
}

bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc) {
    for(uint32_t i = 0; i < list->cnt; i++) {
        if(list->array[i] == dsc) return lv_event_remove(list, i);
    }
    return false;
}

void lv_event_remove_all(lv_event_list_t* list) {
    for(uint32_t i = 0; i < list->cnt; i++) lv_free(list->array[i]);
    lv_free(list->array);
    list->array = NULL;
    list->cnt = 0;
}

uint32_t lv_event_get_count(lv_event_list_t* list) { return list ? list->cnt : 0; }

lv_event_dsc_t* lv_event_get_dsc(lv_event_list_t* list, uint32_t index) {
    return (list && index < list->cnt) ? list->array[index] : NULL;
}

lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc) { return dsc ? dsc->cb : NULL; }

void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc) { return dsc ? dsc->user_data : NULL; }

lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess) {
    if(list == NULL) return LV_RESULT_OK;
    for(uint32_t i = 0; i < list->cnt; i++) {
        lv_event_dsc_t* dsc = list->array[i];
        if(dsc->cb == NULL) continue;
        bool is_pre = (dsc->filter & LV_EVENT_PREPROCESS) != 0;
        if(is_pre != preprocess) continue;
        uint32_t filter = dsc->filter & ~(uint32_t)LV_EVENT_PREPROCESS;
        if(filter == LV_EVENT_ALL || filter == (uint32_t)e->code) {
            e->user_data = dsc->user_data;
            dsc->cb(e);
            /* Checked straight after the callback, before the list is touched again.
               LV_RESULT_INVALID tells the caller that the target is gone, while a plain stop still
               counts as OK. */
            if(e->stop_processing || e->deleted) return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
        }
    }
    return LV_RESULT_OK;
}

void* lv_event_get_target(lv_event_t* e) { return e->original_target; }

void* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }

lv_event_code_t lv_event_get_code(lv_event_t* e) { return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS); }

void* lv_event_get_param(lv_event_t* e) { return e->param; }

void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }

void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = 1; }

void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }
