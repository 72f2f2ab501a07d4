// Routes the C allocation functions: the system's own code (tasks, interrupt handlers, the reset
// context, and library code called on their behalf) allocates from the system heap; host code
// from the host allocator. Releases go by address, so either side may free the other's blocks.
#include <kernel/sim.h>
#include <core/memmgr.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

// Host code inside a run (a test body calling into the system, say) may hand its blocks to system
// code, which relies on zero-filled memory: those blocks are zeroed too.
void* malloc(size_t size) {
    if(sim::system_allocation_context()) return memmgr_malloc(size);
    if(sim::in_run()) return __libc_calloc(1, size);
    return __libc_malloc(size);
}

void free(void* ptr) {
    if(!ptr) return;
    if(memmgr_owns(ptr)) {
        memmgr_free(ptr);
        return;
    }
    __libc_free(ptr);
}

void* calloc(size_t count, size_t size) {
    if(sim::system_allocation_context()) return memmgr_calloc(count, size);
    return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) {
    if(ptr ? memmgr_owns(ptr) : sim::system_allocation_context()) return memmgr_realloc(ptr, size);
    return __libc_realloc(ptr, size);
}

static void* aligned(size_t alignment, size_t size) {
    if(sim::system_allocation_context() && alignment <= 8) return memmgr_malloc(size);
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) { return aligned(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return aligned(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = aligned(alignment, size);
    if(!p) return ENOMEM;
    *out = p;
    return 0;
}
}
