#include <core/kova.h>
#include <gtest/gtest.h>
#include <system_run.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr size_t kRegionSize = 2u * 1024u * 1024u;

bool all_zero(const void* p, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    for(size_t i = 0; i < n; i++) {
        if(bytes[i] != 0) return false;
    }
    return true;
}

// Allocator arithmetic, on a fresh system heap, outside any run.
class Heap : public ::testing::Test {
protected:
    void SetUp() override { memmgr_reset(); }
    void TearDown() override { memmgr_reset(); }

    // Bytes a request takes from the free count.
    static size_t cost(size_t request, void** out = nullptr) {
        const size_t before = xPortGetFreeHeapSize();
        void* p = pvPortMalloc(request);
        if(out) *out = p;
        return before - xPortGetFreeHeapSize();
    }
};

TEST_F(Heap, FirstAllocationSpansTheWholeRegion) {
    void* p = pvPortMalloc(1);
    EXPECT_EQ(xPortGetTotalHeapSize(), kRegionSize);
    EXPECT_EQ(xPortGetFreeHeapSize() + 16, kRegionSize - 8);  // the end marker takes the last slot
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), xPortGetFreeHeapSize());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_TRUE(memmgr_owns(p));
    int local = 0;
    EXPECT_FALSE(memmgr_owns(&local));
}

TEST_F(Heap, BlockSizeIsRequestPlusHeaderRoundedToEight) {
    const std::pair<size_t, size_t> cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {1000, 1008}};
    pvPortMalloc(8);  // the heap initialises itself at its first allocation
    for(const auto& [request, block] : cases) {
        void* p = nullptr;
        EXPECT_EQ(cost(request, &p), block) << "request " << request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
}

TEST_F(Heap, FreedNeighboursMergeIntoOneBlock) {
    // Three adjacent 112-byte blocks a, b, c and a guard after them. Freeing some of them in the
    // given order must leave one hole large enough for `request`, which first fit then puts at a.
    struct Case {
        std::vector<int> free_order;
        size_t request;
    };
    const Case cases[] = {
        {{0, 1}, 2 * 112 - 8},     // b merges with the free block before it
        {{1, 0}, 2 * 112 - 8},     // a merges with the free block after it
        {{0, 2, 1}, 3 * 112 - 8},  // b fills the gap between two free blocks
        {{2, 0, 1}, 3 * 112 - 8},
    };
    for(const Case& c : cases) {
        memmgr_reset();
        void* blocks[3];
        for(void*& b : blocks) b = pvPortMalloc(104);
        void* guard = pvPortMalloc(8);
        const size_t free_before = xPortGetFreeHeapSize();
        size_t released = 0;
        for(int index : c.free_order) {
            vPortFree(blocks[index]);
            released += 112;
        }
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before + released);
        EXPECT_EQ(pvPortMalloc(c.request), blocks[0]) << "order starting " << c.free_order[0];
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before + released - (c.request + 8));
        (void)guard;
    }
}

TEST_F(Heap, RemainderIsSplitOffOnlyWhenLargerThanTwoHeaders) {
    struct Case {
        size_t hole_request;  // makes a 48-byte hole
        size_t request;
        size_t expected_cost;
    };
    const Case cases[] = {
        {40, 24, 48},  // remainder 16: the whole hole is taken
        {40, 16, 24},  // remainder 24: split
    };
    for(const Case& c : cases) {
        memmgr_reset();
        void* hole = pvPortMalloc(c.hole_request);
        pvPortMalloc(8);
        vPortFree(hole);
        void* p = nullptr;
        EXPECT_EQ(cost(c.request, &p), c.expected_cost) << "request " << c.request;
        EXPECT_EQ(p, hole);
    }
}

TEST_F(Heap, MemoryIsZeroedOnAllocationAndWipedOnRelease) {
    auto* p = static_cast<uint8_t*>(pvPortMalloc(64));
    EXPECT_TRUE(all_zero(p, 64));
    memset(p, 0xAA, 64);
    vPortFree(p);
    EXPECT_TRUE(all_zero(p, 64));

    // Dirty a block, free it, and take the same memory again through a different-size request.
    auto* q = static_cast<uint8_t*>(pvPortMalloc(64));
    ASSERT_EQ(q, p);
    memset(q, 0x5A, 64);
    vPortFree(q);
    auto* r = static_cast<uint8_t*>(pvPortMalloc(40));
    ASSERT_EQ(r, p);
    EXPECT_TRUE(all_zero(r, 40));
}

TEST_F(Heap, WatermarkKeepsTheLowestFreeCount) {
    pvPortMalloc(8);
    const size_t start = xPortGetFreeHeapSize();
    void* big = pvPortMalloc(1000);
    vPortFree(big);
    EXPECT_EQ(xPortGetFreeHeapSize(), start);
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), start - 1008);
}

TEST_F(Heap, ReallocCopiesWhatBothBlocksHold) {
    // Growing 10 -> 100 copies the old 16-byte payload and nothing of the block after it.
    auto* p = static_cast<uint8_t*>(memmgr_malloc(10));
    auto* neighbour = static_cast<uint8_t*>(memmgr_malloc(32));
    for(int i = 0; i < 16; i++) p[i] = uint8_t(i + 1);
    memset(neighbour, 0x55, 32);
    auto* grown = static_cast<uint8_t*>(memmgr_realloc(p, 100));
    ASSERT_NE(grown, p);
    for(int i = 0; i < 16; i++) EXPECT_EQ(grown[i], i + 1);
    EXPECT_TRUE(all_zero(grown + 16, 84));
    EXPECT_EQ(neighbour[0], 0x55);
    EXPECT_EQ(neighbour[31], 0x55);
    EXPECT_TRUE(all_zero(p, 16)) << "the old block is released";

    // Shrinking copies only what the new block holds.
    const size_t before_shrink = xPortGetFreeHeapSize();
    auto* shrunk = static_cast<uint8_t*>(memmgr_realloc(grown, 4));
    EXPECT_EQ(memcmp(shrunk, "\x01\x02\x03\x04", 4), 0);

    // Size 0 frees and returns null: both blocks are back. A null pointer is a plain allocation.
    EXPECT_EQ(memmgr_realloc(shrunk, 0), nullptr);
    EXPECT_EQ(xPortGetFreeHeapSize(), before_shrink + 112);
    EXPECT_EQ(memmgr_realloc(nullptr, 10), p);  // first fit: the old 24-byte block
    EXPECT_EQ(xPortGetFreeHeapSize(), before_shrink + 112 - 24);
}

TEST_F(Heap, CallocStrdupAndPool) {
    auto* c = static_cast<uint32_t*>(memmgr_calloc(10, sizeof(uint32_t)));
    EXPECT_TRUE(all_zero(c, 40));
    EXPECT_TRUE(memmgr_owns(c));

    char* copy = memmgr_strdup("orvanta");
    EXPECT_STREQ(copy, "orvanta");
    EXPECT_TRUE(memmgr_owns(copy));

    // The host board has no separate pool: the memory comes from where malloc takes it.
    const auto result = test::run_in_system([] {
        sim::SystemScope system;
        kova_check(memmgr_owns(memmgr_alloc_from_pool(100)) == memmgr_owns(malloc(1)));
    });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
}

TEST(HeapThreadTrace, CountsTheThreadsLiveBlocks) {
    size_t untraced = 0, after_enable = 1, after_three = 0, after_free = 0, after_foreign_free = 0,
           after_disable = 0;
    const auto result = test::run_in_system([&] {
        const KovaThreadId self = kova_thread_get_current_id();
        untraced = memmgr_heap_get_thread_memory(self);
        memmgr_heap_enable_thread_trace(self);
        after_enable = memmgr_heap_get_thread_memory(self);

        void* a = pvPortMalloc(10);   // 24-byte block
        void* b = pvPortMalloc(100);  // 112-byte block
        void* c = pvPortMalloc(40);   // 48-byte block
        after_three = memmgr_heap_get_thread_memory(self);
        vPortFree(a);
        after_free = memmgr_heap_get_thread_memory(self);

        // A block released by another thread no longer counts.
        KovaThread* other = kova_thread_alloc_ex(
            "Other", 1024,
            [](void* block) -> int32_t {
                vPortFree(block);
                return 0;
            },
            c);
        kova_thread_start(other);
        kova_thread_join(other);
        kova_thread_free(other);
        after_foreign_free = memmgr_heap_get_thread_memory(self);

        memmgr_heap_disable_thread_trace(self);
        after_disable = memmgr_heap_get_thread_memory(self);
        vPortFree(b);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_EQ(untraced, SIZE_MAX);
    EXPECT_EQ(after_enable, 0u);
    EXPECT_EQ(after_three, 24u + 112u + 48u);  // the accounting's own tables are not counted
    EXPECT_EQ(after_free, 112u + 48u);
    EXPECT_EQ(after_foreign_free, 112u);
    EXPECT_EQ(after_disable, SIZE_MAX);
}

TEST(HeapFatal, MisuseCrashesWithItsMessage) {
    static uint64_t outside[4];
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* message;
    };
    const Case cases[] = {
        {"zero size", [] { pvPortMalloc(0); }, "malloc(0)"},
        {"larger than the region", [] { pvPortMalloc(kRegionSize); }, "out of memory"},
        {"bit 31 set", [] { pvPortMalloc(0x80000010u); }, "out of memory"},
        {"exhaustion",
         [] {
             for(;;) pvPortMalloc(100 * 1024);
         },
         "out of memory"},
        {"calloc product overflows", [] { memmgr_calloc(SIZE_MAX / 2, 4); }, "out of memory"},
        {"calloc of nothing", [] { memmgr_calloc(0, 4); }, "malloc(0)"},
        {"double free",
         [] {
             void* p = pvPortMalloc(32);
             pvPortMalloc(32);
             vPortFree(p);
             vPortFree(p);
         },
         "FreeRTOS Assert"},
        {"free outside the region", [] { vPortFree(&outside[2]); }, "kova_assert failed"},
        {"accounting enabled twice",
         [] {
             memmgr_heap_enable_thread_trace(kova_thread_get_current_id());
             memmgr_heap_enable_thread_trace(kova_thread_get_current_id());
         },
         "kova_check failed"},
        {"accounting disabled without enable",
         [] { memmgr_heap_disable_thread_trace(kova_thread_get_current_id()); }, "kova_check failed"},
        {"allocation in an interrupt",
         [] {
             sim::schedule_in(10, [] { pvPortMalloc(8); });
             kova_delay_ms(1);
         },
         "memmgt in ISR"},
        {"release in an interrupt",
         [] {
             void* block = pvPortMalloc(8);
             sim::schedule_in(10, [block] { vPortFree(block); });
             kova_delay_ms(1);
         },
         "memmgt in ISR"},
    };
    for(const Case& c : cases) {
        const auto result = test::run_in_system(c.misuse);
        EXPECT_TRUE(test::crashed_with(result, c.message)) << c.name << ": " << result.outcome.message;
    }
}

}  // namespace
