#pragma once
// The system heap: first-fit, coalescing, zero-filled, never returns null.
#include <stddef.h>
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

void* pvPortMalloc(size_t size);
void vPortFree(void* ptr);
void* memmgr_malloc(size_t size);
void memmgr_free(void* ptr);
void* memmgr_calloc(size_t count, size_t size);
void* memmgr_realloc(void* ptr, size_t size);
char* memmgr_strdup(const char* s);
void* memmgr_alloc_from_pool(size_t size);
bool memmgr_owns(const void* ptr); /* the pointer lies in the heap region */
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);
void memmgr_heap_enable_thread_trace(KovaThreadId thread_id);
void memmgr_heap_disable_thread_trace(KovaThreadId thread_id);
size_t memmgr_heap_get_thread_memory(KovaThreadId thread_id);
/* Host build: forget the heap so that the next allocation initialises it afresh (one per run). */
void memmgr_reset(void);

#ifdef __cplusplus
}
#endif
