/* Threads, mutexes and thread sync of the library, supplied by the system's OS layer. */
#ifndef LV_OS_H
#define LV_OS_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declared ahead of the OS include below, so that the included header can already use this type. */
typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

#ifdef __cplusplus
}
#endif

#include LV_OS_CUSTOM_INCLUDE

#ifdef __cplusplus
extern "C" {
#endif

/* lv_thread_t, lv_mutex_t and lv_thread_sync_t are not declared in this header and must be known
   by this point, which is why the OS include precedes these prototypes. */
lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
/* A mutex has to be initialised before its first lock. */
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

/* The library's global lock. */
void lv_lock(void);
/* Unlike lv_lock, passes on the result of the mutex call, so the caller can tell whether it holds
   the lock. */
lv_result_t lv_lock_isr(void);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
