// Memory of the board: the system heap's region (SSRAM2 and SSRAM3, from the linker script); no
// separate memory pool.
#include <core/check.h>
#include <hal/memory.h>

extern "C" {

extern unsigned char __system_heap_start[], __system_heap_end[];

void* kova_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

const KovaHalMemoryRegion* kova_hal_memory_get_region(KovaHalMemoryRegionId id) {
    kova_check(id == KovaHalMemoryRegionIdHeap);
    static const KovaHalMemoryRegion region = {__system_heap_start,
                                               static_cast<size_t>(__system_heap_end - __system_heap_start)};
    return &region;
}

KovaHalMemoryHeapTrackMode kova_hal_memory_get_heap_track_mode(void) {
    return KovaHalMemoryHeapTrackModeNone;
}

}  // extern "C"
