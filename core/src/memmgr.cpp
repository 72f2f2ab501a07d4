// The system heap: first-fit over an address-ordered free list with coalescing, zero-filled
// allocations, wiped releases and optional per-thread accounting.
#include "core/memmgr.h"

#include "core/check.h"

#include <hal/memory.h>
#include <kernel/kernel.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Serves 8-byte-aligned blocks from one HAL memory region, which is set up on the first
// allocation. pvPortMalloc and vPortFree do the work on the shared heap record, with the scheduler
// suspended while the free list changes; most of the memmgr functions build on them. Threads
// registered for tracing also get their blocks recorded in a map of maps. Those maps live on the
// same heap, so a depth counter keeps their own allocations from being recorded.
constexpr size_t kAlignment = 8;
constexpr size_t kHeaderSize = 8;
// A remainder must exceed 16 bytes to be split off, so with 8-byte steps the smallest one is 24.
constexpr size_t kMinimumBlockSize = 2 * kHeaderSize;  // a smaller remainder is not split off
// Taking the top bit of the size limits blocks to less than 0x80000000 bytes, which heap_init
// asserts for the whole region.
constexpr uint32_t kAllocatedBit = 0x80000000u;

// Block header. The link to the next free block is kept as a 32-bit index of 8-byte units from the
// heap base, plus one (0 is the null link), so the header stays 8 bytes with 64-bit pointers too.
struct BlockLink {
    uint32_t next_free;
    uint32_t size;  // whole block, header included; kAllocatedBit while allocated
};
static_assert(sizeof(BlockLink) == kHeaderSize);

struct Heap {
    // Lives outside the region, so it has no link index of its own; walks begin at its address and
    // nothing links back to it.
    BlockLink start;  // list head, size 0
    // Has size 0 and a null link, and is the only list member with a null link once the heap is
    // set up. List walks rely on that to stop.
    BlockLink* end;   // end marker in the last aligned header slot of the region
    uint8_t* base;    // region start aligned up
    size_t free_bytes;
    size_t minimum_ever_free_bytes;
    bool initialised;
};

Heap heap = {};

const KovaHalMemoryRegion* heap_region() {
    // The region is looked up once and kept, also across memmgr_reset.
    static const KovaHalMemoryRegion* region = kova_hal_memory_get_region(KovaHalMemoryRegionIdHeap);
    return region;
}

BlockLink* block_at(uint32_t link) {
    return link ? reinterpret_cast<BlockLink*>(heap.base + (link - 1) * kAlignment) : nullptr;
}

uint32_t link_to(const BlockLink* block) {
    if(block == nullptr) return 0;
    // A block 64 bytes above the base gets 64 / 8 + 1 = 9, and block_at(9) returns base + 8 * 8.
    // The added one keeps the block at the base itself apart from the null link.
    return static_cast<uint32_t>((reinterpret_cast<const uint8_t*>(block) - heap.base) / kAlignment + 1);
}

BlockLink* next_free(const BlockLink* block) {
    return block_at(block->next_free);
}

BlockLink* header_of(const void* payload) {
    return reinterpret_cast<BlockLink*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(payload)) - kHeaderSize);
}

void* payload_of(BlockLink* block) {
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

BlockLink* block_after(BlockLink* block) {
    // Valid only while the size has no kAllocatedBit; with the bit set the result would lie far
    // outside the region.
    return reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(block) + block->size);
}

// Holds other tasks off the heap. Before the scheduler starts there is no one to hold off.
class SchedulerSuspension {
public:
    // The answer is stored so the destructor undoes exactly what the constructor did. These
    // objects nest, for instance when a map grows inside an allocation, so kern_suspend_all and
    // kern_resume_all have to count.
    SchedulerSuspension() : active_(kern_scheduler_started()) {
        if(active_) kern_suspend_all();
    }
    ~SchedulerSuspension() {
        if(active_) kern_resume_all();
    }
    SchedulerSuspension(const SchedulerSuspension&) = delete;
    SchedulerSuspension& operator=(const SchedulerSuspension&) = delete;

private:
    bool active_;
};

void heap_init() {
    const KovaHalMemoryRegion* region = heap_region();
    kova_assert(region && region->start);
    uintptr_t address = reinterpret_cast<uintptr_t>(region->start);
    size_t size = region->size_bytes;
    // For a region of 100 bytes at address 1003, the base becomes 1008 and 95 bytes remain. The
    // end marker goes to 1095 rounded down, 1088, and the first free block spans 80 bytes.
    const uintptr_t aligned = (address + kAlignment - 1) & ~uintptr_t(kAlignment - 1);
    kova_assert(size > (aligned - address) + 2 * kHeaderSize);
    size -= aligned - address;
    kova_assert(size < kAllocatedBit);

    heap.base = reinterpret_cast<uint8_t*>(aligned);
    const uintptr_t end = (aligned + size - kHeaderSize) & ~uintptr_t(kAlignment - 1);
    heap.end = reinterpret_cast<BlockLink*>(end);
    heap.end->size = 0;
    heap.end->next_free = 0;

    BlockLink* first = reinterpret_cast<BlockLink*>(aligned);
    first->size = static_cast<uint32_t>(end - aligned);
    first->next_free = link_to(heap.end);
    heap.start.size = 0;
    heap.start.next_free = link_to(first);

    heap.free_bytes = first->size;
    heap.minimum_ever_free_bytes = first->size;
    heap.initialised = true;
}

// Puts a free block into the address-ordered list, merging it with free neighbours on either side.
void insert_free_block(BlockLink* block) {
    // Finds the last free block below this one. The end marker has the highest address, so the
    // walk stops there at the latest and doesn't reach a null link.
    BlockLink* previous = &heap.start;
    while(next_free(previous) < block) previous = next_free(previous);

    // If the lower neighbour touches this block, it absorbs it and stands in for it from here on.
    // The list head is excluded because it is no real block.
    if(previous != &heap.start && block_after(previous) == block) {
        previous->size += block->size;
        block = previous;
    }

    BlockLink* following = next_free(previous);
    // The end marker is never merged, or the list would lose its tail. With free blocks at offsets
    // 0 (32 bytes) and 96 (64 bytes), freeing the 64 bytes at offset 32 gives 96 bytes after the
    // first merge and 160 after this one.
    if(block_after(block) == following && following != heap.end) {
        block->size += following->size;
        block->next_free = following->next_free;
    } else {
        block->next_free = link_to(following);
    }

    // After a backward merge both names mean the same block, and linking it would make it point to
    // itself.
    if(previous != block) previous->next_free = link_to(block);
}

// First fit; null when no free block is large enough.
void* take_block(size_t size) {
    // The upper limit also keeps the rounding below from wrapping around.
    if(size == 0 || size >= kAllocatedBit) return nullptr;
    // Adds the header and rounds up: a request for 20 bytes takes a block of 32.
    const size_t wanted = (size + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
    // A quick refusal. Passing it is no guarantee, since the free bytes may be spread over blocks
    // that are too small.
    if(wanted > heap.free_bytes) return nullptr;

    BlockLink* previous = &heap.start;
    BlockLink* block = next_free(previous);
    while(block->size < wanted && block->next_free != 0) {
        previous = block;
        block = next_free(block);
    }
    // The loop leaves on the end marker only when no earlier block was large enough.
    if(block == heap.end) return nullptr;

    // The block must leave the list before the split. Otherwise insert_free_block would find it
    // directly below the remainder and merge the two again.
    previous->next_free = block->next_free;
    // Wanting 32 bytes from a block of 64 splits off 32. From a block of 48 the remainder of 16 is
    // too small, and the caller gets all 48.
    if(block->size - wanted > kMinimumBlockSize) {
        BlockLink* remainder = reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(block) + wanted);
        if(reinterpret_cast<uintptr_t>(remainder) % kAlignment != 0) kern_assert_failed();
        remainder->size = block->size - static_cast<uint32_t>(wanted);
        block->size = static_cast<uint32_t>(wanted);
        insert_free_block(remainder);
    }

    // Uses the final block size, so an unsplit remainder counts as used.
    heap.free_bytes -= block->size;
    if(heap.free_bytes < heap.minimum_ever_free_bytes) heap.minimum_ever_free_bytes = heap.free_bytes;
    // The set bit together with a null link marks an allocated block; checked_allocated_block and
    // the thread totals test for both.
    block->size |= kAllocatedBit;
    block->next_free = 0;
    return payload_of(block);
}

// The header of an allocated block, after checking that `payload` can be one.
BlockLink* checked_allocated_block(const void* payload) {
    const uint8_t* address = static_cast<const uint8_t*>(payload);
    kova_assert(heap.initialised && address >= heap.base + kHeaderSize &&
                address <= reinterpret_cast<const uint8_t*>(heap.end));
    BlockLink* block = header_of(payload);
    // vPortFree clears the bit, so freeing the same pointer again stops here as long as the block
    // has not been handed out anew.
    if((block->size & kAllocatedBit) == 0 || block->next_free != 0) kern_assert_failed();
    const size_t size = block->size & ~kAllocatedBit;
    kova_assert(size >= kHeaderSize && size - kHeaderSize < heap_region()->size_bytes &&
                reinterpret_cast<uint8_t*>(block) + size <= reinterpret_cast<uint8_t*>(heap.end));
    return block;
}

// ---------------------------------------------------------------------------------------------
// Per-thread accounting

// Open-addressing map from a non-null pointer to a value, its table on this heap. Plain data: it
// can be copied bit for bit, which the outer map relies on when it grows.
template <typename V>
struct PtrMap {
    struct Slot {
        // Null marks an empty slot, which is why null can't be stored as a key.
        const void* key;
        V value;
    };
    Slot* slots;
    size_t capacity;  // zero or a power of two
    size_t count;

    size_t home(const void* key) const {
        // Drops the low three bits, which are zero for 8-byte-aligned pointers, then multiplies
        // and takes the upper half so that neighbouring addresses spread over the table.
        uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 3;
        h *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32) & (capacity - 1);
    }

    Slot* find_slot(const void* key) const {
        if(capacity == 0) return nullptr;
        // Linear probing with wrap-around. It ends because put keeps at least a quarter of the
        // slots empty.
        for(size_t i = home(key);; i = (i + 1) & (capacity - 1)) {
            if(slots[i].key == key) return &slots[i];
            if(slots[i].key == nullptr) return nullptr;
        }
    }

    // The returned pointer holds only until the next put or erase, as both can move entries.
    V* find(const void* key) const {
        Slot* slot = find_slot(key);
        return slot ? &slot->value : nullptr;
    }

    void place(const void* key, const V& value) {
        // Expects a key that is not yet present and a table with room; the count is left to the
        // caller, so growth can reuse this.
        size_t i = home(key);
        while(slots[i].key != nullptr) i = (i + 1) & (capacity - 1);
        slots[i].key = key;
        slots[i].value = value;
    }

    void put(const void* key, const V& value) {
        if(V* existing = find(key)) {
            *existing = value;
            return;
        }
        // Grows above three quarters full: with 16 slots the twelfth entry still fits (48 > 48 is
        // false) and the thirteenth doubles the table. An empty map starts at 16.
        if((count + 1) * 4 > capacity * 3) {
            Slot* old_slots = slots;
            const size_t old_capacity = capacity;
            capacity = capacity ? capacity * 2 : 16;
            // The new table needs no clearing, because pvPortMalloc returns zeroed memory and so
            // every key starts out null.
            slots = static_cast<Slot*>(pvPortMalloc(capacity * sizeof(Slot)));
            for(size_t i = 0; i < old_capacity; i++) {
                if(old_slots[i].key) place(old_slots[i].key, old_slots[i].value);
            }
            vPortFree(old_slots);
        }
        place(key, value);
        count++;
    }

    bool erase(const void* key) {
        Slot* slot = find_slot(key);
        if(slot == nullptr) return false;
        // Backward-shift deletion keeps every probe sequence unbroken without tombstones.
        size_t hole = static_cast<size_t>(slot - slots);
        for(size_t i = (hole + 1) & (capacity - 1); slots[i].key != nullptr; i = (i + 1) & (capacity - 1)) {
            const size_t h = home(slots[i].key);
            // An entry stays if its home lies after the hole and no later than its own slot,
            // counted cyclically. With the hole at 6 and an entry at 7, home 7 stays while home 5
            // moves into the hole, since a search from 5 would otherwise stop there.
            const bool stays = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
            if(!stays) {
                slots[hole] = slots[i];
                hole = i;
            }
        }
        slots[hole].key = nullptr;
        count--;
        return true;
    }

    template <typename F>
    void for_each(F&& f) const {
        for(size_t i = 0; i < capacity; i++) {
            if(slots[i].key) f(slots[i].key, slots[i].value);
        }
    }

    void destroy() {
        // A map that never stored anything has a null table, which vPortFree ignores. Resetting
        // the fields leaves an empty map that can be used again.
        vPortFree(slots);
        *this = {};
    }
};

using BlockSizes = PtrMap<uint32_t>;        // payload address -> block size at allocation
PtrMap<BlockSizes> memmgr_heap_thread_dict;  // thread id -> its blocks
// While non-zero, allocations and frees are not recorded (the dictionaries allocate from the heap).
volatile uint32_t memmgr_heap_thread_trace_depth = 0;

class TraceGuard {
public:
    // Growing a map calls pvPortMalloc, which calls record again; the raised depth makes that
    // inner call return before it touches the map being changed. Users create this after the
    // SchedulerSuspension, so the depth drops again before other tasks can run.
    TraceGuard() { memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth + 1; }
    ~TraceGuard() { memmgr_heap_thread_trace_depth = memmgr_heap_thread_trace_depth - 1; }
    TraceGuard(const TraceGuard&) = delete;
    TraceGuard& operator=(const TraceGuard&) = delete;
};

// Called under the scheduler suspension of allocate and free.
void record(void* payload, uint32_t block_size, bool allocated) {
    if(memmgr_heap_thread_trace_depth != 0 || memmgr_heap_thread_dict.count == 0) return;
    const KovaThreadId thread = kova_thread_get_current_id();
    if(thread == nullptr) return;
    TraceGuard trace;
    if(BlockSizes* blocks = memmgr_heap_thread_dict.find(thread)) {
        if(allocated) {
            blocks->put(payload, block_size);
        } else {
            // Only the current thread's map is searched, so a block freed by a different thread
            // keeps its entry in the map of the thread that allocated it.
            blocks->erase(payload);
        }
    }
}

}  // namespace

extern "C" void* pvPortMalloc(size_t size) {
    // Suspending the scheduler does not hold off interrupts, so the free list can't be used from a
    // handler.
    if(kern_in_isr()) kova_crash("memmgt in ISR");
    if(!heap.initialised) {
        SchedulerSuspension suspension;
        heap_init();
    }

    void* payload;
    {
        SchedulerSuspension suspension;
        payload = take_block(size);
        if(payload) record(payload, header_of(payload)->size & ~kAllocatedBit, true);
    }

    // Null passes this test and is dealt with on the next line.
    if(reinterpret_cast<uintptr_t>(payload) % kAlignment != 0) kern_assert_failed();
    // Failure ends in kova_crash rather than a null result, and a request for zero bytes counts as
    // failure.
    if(payload == nullptr) kova_crash(size == 0 ? "malloc(0)" : "out of memory");
    // Done after the scheduler resumes, since the block already belongs to this caller.
    memset(payload, 0, size);
    return payload;
}

extern "C" void vPortFree(void* ptr) {
    if(kern_in_isr()) kova_crash("memmgt in ISR");
    if(ptr == nullptr) return;

    BlockLink* block = checked_allocated_block(ptr);
    // The bit is cleared first so that the size can be used as a plain number below.
    block->size &= ~kAllocatedBit;

    SchedulerSuspension suspension;
    // The byte count and the wipe both use the block's own size, so they must precede
    // insert_free_block, which can enlarge it by merging.
    heap.free_bytes += block->size;
    record(ptr, block->size, false);
    memset(ptr, 0, block->size - kHeaderSize);
    insert_free_block(block);
}

extern "C" void* memmgr_malloc(size_t size) {
    return pvPortMalloc(size);
}

extern "C" void memmgr_free(void* ptr) {
    vPortFree(ptr);
}

extern "C" void* memmgr_calloc(size_t count, size_t size) {
    size_t total;
    // A product that doesn't fit would otherwise wrap to a small block. A product of zero goes on
    // to pvPortMalloc and crashes there as malloc(0).
    if(__builtin_mul_overflow(count, size, &total)) kova_crash("out of memory");
    return pvPortMalloc(total);
}

extern "C" void* memmgr_realloc(void* ptr, size_t size) {
    // Size zero acts as a free, also for a null pointer, and does not reach the malloc(0) crash.
    if(size == 0) {
        vPortFree(ptr);
        return nullptr;
    }
    if(ptr == nullptr) return pvPortMalloc(size);

    // This is the block's real capacity, not the size first asked for: a request for 20 bytes
    // yields 24 here.
    const size_t old_payload = (checked_allocated_block(ptr)->size & ~kAllocatedBit) - kHeaderSize;
    // Old and new block exist side by side, so even shrinking needs a free block of the new size.
    // When growing from 24 to 100 bytes, the last 76 are zero from pvPortMalloc.
    void* fresh = pvPortMalloc(size);
    memcpy(fresh, ptr, old_payload < size ? old_payload : size);
    vPortFree(ptr);
    return fresh;
}

extern "C" char* memmgr_strdup(const char* s) {
    kova_check(s);
    const size_t length = strlen(s);
    char* copy = static_cast<char*>(pvPortMalloc(length + 1));
    // The terminator is not copied; the zero fill already supplies it.
    memcpy(copy, s, length);
    return copy;
}

extern "C" void* memmgr_alloc_from_pool(size_t size) {
    void* memory = kova_hal_memory_alloc(size);
    return memory ? memory : malloc(size);
}

extern "C" bool memmgr_owns(const void* ptr) {
    const KovaHalMemoryRegion* region = heap_region();
    const uint8_t* start = static_cast<const uint8_t*>(region->start);
    const uint8_t* address = static_cast<const uint8_t*>(ptr);
    // A pure range test over the whole region, so true says nothing about whether the address is
    // currently allocated.
    return address >= start && address < start + region->size_bytes;
}

extern "C" size_t xPortGetTotalHeapSize(void) {
    const KovaHalMemoryRegion* region = heap_region();
    kova_assert(region);
    // The raw region size, including bytes lost to alignment and the end marker, so the free size
    // stays below it even on an unused heap.
    return region->size_bytes;
}

extern "C" size_t xPortGetFreeHeapSize(void) {
    // Zero until the first allocation, because that is what sets up the heap.
    return heap.free_bytes;
}

extern "C" size_t xPortGetMinimumEverFreeHeapSize(void) {
    return heap.minimum_ever_free_bytes;
}

extern "C" void memmgr_heap_enable_thread_trace(KovaThreadId thread_id) {
    bool enabled = false;
    {
        SchedulerSuspension suspension;
        TraceGuard trace;
        if(thread_id != nullptr && memmgr_heap_thread_dict.find(thread_id) == nullptr) {
            // Starts with an empty map, so blocks the thread allocated earlier are not counted.
            memmgr_heap_thread_dict.put(thread_id, BlockSizes{});
            enabled = true;
        }
    }
    // Fails for a null id or a thread already traced, and is checked only after the scheduler has
    // resumed.
    kova_check(enabled);
}

extern "C" void memmgr_heap_disable_thread_trace(KovaThreadId thread_id) {
    bool disabled = false;
    {
        SchedulerSuspension suspension;
        TraceGuard trace;
        if(BlockSizes* blocks = memmgr_heap_thread_dict.find(thread_id)) {
            // The inner table must go first: erasing shifts entries in the outer map, after which
            // this pointer could refer to another thread's blocks.
            blocks->destroy();
            memmgr_heap_thread_dict.erase(thread_id);
            disabled = true;
        }
    }
    kova_check(disabled);
}

extern "C" size_t memmgr_heap_get_thread_memory(KovaThreadId thread_id) {
    SchedulerSuspension suspension;
    TraceGuard trace;
    const BlockSizes* blocks = memmgr_heap_thread_dict.find(thread_id);
    // SIZE_MAX means the thread is not traced, as distinct from zero for a traced thread with no
    // live blocks.
    if(blocks == nullptr) return SIZE_MAX;
    size_t total = 0;
    blocks->for_each([&total](const void* payload, uint32_t size) {
        // Blocks freed by another thread stay recorded; their header no longer shows an allocation.
        const BlockLink* block = header_of(payload);
        if((block->size & kAllocatedBit) != 0 && block->next_free == 0) total += size;
    });
    return total;
}

extern "C" void memmgr_reset(void) {
    // Forgets the blocks without touching the region. The next allocation runs heap_init again, so
    // pointers handed out earlier must no longer be used or freed.
    heap = {};
    memmgr_heap_thread_dict = {};
    memmgr_heap_thread_trace_depth = 0;
}
