// Tasks blocked on a kernel object: who is woken first, and what a waiter leaving early leaves.
#include <gtest/gtest.h>

#include <core/kova.h>
#include <kernel/sim.h>
#include <system_run.h>

#include "test_threads.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string>* g_log;

void record(const std::string& text) {
    sim::HostScope host;
    g_log->push_back(text);
}

// An object tasks block on, one of them let through per release.
struct Kind {
    const char* name;
    void* (*make)();
    bool (*wait)(void* object, uint32_t ticks);
    void (*release)(void* object);
};

const Kind kKinds[] = {
    {"semaphore", [] { return static_cast<void*>(kova_semaphore_alloc(5, 0)); },
     [](void* o, uint32_t ticks) {
         return kova_semaphore_acquire(static_cast<KovaSemaphore*>(o), ticks) == KovaStatusOk;
     },
     [](void* o) { kova_semaphore_release(static_cast<KovaSemaphore*>(o)); }},
    {"queue receivers", [] { return static_cast<void*>(kova_message_queue_alloc(5, sizeof(uint32_t))); },
     [](void* o, uint32_t ticks) {
         uint32_t v;
         return kova_message_queue_get(static_cast<KovaMessageQueue*>(o), &v, ticks) == KovaStatusOk;
     },
     [](void* o) {
         uint32_t v = 1;
         kova_message_queue_put(static_cast<KovaMessageQueue*>(o), &v, 0);
     }},
    {"queue senders",
     [] {
         KovaMessageQueue* q = kova_message_queue_alloc(1, sizeof(uint32_t));
         uint32_t v = 0;
         kova_message_queue_put(q, &v, 0);  // full: senders wait
         return static_cast<void*>(q);
     },
     [](void* o, uint32_t ticks) {
         uint32_t v = 2;
         return kova_message_queue_put(static_cast<KovaMessageQueue*>(o), &v, ticks) == KovaStatusOk;
     },
     [](void* o) {
         uint32_t v;
         kova_message_queue_get(static_cast<KovaMessageQueue*>(o), &v, 0);
     }},
};

struct Waiter {
    const char* name;
    KovaThreadPriority priority;
    uint32_t ticks;  // of its wait
};

// In order of arrival; N1 gives up while it waits between the others.
const Waiter kWaiters[] = {{"L1", KovaThreadPriorityLow, KovaWaitForever},
                           {"H1", KovaThreadPriorityHigh, KovaWaitForever},
                           {"N1", KovaThreadPriorityNormal, 2},
                           {"H2", KovaThreadPriorityHigh, KovaWaitForever},
                           {"L2", KovaThreadPriorityLow, KovaWaitForever}};

const Kind* g_kind;
void* g_object;

// Lets `count` waiters through, a tick apart, then joins them.
void release_and_join(size_t count, const std::vector<KovaThread*>& threads) {
    for (size_t i = 0; i < count; i++) {
        g_kind->release(g_object);
        kova_delay_tick(1);
    }
    join_and_free(threads);
}

// Runs `body` with `kind`'s object in a test thread above every waiter (waiters run only when it
// waits); returns what was recorded.
std::vector<std::string> run_with(const Kind& kind, void (*body)()) {
    std::vector<std::string> log;
    g_log = &log;
    g_kind = &kind;
    test::RunConfig config;
    config.priority = KovaThreadPriorityHighest;
    test::expect_finished(test::run_system(
        [body] {
            g_object = g_kind->make();
            body();
        },
        config));
    return log;
}

TEST(WaitOrder, HighestPriorityFirstThenFirstComeAndAWaiterGivingUpLeavesTheRestInOrder) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const auto log = run_with(kind, [] {
            std::vector<KovaThread*> threads;
            for (const Waiter& w : kWaiters) {
                threads.push_back(spawn(
                    w.name, w.priority,
                    [](void* context) -> int32_t {
                        const Waiter* self = static_cast<const Waiter*>(context);
                        record(std::string(self->name) +
                               (g_kind->wait(g_object, self->ticks) ? "" : " gave up"));
                        return 0;
                    },
                    const_cast<Waiter*>(&w)));
                kova_delay_tick(1);  // it blocks before the next one comes
            }
            kova_delay_tick(2);
            release_and_join(std::size(kWaiters) - 1, threads);
        });
        EXPECT_EQ(log, (std::vector<std::string>{"N1 gave up", "H1", "H2", "L1", "L2"}));
    }
}

struct LateWaiter {
    const char* name;
    uint32_t ticks_before;  // it sleeps before it waits
};

// Equal priorities are served in the order they came to wait, whatever order their threads were
// made in (the first one made comes last here).
TEST(WaitOrder, EqualPrioritiesInOrderOfArrivalNotOfCreation) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const auto log = run_with(kind, [] {
            static const LateWaiter waiters[] = {{"made first", 2}, {"made second", 0}};
            std::vector<KovaThread*> threads;
            for (const LateWaiter& w : waiters)
                threads.push_back(spawn(
                    w.name, KovaThreadPriorityLow,
                    [](void* context) -> int32_t {
                        const LateWaiter* self = static_cast<const LateWaiter*>(context);
                        if (self->ticks_before) kova_delay_tick(self->ticks_before);
                        record(std::string(self->name) +
                               (g_kind->wait(g_object, KovaWaitForever) ? "" : " failed"));
                        return 0;
                    },
                    const_cast<LateWaiter*>(&w)));
            kova_delay_tick(4);  // both wait now
            release_and_join(std::size(waiters), threads);
        });
        EXPECT_EQ(log, (std::vector<std::string>{"made second", "made first"}));
    }
}

KovaEventFlag* g_flag;

struct FlagWaiter {
    const char* name;
    uint32_t flags;
    uint32_t options;
};

// One setting of the bits wakes every waiter they satisfy at once, each seeing the bits as set;
// the bits cleared on their exit go only after all of them were served.
TEST(WaitOrder, EventFlagWakesEverySatisfiedWaiterAndClearsAfterwards) {
    std::vector<std::string> log;
    g_log = &log;
    test::RunConfig config;
    config.priority = KovaThreadPriorityHighest;
    test::expect_finished(test::run_system(
        [] {
            static const FlagWaiter waiters[] = {{"any 1", 0x1, KovaFlagWaitAny},
                                                 {"any 2 kept", 0x2, KovaFlagWaitAny | KovaFlagNoClear},
                                                 {"all 3", 0x3, KovaFlagWaitAll},
                                                 {"any 4", 0x4, KovaFlagWaitAny}};
            g_flag = kova_event_flag_alloc();
            std::vector<KovaThread*> threads;
            for (const FlagWaiter& w : waiters) {
                KovaThread* t = kova_thread_alloc_ex(
                    w.name, 2048,
                    [](void* context) -> int32_t {
                        const FlagWaiter* self = static_cast<const FlagWaiter*>(context);
                        uint32_t bits =
                            kova_event_flag_wait(g_flag, self->flags, self->options, KovaWaitForever);
                        record(std::string(self->name) + ": " + std::to_string(bits));
                        return 0;
                    },
                    const_cast<FlagWaiter*>(&w));
                kova_thread_set_priority(t, KovaThreadPriorityNormal);
                kova_thread_start(t);
                kova_delay_tick(1);
                threads.push_back(t);
            }
            kova_event_flag_set(g_flag, 0x1);  // "any 1" only; it clears 0x1
            kova_delay_tick(1);
            record("after 1: " + std::to_string(kova_event_flag_get(g_flag)));
            kova_event_flag_set(g_flag, 0x3);  // "any 2 kept" and "all 3", which clears both bits
            kova_delay_tick(1);
            record("after 3: " + std::to_string(kova_event_flag_get(g_flag)));
            kova_event_flag_set(g_flag, 0x4);
            for (KovaThread* t : threads) {
                kova_thread_join(t);
                kova_thread_free(t);
            }
            kova_event_flag_free(g_flag);
        },
        config));
    EXPECT_EQ(log, (std::vector<std::string>{"any 1: 1", "after 1: 0", "any 2 kept: 3", "all 3: 3",
                                             "after 3: 0", "any 4: 4"}));
}

}  // namespace
