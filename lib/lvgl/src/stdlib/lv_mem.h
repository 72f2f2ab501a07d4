/* Memory of the library: served by the system heap. */
#ifndef LV_MEM_H
#define LV_MEM_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t total_size;
    uint32_t free_cnt;
    uint32_t free_size;
    uint32_t free_biggest_size;
    uint32_t used_cnt;
    uint32_t max_used;
    uint8_t used_pct;
    uint8_t frag_pct;
} lv_mem_monitor_t;

void lv_mem_init(void);
void lv_mem_deinit(void);
/* Zero-filled like every system allocation; a zero-size request returns a shared non-null pointer. */
void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_calloc(size_t num, size_t size);
void* lv_realloc(void* data_p, size_t new_size);
void* lv_reallocf(void* data_p, size_t new_size);
void lv_free(void* data);
/* Bytes the library holds from the heap now, and the most it ever held. */
size_t lv_mem_get_used(void);
size_t lv_mem_get_max_used(void);
void lv_mem_monitor(lv_mem_monitor_t* mon_p);

/* Raw heap hooks, implemented over the system heap. */
void* lv_malloc_core(size_t size);
void* lv_realloc_core(void* p, size_t new_size);
void lv_free_core(void* p);

#ifdef __cplusplus
}
#endif

#endif
