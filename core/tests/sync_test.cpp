// Synchronisation primitives: time-outs, counts, interrupt rules, priority inheritance, timers.
#include <gtest/gtest.h>

#include <core/kova.h>
#include <kernel/sim.h>
#include <system_run.h>

#include <vector>

namespace {

using test::expect_finished;

TEST(Sync, MessageQueueTimeoutsAndOrder) {
    expect_finished(test::run_in_system([] {
        KovaMessageQueue* q = kova_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t v = 0;
        // With a zero time-out an empty queue answers ErrorResource at once; a non-zero one waits
        // its full length and answers ErrorTimeout.
        EXPECT_EQ(kova_message_queue_get(q, &v, 0), KovaStatusErrorResource);
        uint32_t start = kova_get_tick();
        EXPECT_EQ(kova_message_queue_get(q, &v, 10), KovaStatusErrorTimeout);
        EXPECT_EQ(kova_get_tick() - start, 10u);
        // The queue has room here, so the refusal comes from the null message alone.
        EXPECT_EQ(kova_message_queue_put(q, nullptr, 0), KovaStatusErrorParameter);
        for(uint32_t i = 1; i <= 2; i++) EXPECT_EQ(kova_message_queue_put(q, &i, 0), KovaStatusOk);
        uint32_t three = 3;
        // Both slots are taken, so the third message is refused and the count stays at 2.
        EXPECT_EQ(kova_message_queue_put(q, &three, 0), KovaStatusErrorResource);
        EXPECT_EQ(kova_message_queue_get_count(q), 2u);
        EXPECT_EQ(kova_message_queue_get_space(q), 0u);
        EXPECT_EQ(kova_message_queue_get(q, &v, 0), KovaStatusOk);
        EXPECT_EQ(v, 1u);
        EXPECT_EQ(kova_message_queue_get(q, &v, 0), KovaStatusOk);
        EXPECT_EQ(v, 2u);

        // From an interrupt only non-blocking calls are allowed.
        static KovaMessageQueue* queue;
        // The handler has no captures, so it reports through statics.
        static KovaStatus blocking, nonblocking;
        queue = q;
        sim::schedule_in(10, [] {
            sim::SystemScope system;
            uint32_t x = 7;
            blocking = kova_message_queue_put(queue, &x, 5);
            nonblocking = kova_message_queue_put(queue, &x, 0);
        });
        // Both earlier messages were taken, so this sleeps until the handler's second put delivers
        // 7. The first put, with a time-out of 5, was refused.
        EXPECT_EQ(kova_message_queue_get(q, &v, KovaWaitForever), KovaStatusOk);
        EXPECT_EQ(v, 7u);
        EXPECT_EQ(blocking, KovaStatusErrorParameter);
        EXPECT_EQ(nonblocking, KovaStatusOk);
    }));
}

TEST(Sync, Semaphores) {
    expect_finished(test::run_in_system([] {
        // The arguments are the maximum and the initial count, so this one starts out available.
        KovaSemaphore* binary = kova_semaphore_alloc(1, 1);
        EXPECT_EQ(kova_semaphore_acquire(binary, 0), KovaStatusOk);
        EXPECT_EQ(kova_semaphore_acquire(binary, 0), KovaStatusErrorResource);
        EXPECT_EQ(kova_semaphore_release(binary), KovaStatusOk);
        // The count is already at its maximum of 1, and a further release is refused rather than
        // counted.
        EXPECT_EQ(kova_semaphore_release(binary), KovaStatusErrorResource);
        KovaSemaphore* counting = kova_semaphore_alloc(3, 1);
        EXPECT_EQ(kova_semaphore_get_count(counting), 1u);
        // Space is the maximum minus the count: 3 - 1 = 2.
        EXPECT_EQ(kova_semaphore_get_space(counting), 2u);
    }));
    // An initial count above the maximum and a maximum of zero are both fatal.
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] { kova_semaphore_alloc(2, 3); }), "kova_check failed"));
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] { kova_semaphore_alloc(0, 0); }), "kova_check failed"));
}

TEST(Sync, MutexOwnershipRecursionAndInheritance) {
    static std::vector<int> order;
    // The vector is static and would otherwise keep entries from an earlier repetition in the same
    // process.
    order.clear();
    expect_finished(test::run_in_system([] {
        KovaMutex* recursive = kova_mutex_alloc(KovaMutexTypeRecursive);
        EXPECT_EQ(kova_mutex_acquire(recursive, 0), KovaStatusOk);
        EXPECT_EQ(kova_mutex_acquire(recursive, 0), KovaStatusOk);
        EXPECT_EQ(kova_mutex_get_owner(recursive), kova_thread_get_current_id());
        EXPECT_EQ(kova_mutex_release(recursive), KovaStatusOk);
        EXPECT_EQ(kova_mutex_release(recursive), KovaStatusOk);
        // Two acquires were balanced by two releases, so the thread no longer owns the mutex and a
        // third release fails.
        EXPECT_EQ(kova_mutex_release(recursive), KovaStatusErrorResource);
        EXPECT_EQ(kova_mutex_get_owner(recursive), nullptr);

        KovaMutex* normal = kova_mutex_alloc(KovaMutexTypeNormal);
        EXPECT_EQ(kova_mutex_acquire(normal, 0), KovaStatusOk);
        // A normal mutex does not nest: even its owner is refused.
        EXPECT_EQ(kova_mutex_acquire(normal, 0), KovaStatusErrorResource);
        EXPECT_EQ(kova_mutex_release(normal), KovaStatusOk);

        // A low task holding the mutex inherits the high waiter's priority and so runs before a
        // medium task that is ready at the same time.
        static KovaMutex* m;
        m = normal;
        auto low = [](void*) -> int32_t {
            kova_mutex_acquire(m, KovaWaitForever);
            // Outlasts the main thread's one-tick delay of 1000 us, so the mutex is still held
            // when High asks for it.
            kova_delay_us(2000);
            { sim::HostScope h; order.push_back(1); }
            kova_mutex_release(m);
            return 0;
        };
        auto medium = [](void*) -> int32_t {
            { sim::HostScope h; order.push_back(2); }
            return 0;
        };
        auto high = [](void*) -> int32_t {
            kova_mutex_acquire(m, KovaWaitForever);
            { sim::HostScope h; order.push_back(3); }
            kova_mutex_release(m);
            return 0;
        };
        // Keeps the main thread above the others, so High and Medium are both ready before either
        // runs; they get the processor when it blocks in join.
        kova_thread_set_current_priority(KovaThreadPriorityHighest);
        KovaThread* tl = kova_thread_alloc_ex("Low", 2048, low, nullptr);
        kova_thread_set_priority(tl, KovaThreadPriorityLowest);
        kova_thread_start(tl);
        kova_delay_tick(1);  // low takes the mutex and busy-waits
        KovaThread* th = kova_thread_alloc_ex("High", 2048, high, nullptr);
        kova_thread_set_priority(th, KovaThreadPriorityHigh);
        KovaThread* tm = kova_thread_alloc_ex("Medium", 2048, medium, nullptr);
        kova_thread_set_priority(tm, KovaThreadPriorityNormal);
        kova_thread_start(th);
        kova_thread_start(tm);
        kova_thread_join(tl);
        kova_thread_join(th);
        kova_thread_join(tm);
    }));
    // High blocks on the mutex, Low runs on at High's priority and logs 1, High then gets the
    // mutex and logs 3, and Medium comes last. Without inheritance Medium would overtake Low and 2
    // would come first.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] { kova_mutex_alloc((KovaMutexType)5); }), "Fatal Error"));
}

TEST(Sync, EventFlags) {
    expect_finished(test::run_in_system([] {
        KovaEventFlag* flag = kova_event_flag_alloc();
        EXPECT_EQ(kova_event_flag_set(flag, 0x1), 0x1u);
        EXPECT_EQ(kova_event_flag_wait(flag, 0x3, KovaFlagWaitAll, 0), (uint32_t)KovaFlagErrorResource);
        // The failed wait consumed nothing: bit 0 is still set although bit 1 was missing.
        EXPECT_EQ(kova_event_flag_get(flag), 0x1u);
        EXPECT_EQ(kova_event_flag_wait(flag, 0x3, KovaFlagWaitAll, 5), (uint32_t)KovaFlagErrorTimeout);
        EXPECT_EQ(kova_event_flag_set(flag, 0xFFFFFF), 0xFFFFFFu);
        // The wait returns the flags as they were before clearing, then clears just the bits
        // waited for: 0xFFFFFF without 0x3 leaves 0xFFFFFC.
        EXPECT_EQ(kova_event_flag_wait(flag, 0x3, KovaFlagWaitAll, 0), 0xFFFFFFu);
        EXPECT_EQ(kova_event_flag_get(flag), 0xFFFFFCu);
        // Clear also returns the value from before the call, while set returns the one after it.
        EXPECT_EQ(kova_event_flag_clear(flag, 0xFFFFFF), 0xFFFFFCu);

        // Set from an interrupt goes through the timer task; the waiter sees it afterwards.
        static KovaEventFlag* f;
        static uint32_t isr_result;
        f = flag;
        sim::schedule_in(10, [] {
            sim::SystemScope system;
            isr_result = kova_event_flag_set(f, 0x10);
        });
        EXPECT_EQ(kova_event_flag_wait(f, 0x10, KovaFlagWaitAny, KovaWaitForever), 0x10u);
        EXPECT_EQ(isr_result, 0x10u);
    }));
    // Bit 24 lies just above the 24 bits that 0xFFFFFF covers, and setting it is fatal.
    EXPECT_TRUE(test::crashed_with(
        test::run_in_system([] { kova_event_flag_set(kova_event_flag_alloc(), 0x1000000); }), "kova_check failed"));
}

TEST(Sync, StreamBuffer) {
    expect_finished(test::run_in_system([] {
        // Capacity 16 bytes, trigger level 4. The full 16 can be used, as the next two sends show.
        KovaStreamBuffer* sb = kova_stream_buffer_alloc(16, 4);
        uint8_t data[20] = {};
        EXPECT_EQ(kova_stream_buffer_send(sb, data, 16, 0), 16u);
        EXPECT_EQ(kova_stream_buffer_send(sb, data, 1, 0), 0u);
        // Asking for 20 returns the 16 that are there; a receive does not wait to fill the
        // caller's buffer.
        EXPECT_EQ(kova_stream_buffer_receive(sb, data, 20, 0), 16u);
        EXPECT_EQ(kova_stream_buffer_bytes_available(sb), 0u);

        // A blocked receiver wakes only once the trigger level is reached.
        static KovaStreamBuffer* b;
        b = sb;
        for(int i = 1; i <= 4; i++)
            sim::schedule_in(1000 * i, [] {
                sim::SystemScope system;
                uint8_t byte = 0x55;
                kova_stream_buffer_send(b, &byte, 1, 0);
            });
        // Bytes arrive at 1000, 2000, 3000 and 4000 us. The first three leave the receiver asleep,
        // and the fourth reaches the trigger level, so it returns 4 bytes.
        EXPECT_EQ(kova_stream_buffer_receive(sb, data, 20, KovaWaitForever), 4u);
        // The modulo drops any whole seconds already on the clock.
        EXPECT_EQ(sim::now_us() % 1000000, 4000u);
    }));
}

TEST(Sync, KernelTimers) {
    static std::vector<uint32_t> fired;
    fired.clear();
    expect_finished(test::run_in_system([] {
        KovaTimer* periodic = kova_timer_alloc([](void*) { sim::HostScope h; fired.push_back(kova_get_tick()); },
                                               KovaTimerTypePeriodic, nullptr);
        EXPECT_EQ(kova_timer_start(periodic, 10), KovaStatusOk);
        kova_delay_tick(35);
        EXPECT_EQ(kova_timer_start(periodic, 20), KovaStatusOk);  // restarts with the new period
        kova_delay_tick(45);
        EXPECT_EQ(kova_timer_stop(periodic), KovaStatusOk);
        // Covers ticks 80 to 130, where a timer still running would fire at 95 and 115.
        kova_delay_tick(50);
    }));
    // The period of 10 gives 10, 20 and 30. The restart at tick 35 drops the expiry due at 40 and
    // counts 20 from there: 55 and 75.
    EXPECT_EQ(fired, (std::vector<uint32_t>{10, 20, 30, 55, 75}));
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] {
        // The wait-forever value is not accepted as a period.
        kova_timer_start(kova_timer_alloc([](void*) {}, KovaTimerTypeOnce, nullptr), KovaWaitForever);
    }), "kova_check failed"));
}

}  // namespace
