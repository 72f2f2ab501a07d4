// A task that polls the kernel without ever blocking spends processor time: the tick comes, equal
// priorities take turns and timed waits of other tasks end, as on the device. Built for the target
// too (KERNEL_TESTS_ON_TARGET); the cases that need virtual time are in spin_time_test.cpp.
#include <gtest/gtest.h>

#include <core/critical.h>
#include <core/kova.h>
#include <kernel/sim.h>
#include <system_run.h>

#include "test_threads.h"

#include <cstdint>

namespace {

// Ticks are counted from a start aligned to a tick. In virtual time the tick lands between two
// kernel calls of the spinner, so the counts are exact. On the device the tick lands anywhere: one
// landing while the spinner holds the mutex finds the peer blocked on it, and the peer's turn
// moves to a later tick; there a turn must not come early, and the spin must end.
uint32_t g_start_tick;

void align_to_tick() {
    kova_delay_tick(1);
    g_start_tick = kova_get_tick();
}

uint32_t ticks_since_start(uint32_t tick) {
    return tick - g_start_tick;
}

void expect_ticks(uint32_t ticks, uint32_t expected) {
#ifdef KERNEL_TESTS_ON_TARGET
    EXPECT_GE(ticks, expected);
#else
    EXPECT_EQ(ticks, expected);
#endif
}

// Far more polls than a tick's worth: a spin that never sees time pass gives up here.
constexpr uint32_t kPollLimit = 2'000'000;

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
            align_to_tick();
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
        expect_ticks(ticks_since_start(g_peer_tick), 1);
        expect_ticks(ticks_since_start(seen_tick), 1);
        EXPECT_GE(seen_tick, g_peer_tick);
    }
}

TEST(Spin, TickPollLetsTimeReachAHigherPriorityTimedWait) {
    static volatile bool done;
    static uint32_t woke_tick, seen_tick, polls;
    done = false;
    auto result = test::run_in_system([] {
        align_to_tick();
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
    expect_ticks(ticks_since_start(woke_tick), 5);
    expect_ticks(ticks_since_start(seen_tick), 5);
    EXPECT_GE(seen_tick, woke_tick);
}

}  // namespace
