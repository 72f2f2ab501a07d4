// A task that polls the kernel without ever blocking spends processor time: the tick comes, equal
// priorities take turns and timed waits of other tasks end, as on the device.
#include <gtest/gtest.h>

#include <core/critical.h>
#include <core/kova.h>
#include <kernel/sim.h>
#include <system_run.h>

#include <cstdint>

namespace {

// Far more polls than a tick's worth: a spin that never sees time pass gives up here.
constexpr uint32_t kPollLimit = 2'000'000;

KovaThread* spawn(const char* name, KovaThreadPriority priority, KovaThreadCallback body,
                  void* context = nullptr) {
    KovaThread* thread = kova_thread_alloc_ex(name, 2048, body, context);
    kova_thread_set_priority(thread, priority);
    kova_thread_start(thread);
    return thread;
}

struct Spin {
    const char* name;
    KovaThreadCallback peer;  // sets what the test task polls for
    bool (*poll)();           // one poll by the test task: true once it sees the peer's work
};

KovaThreadId g_spinner;
KovaMutex* g_mutex;
volatile bool g_flag;
uint32_t g_peer_tick;

const Spin kSpins[] = {
    {"thread flag polled without waiting",
     [](void*) -> int32_t {
         kova_thread_flags_set(g_spinner, 0x1);
         g_peer_tick = kova_get_tick();
         return 0;
     },
     [] { return !(kova_thread_flags_wait(0x1, KovaFlagWaitAny, 0) & KovaFlagError); }},
    {"flag read under a mutex",
     [](void*) -> int32_t {
         kova_mutex_acquire(g_mutex, KovaWaitForever);
         g_flag = true;
         g_peer_tick = kova_get_tick();
         kova_mutex_release(g_mutex);
         return 0;
     },
     [] {
         kova_mutex_acquire(g_mutex, KovaWaitForever);
         bool seen = g_flag;
         kova_mutex_release(g_mutex);
         return seen;
     }},
    // The graphics library's thread sync polls its pending signal this way.
    {"flag read in a critical section",
     [](void*) -> int32_t {
         KOVA_CRITICAL_ENTER();
         g_flag = true;
         g_peer_tick = kova_get_tick();
         KOVA_CRITICAL_EXIT();
         return 0;
     },
     [] {
         KOVA_CRITICAL_ENTER();
         bool seen = g_flag;
         KOVA_CRITICAL_EXIT();
         return seen;
     }},
};

TEST(Spin, EqualPriorityPeerGetsTheProcessorAtTheNextTick) {
    for (const Spin& spin : kSpins) {
        SCOPED_TRACE(spin.name);
        static const Spin* current;
        static uint32_t seen_tick, polls;
        current = &spin;
        g_flag = false;
        g_peer_tick = UINT32_MAX;
        seen_tick = UINT32_MAX;
        auto result = test::run_in_system([] {
            g_spinner = kova_thread_get_current_id();
            g_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
            // The peer is ready at once but, of equal priority, waits for the tick.
            KovaThread* peer = spawn("Peer", KovaThreadPriorityNormal, current->peer);
            for (polls = 0; polls < kPollLimit && !current->poll(); polls++) {
            }
            seen_tick = kova_get_tick();
            kova_thread_join(peer);
            kova_thread_free(peer);
            kova_mutex_free(g_mutex);
        });
        test::expect_finished(result);
        EXPECT_LT(polls, kPollLimit);
        EXPECT_EQ(g_peer_tick, 1u);
        EXPECT_EQ(seen_tick, 1u);
    }
}

TEST(Spin, TickPollLetsTimeReachAHigherPriorityTimedWait) {
    static volatile bool done;
    static uint32_t woke_tick, seen_tick, polls;
    done = false;
    auto result = test::run_in_system([] {
        KovaThread* high = spawn("High", KovaThreadPriorityHigh, [](void*) -> int32_t {
            kova_delay_tick(5);
            woke_tick = kova_get_tick();
            done = true;
            return 0;
        });
        for (polls = 0; polls < kPollLimit && !done; polls++) kova_get_tick();
        seen_tick = kova_get_tick();
        kova_thread_join(high);
        kova_thread_free(high);
    });
    test::expect_finished(result);
    EXPECT_LT(polls, kPollLimit);
    EXPECT_EQ(woke_tick, 5u);
    EXPECT_EQ(seen_tick, 5u);
}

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
