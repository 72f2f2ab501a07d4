// Heap region and memory pool of the host build.
#include <hal/memory.h>
#include <core/check.h>

namespace {
// Offers one static 2 MiB array as the heap region, yields null to direct allocation requests of
// every size, and reports heap tracking as off.
constexpr size_t kHeapSize = 2u * 1024u * 1024u;
alignas(8) unsigned char heap_storage[kHeapSize];
const KovaHalMemoryRegion heap_region = {heap_storage, kHeapSize};
}  // namespace

extern "C" void* kova_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

extern "C" const KovaHalMemoryRegion* kova_hal_memory_get_region(KovaHalMemoryRegionId id) {
    // Heap is the one region offered; another id stops here.
    kova_check(id == KovaHalMemoryRegionIdHeap);
    return &heap_region;
}

extern "C" KovaHalMemoryHeapTrackMode kova_hal_memory_get_heap_track_mode(void) {
    return KovaHalMemoryHeapTrackModeNone;
}
