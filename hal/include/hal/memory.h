/*
 * Declares memory allocation, the lookup of a memory region by identifier and the query for the
 * heap tracking mode.
 */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalMemoryRegionIdHeap = 0,
} KovaHalMemoryRegionId;

/* The region ends before start + size_bytes; that address is already outside. */
typedef struct {
    void* start;
    size_t size_bytes;
} KovaHalMemoryRegion;

typedef enum {
    KovaHalMemoryHeapTrackModeNone = 0,
    KovaHalMemoryHeapTrackModeMain = 1,
    KovaHalMemoryHeapTrackModeTree = 2,
    KovaHalMemoryHeapTrackModeAll = 3,
} KovaHalMemoryHeapTrackMode;

void* kova_hal_memory_alloc(size_t size);
const KovaHalMemoryRegion* kova_hal_memory_get_region(KovaHalMemoryRegionId id);
KovaHalMemoryHeapTrackMode kova_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
