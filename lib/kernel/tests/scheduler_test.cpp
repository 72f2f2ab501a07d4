// Scheduling on the simulated processor: priorities, preemption, time, determinism, run outcomes.
#include <gtest/gtest.h>

#include <core/kova.h>
#include <kernel/sim.h>
#include <system_run.h>

#include "test_threads.h"

#include <string>
#include <vector>

namespace {

// Runs small multi-task scenarios through test::run_in_system and checks, once the run has
// returned, what the tasks left behind. Where order matters, a test points g_trace at its own
// local log, tasks append to it through trace, and the whole list is compared, so a wrong order
// and a wrong tick both fail. The other tests look at static variables, the run's outcome or its
// console text. g_trace must be set before the run starts, and the log must outlive it.
std::vector<std::string>* g_trace;

void trace(const std::string& text) {
    sim::HostScope host;
    g_trace->push_back(text + "@" + std::to_string(kova_get_tick()));
}

TEST(Scheduler, HigherPriorityTaskTakesOverAtOnce) {
    std::vector<std::string> log;
    g_trace = &log;
    auto result = test::run_in_system([] {
        trace("test start");
        // The new thread outranks the test task, so it runs inside spawn, up to its first delay:
        // "high runs" is logged before "after spawn".
        KovaThread* high = spawn("High", KovaThreadPriorityHigh, [](void*) -> int32_t {
            trace("high runs");
            kova_delay_tick(5);
            trace("high again");
            return 0;
        });
        trace("after spawn");
        // 7000 us covers seven ticks of 1000 us, so the delay of 5 ticks ends inside it and "high
        // again" lands at tick 5, before "busy done" at 7.
        kova_delay_us(7000);  // busy: the high task preempts at its wake-up tick
        trace("busy done");
        kova_thread_join(high);
        kova_thread_free(high);
    });
    // Stops here if the run ended in another way, since the log would then be cut short and its
    // comparison misleading.
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    std::vector<std::string> expected = {"test start@0", "high runs@0", "after spawn@0", "high again@5",
                                         "busy done@7"};
    EXPECT_EQ(log, expected);
}

TEST(Scheduler, LowerPriorityRunsOnlyWhenHigherBlocks) {
    std::vector<std::string> log;
    g_trace = &log;
    auto result = test::run_in_system([] {
        KovaThread* low = spawn("Low", KovaThreadPriorityLow, [](void*) -> int32_t {
            trace("low runs");
            return 0;
        });
        trace("spawned");
        // The first point at which the test task blocks. Low gets the processor while the tick is
        // still 0, and the test task returns at 1.
        kova_delay_tick(1);
        trace("back");
        kova_thread_join(low);
        kova_thread_free(low);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    std::vector<std::string> expected = {"spawned@0", "low runs@0", "back@1"};
    EXPECT_EQ(log, expected);
}

TEST(Scheduler, EqualPrioritiesTakeTurnsAtTickBoundaries) {
    std::vector<std::string> log;
    g_trace = &log;
    auto result = test::run_in_system([] {
        auto worker = [](void* name) -> int32_t {
            for(int i = 0; i < 2; i++) {
                trace(static_cast<const char*>(name));
                // Busy waiting keeps the worker ready, so the turn changes by the tick and not by
                // blocking. One round fills one tick: A takes 0 to 1, B 1 to 2, then A and B
                // again.
                kova_delay_us(1000);
            }
            return 0;
        };
        KovaThread* a = spawn("A", KovaThreadPriorityLow, worker, (void*)"A");
        KovaThread* b = spawn("B", KovaThreadPriorityLow, worker, (void*)"B");
        // Both workers rank below the test task, so neither starts before this join blocks; by
        // then A and B are both ready.
        kova_thread_join(a);
        kova_thread_join(b);
        kova_thread_free(a);
        kova_thread_free(b);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    std::vector<std::string> expected = {"A@0", "B@1", "A@2", "B@3"};
    EXPECT_EQ(log, expected);
}

TEST(Scheduler, DeviceEventRunsInInterruptContextAndWakesTask) {
    static KovaSemaphore* semaphore;
    static bool in_irq;
    auto result = test::run_in_system([] {
        // Starts with no token, so the acquire below has to block until the event releases one.
        semaphore = kova_semaphore_alloc(1, 0);
        sim::schedule_in(2500, [] {
            sim::SystemScope system;
            in_irq = kova_kernel_is_irq_or_masked();
            kova_semaphore_release(semaphore);
        });
        EXPECT_EQ(kova_semaphore_acquire(semaphore, KovaWaitForever), KovaStatusOk);
        // The release wakes the task at 2500 us itself, not at the next tick boundary; 2500 us is
        // still within tick 2.
        EXPECT_EQ(sim::now_us(), 2500u);
        EXPECT_EQ(kova_get_tick(), 2u);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_TRUE(in_irq);
}

TEST(Scheduler, CriticalSectionHoldsEventsBack) {
    static std::vector<uint64_t> fired;
    // A static vector keeps its contents if the test is repeated in one process.
    fired.clear();
    auto result = test::run_in_system([] {
        // Due at 100 us, well inside the 500 us critical section, so it has to be held back.
        sim::schedule_in(100, [] { fired.push_back(sim::now_us()); });
        KOVA_CRITICAL_ENTER();
        kova_delay_us(500);
        EXPECT_TRUE(fired.empty());
        KOVA_CRITICAL_EXIT();
        // The held event is delivered on leaving the section, before the next statement runs.
        EXPECT_EQ(fired.size(), 1u);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    ASSERT_EQ(fired.size(), 1u);
    // The callback reads the clock when it runs, so it sees the end of the section, 500, and not
    // its due time of 100.
    EXPECT_EQ(fired[0], 500u);
}

TEST(Scheduler, RunOutcomes) {
    test::RunConfig config;
    // 50'000 us is 50 ticks, far short of the 1000 ticks the body sleeps, so the limit ends the
    // run first.
    config.max_time_us = 50'000;
    auto limit = test::run_in_system([] { kova_delay_tick(1000); }, config);
    EXPECT_EQ(limit.outcome.kind, sim::OutcomeKind::TimeLimit);
    EXPECT_EQ(limit.outcome.time_us, 50'000u);

    // No task is ready and nothing is scheduled to wake one, which ends the run as Idle without
    // reaching a time limit.
    auto idle = test::run_in_system([] { kova_delay_tick(KovaWaitForever); });
    EXPECT_EQ(idle.outcome.kind, sim::OutcomeKind::Idle);

    // A failed check ends the simulated run and comes back as a result, so the test process goes
    // on and can inspect it.
    auto crash = test::run_in_system([] { kova_check(1 == 2); });
    EXPECT_TRUE(test::crashed_with(crash, "kova_check failed")) << crash.outcome.message;
    EXPECT_NE(crash.console.find("[CRASH][Test] kova_check failed"), std::string::npos) << crash.console;
}

TEST(Scheduler, RunsAreDeterministic) {
    auto once = [] {
        return test::run_in_system([] {
            auto chatter = [](void* arg) -> int32_t {
                uintptr_t n = reinterpret_cast<uintptr_t>(arg);
                for(int i = 0; i < 20; i++) {
                    kova_log_print_format(KovaLogLevelInfo, "T", "%u step %d", (unsigned)n, i);
                    // Thread 1 waits 1, 2, 3 ticks in rotation and thread 4 waits 4, 5, 6, so
                    // wake-ups often coincide and the scheduler must break ties the same way in
                    // both runs.
                    kova_delay_tick((uint32_t)(n + i % 3));
                }
                return 0;
            };
            KovaThread* threads[4];
            // Priorities come out as 14, 15, 16, 14, so the first and last threads compete as
            // equals. Passing n + 1 keeps the delays at one tick or more.
            for(uintptr_t n = 0; n < 4; n++)
                threads[n] = spawn("Chatter", static_cast<KovaThreadPriority>(14 + n % 3), chatter, (void*)(n + 1));
            for(auto* t : threads) {
                kova_thread_join(t);
                kova_thread_free(t);
            }
        });
    };
    auto first = once();
    auto second = once();
    ASSERT_EQ(first.outcome.kind, sim::OutcomeKind::Finished);
    // Two empty consoles would compare equal and prove nothing.
    EXPECT_FALSE(first.console.empty());
    EXPECT_EQ(first.console, second.console);
}

}  // namespace
