/* The library's OS types over the core runtime's threads and mutexes. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaThread KovaThread;
typedef struct KovaMutex KovaMutex;

typedef struct {
    KovaThread* kova_thread;
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

typedef struct {
    KovaMutex* kova_mutex;
} lv_mutex_t;

typedef struct {
    void* sync_thread; /* KovaThreadId of the waiting thread, or null */
    bool sync_pending; /* a signal arrived while nobody waited */
} lv_thread_sync_t;

#ifdef __cplusplus
}
#endif
