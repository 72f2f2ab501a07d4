// Spins that need the simulator's virtual time: a spin with nothing to wait for ends at the run's
// time limit, and work between blocks costs no time at all (on the device a tick may land anywhere).
#include <gtest/gtest.h>

#include <core/kova.h>
#include <kernel/sim.h>
#include <system_run.h>

#include "test_threads.h"

#include <cstdint>

namespace {

constexpr uint32_t kPollLimit = 2'000'000;

TEST(Spin, SpinWithNothingToWaitForEndsAtTheTimeLimit) {
    test::RunConfig config;
    config.max_time_us = 20'000;
    auto result = test::run_in_system(
        [] {
            for (uint32_t i = 0; i < kPollLimit; i++) kova_get_tick();
        },
        config);
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::TimeLimit);
    EXPECT_EQ(result.outcome.time_us, 20'000u);
}

TEST(Spin, OrdinaryWorkBetweenBlocksCostsNoTime) {
    // A burst of kernel calls far below a spin: no time passes and the equal-priority peer waits.
    static bool peer_ran_early;
    static uint64_t after_us;
    peer_ran_early = true;
    auto result = test::run_in_system([] {
        KovaMutex* mutex = kova_mutex_alloc(KovaMutexTypeNormal);
        static volatile bool working;
        working = true;
        KovaThread* peer = spawn("Peer", KovaThreadPriorityNormal, [](void*) -> int32_t {
            peer_ran_early = working;
            return 0;
        });
        for (int i = 0; i < 1000; i++) {
            kova_mutex_acquire(mutex, KovaWaitForever);
            kova_mutex_release(mutex);
        }
        after_us = sim::now_us();
        working = false;
        kova_thread_join(peer);
        kova_thread_free(peer);
        kova_mutex_free(mutex);
    });
    test::expect_finished(result);
    EXPECT_EQ(after_us, 0u);
    EXPECT_FALSE(peer_ran_early);
}

}  // namespace
