// The library's heap hooks over the system heap (zero-filled, never null).
#include "lv_mem.h"

#include <core/memmgr.h>

extern "C" void* lv_malloc_core(size_t size) { return memmgr_malloc(size); }

extern "C" void* lv_realloc_core(void* p, size_t new_size) { return memmgr_realloc(p, new_size); }

extern "C" void lv_free_core(void* p) { memmgr_free(p); }
