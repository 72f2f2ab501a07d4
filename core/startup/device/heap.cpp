// The C library's allocation on the device: every block, the C and C++ libraries' own included,
// comes from the system heap.
#include <core/memmgr.h>

#include <errno.h>
#include <stddef.h>

struct _reent;

extern "C" {

void* malloc(size_t size) {
    return memmgr_malloc(size);
}

void free(void* ptr) {
    memmgr_free(ptr);
}

void* calloc(size_t count, size_t size) {
    return memmgr_calloc(count, size);
}

void* realloc(void* ptr, size_t size) {
    return memmgr_realloc(ptr, size);
}

// The heap's blocks are 8-byte aligned; larger alignments are not served.
static void* aligned(size_t alignment, size_t size) {
    return alignment <= 8 ? memmgr_malloc(size) : nullptr;
}

void* memalign(size_t alignment, size_t size) {
    return aligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return aligned(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = aligned(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

// newlib's own calls (strdup, stdio buffers) take the reentrant entries.
void* _malloc_r(struct _reent*, size_t size) {
    return memmgr_malloc(size);
}

void _free_r(struct _reent*, void* ptr) {
    memmgr_free(ptr);
}

void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return memmgr_calloc(count, size);
}

void* _realloc_r(struct _reent*, void* ptr, size_t size) {
    return memmgr_realloc(ptr, size);
}

}  // extern "C"
