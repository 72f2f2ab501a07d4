// The library's OS layer over the core runtime.
#include <core/check.h>
#include <core/thread.h>
#include <lvgl.h>
#include <system_run.h>

#include <string>
#include <vector>

namespace {

// Runs the OS layer inside a simulated system and checks sync signals, thread setup, mutex
// refusals and the calls that must crash. Each body runs through run_in_system, and its result is
// then checked for a normal finish or for the expected crash message. Objects shared with other
// threads are static, because thread callbacks are plain functions and cannot capture locals.
TEST(Osal, SignalsBeforeAWaitCollapseIntoOne) {
    std::vector<std::string> log;
    auto r = test::run_in_system([&] {
        static lv_thread_sync_t sync;
        static std::vector<std::string>* out;
        out = &log;
        EXPECT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
        lv_thread_sync_signal(&sync);
        lv_thread_sync_signal(&sync);
        uint32_t t0 = kova_get_tick();
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);  // returns at once
        EXPECT_EQ(kova_get_tick(), t0);
        // The second wait blocks until another thread signals 5 ms later.
        static lv_thread_t helper;
        lv_thread_init(
            &helper, "helper", LV_THREAD_PRIO_MID,
            [](void*) {
                kova_delay_ms(5);
                out->push_back("signal");
                lv_thread_sync_signal(&sync);
            },
            1024, nullptr);
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        out->push_back(kova_get_tick() - t0 >= 5 ? "woken after the delay" : "woken early");
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
    });
    test::expect_finished(r);
    EXPECT_EQ(log, (std::vector<std::string>{"signal", "woken after the delay"}));
}

TEST(Osal, ThreadsGetTheMappedPriorityNameAndStack) {
    const KovaThreadPriority expected[] = {KovaThreadPriorityLowest, KovaThreadPriorityLow, KovaThreadPriorityNormal,
                                           KovaThreadPriorityHigh, KovaThreadPriorityHighest};
    auto r = test::run_in_system([&] {
        static int ran;
        // Statics keep their value between runs, so the sum is reset by hand.
        ran = 0;
        for(int prio = LV_THREAD_PRIO_LOWEST; prio <= LV_THREAD_PRIO_HIGHEST; prio++) {
            // One slot per thread, since each thread reads its own struct and argument when it
            // first runs, possibly after the loop has moved on.
            static lv_thread_t threads[5];
            static int args[5];
            args[prio] = prio;
            // Each thread adds its priority plus one, so the lowest, with value 0, also counts.
            // The sum reaches 15 only if all five run once.
            lv_thread_init(&threads[prio], "swdraw", (lv_thread_prio_t)prio, [](void* p) { ran += *(int*)p + 1; },
                           4096, &args[prio]);
            EXPECT_EQ(threads[prio].kova_thread->priority, expected[prio]);
            EXPECT_STREQ(threads[prio].kova_thread->name, "swdraw");
            EXPECT_EQ(threads[prio].kova_thread->stack_size, 4096u);
            EXPECT_EQ(threads[prio].user_data, &args[prio]);
        }
        kova_delay_ms(1);  // let the lower ones run
        EXPECT_EQ(ran, 1 + 2 + 3 + 4 + 5);
    });
    test::expect_finished(r);
}

TEST(Osal, MutexIsNotRecursiveAndReportsRefusals) {
    auto r = test::run_in_system([] {
        static lv_mutex_t m;
        EXPECT_EQ(lv_mutex_init(&m), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_lock(&m), LV_RESULT_OK);
        // The ISR variant is used because it does not wait; a second lv_mutex_lock here would
        // block with nobody to release the mutex.
        EXPECT_EQ(lv_mutex_lock_isr(&m), LV_RESULT_INVALID);  // already held
        EXPECT_EQ(lv_mutex_unlock(&m), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&m), LV_RESULT_INVALID);  // not held
    });
    test::expect_finished(r);
}

// A crash ends the run it happens in, so each misuse gets its own. The two null cases stop at the
// assert, before the pointer is used.
TEST(Osal, FatalMisuse) {
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] {
                                       static lv_thread_t t;
                                       lv_thread_delete(&t);
                                   }),
                                   "KovaOsal: Cannot delete threads"));
    EXPECT_TRUE(test::crashed_with(test::run_in_system([] { lv_mutex_lock(nullptr); }), "kova_assert failed"));
    EXPECT_TRUE(
        test::crashed_with(test::run_in_system([] { lv_thread_sync_wait(nullptr); }), "kova_assert failed"));
}

}  // namespace
