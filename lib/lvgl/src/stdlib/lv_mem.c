/*
 * Wraps the raw heap hooks with a size header per block, so that bytes in use, their peak and the
 * number of blocks can be tracked. Callers get the address just behind the header, and lv_free and
 * lv_realloc step back to it, so they accept only pointers from this allocator, null or the shared
 * zero-size pointer.
 */
#include "lv_mem.h"
#include "lv_string.h"

/* Every block carries its size in front so that the library's use of the heap can be counted. */
typedef struct {
    size_t size;
    /* Makes the header two size_t wide, 16 bytes where size_t has 8, so the data behind it keeps
       16-byte alignment. */
    size_t pad;
} mem_head_t;

/* Only its address matters: it stands for every zero-size block and is never handed to the heap. */
static uint32_t zero_mem = 0xa1b2c3d4;
static size_t mem_used;
static size_t mem_max_used;
static uint32_t mem_used_cnt;

/* Must run before the first allocation; clearing the totals while blocks are held would make later
   frees wrap them below zero. */
void lv_mem_init(void) {
    mem_used = 0;
    mem_max_used = 0;
    mem_used_cnt = 0;
}

void lv_mem_deinit(void) {}

void* lv_malloc(size_t size) {
    if(size == 0) return &zero_mem;
    mem_head_t* h = (mem_head_t*)lv_malloc_core(size + sizeof(mem_head_t));
    if(h == NULL) return NULL;
    h->size = size;
    mem_used += size;
    mem_used_cnt++;
    if(mem_used > mem_max_used) mem_max_used = mem_used;
    return h + 1;
}

void* lv_malloc_zeroed(size_t size) {
    void* p = lv_malloc(size);
    if(p != NULL && size) lv_memzero(p, size);
    return p;
}

void* lv_calloc(size_t num, size_t size) { return lv_malloc_zeroed(num * size); }

void lv_free(void* data) {
    if(data == NULL || data == &zero_mem) return;
    mem_head_t* h = (mem_head_t*)data - 1;
    mem_used -= h->size;
    mem_used_cnt--;
    lv_free_core(h);
}

void* lv_realloc(void* data_p, size_t new_size) {
    if(new_size == 0) {
        lv_free(data_p);
        return &zero_mem;
    }
    if(data_p == NULL || data_p == &zero_mem) return lv_malloc(new_size);
    mem_head_t* h = (mem_head_t*)data_p - 1;
    size_t old = h->size;
    mem_head_t* n = (mem_head_t*)lv_realloc_core(h, new_size + sizeof(mem_head_t));
    /* On failure the old block and the totals stay as they were, and the caller still owns data_p. */
    if(n == NULL) return NULL;
    n->size = new_size;
    /* With 500 bytes in use, growing a block from 100 to 160 gives 560. */
    mem_used = mem_used - old + new_size;
    if(mem_used > mem_max_used) mem_max_used = mem_used;
    return n + 1;
}

void* lv_reallocf(void* data_p, size_t new_size) {
    void* n = lv_realloc(data_p, new_size);
    /* Frees the old block on failure, so a caller may overwrite its only pointer with the result. */
    if(n == NULL) lv_free(data_p);
    return n;
}

size_t lv_mem_get_used(void) { return mem_used; }

size_t lv_mem_get_max_used(void) { return mem_max_used; }

void lv_mem_monitor(lv_mem_monitor_t* mon) {
    lv_memzero(mon, sizeof(*mon));
    mon->used_cnt = mem_used_cnt;
    mon->max_used = (uint32_t)mem_max_used;
}
