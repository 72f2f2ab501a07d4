// Who runs when a blocked thread is made ready: a higher-priority one takes over from its waker at
// once, a lower-priority one waits until the waker blocks; a mutex owner runs at its waiter's
// priority until it gives the mutex back. Pure ordering, built for the target too.
#include <gtest/gtest.h>

#include <core/kova.h>
#include <kernel/kernel.h>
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

KovaThreadId g_waiter;
void* g_object;

// A way to block a thread and to make it ready again; `make` runs in the waking thread.
struct Wake {
    const char* name;
    void* (*make)();
    void (*wait)(void* object);
    void (*wake)(void* object);
};

const Wake kWakes[] = {
    {"thread flags", [] { return static_cast<void*>(nullptr); },
     [](void*) { kova_thread_flags_wait(0x1, KovaFlagWaitAny, KovaWaitForever); },
     [](void*) { kova_thread_flags_set(g_waiter, 0x1); }},
    {"semaphore", [] { return static_cast<void*>(kova_semaphore_alloc(1, 0)); },
     [](void* o) { kova_semaphore_acquire(static_cast<KovaSemaphore*>(o), KovaWaitForever); },
     [](void* o) { kova_semaphore_release(static_cast<KovaSemaphore*>(o)); }},
    {"queue", [] { return static_cast<void*>(kova_message_queue_alloc(1, sizeof(uint32_t))); },
     [](void* o) {
         uint32_t v;
         kova_message_queue_get(static_cast<KovaMessageQueue*>(o), &v, KovaWaitForever);
     },
     [](void* o) {
         uint32_t v = 7;
         kova_message_queue_put(static_cast<KovaMessageQueue*>(o), &v, 0);
     }},
    {"event flag", [] { return static_cast<void*>(kova_event_flag_alloc()); },
     [](void* o) {
         kova_event_flag_wait(static_cast<KovaEventFlag*>(o), 0x1, KovaFlagWaitAny, KovaWaitForever);
     },
     [](void* o) { kova_event_flag_set(static_cast<KovaEventFlag*>(o), 0x1); }},
    {"mutex",
     [] {
         KovaMutex* mutex = kova_mutex_alloc(KovaMutexTypeNormal);
         kova_mutex_acquire(mutex, KovaWaitForever);  // the waker holds it
         return static_cast<void*>(mutex);
     },
     [](void* o) {
         kova_mutex_acquire(static_cast<KovaMutex*>(o), KovaWaitForever);
         kova_mutex_release(static_cast<KovaMutex*>(o));
     },
     [](void* o) { kova_mutex_release(static_cast<KovaMutex*>(o)); }},
};

struct Case {
    const char* name;
    KovaThreadPriority waiter;
    std::vector<std::string> expected;
};

TEST(Priority, HigherWaiterTakesOverAtOnceLowerWaitsForTheWakerToBlock) {
    const Case cases[] = {{"higher", KovaThreadPriorityHigh, {"waking", "woke", "woken"}},
                          {"lower", KovaThreadPriorityLow, {"waking", "woken", "woke"}}};
    for (const Wake& wake : kWakes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(wake.name) + ", " + c.name);
            static const Wake* current;
            static KovaThreadPriority priority;
            current = &wake;
            priority = c.waiter;
            std::vector<std::string> log;
            g_log = &log;
            test::expect_finished(test::run_system([] {
                g_object = current->make();
                KovaThread* waiter = spawn("Waiter", priority, [](void*) -> int32_t {
                    g_waiter = kova_thread_get_current_id();
                    current->wait(g_object);
                    record("woke");
                    return 0;
                });
                kova_delay_tick(1);  // the waiter blocks
                record("waking");
                current->wake(g_object);
                record("woken");
                join_and_free({waiter});
            }));
            EXPECT_EQ(log, c.expected);
        }
    }
}

KovaMutex* g_mutex;
KovaSemaphore* g_go;
KernTask g_owner;

// The owner (Low) holds the mutex and waits for the test (Normal) to let it go on; a High thread
// waits for the mutex meanwhile. Lent High, the owner takes over from the test when let go; its
// last release hands the processor to the High waiter at once, then, Low again, to the test.
TEST(Priority, MutexOwnerRunsAtItsWaitersPriorityUntilItGivesTheMutexBack) {
    for (KovaMutexType type : {KovaMutexTypeNormal, KovaMutexTypeRecursive}) {
        SCOPED_TRACE(type == KovaMutexTypeNormal ? "normal" : "recursive");
        static KovaMutexType mutex_type;
        mutex_type = type;
        std::vector<std::string> log;
        g_log = &log;
        test::expect_finished(test::run_system([] {
            g_mutex = kova_mutex_alloc(mutex_type);
            g_go = kova_semaphore_alloc(1, 0);
            KovaThread* owner = spawn("Owner", KovaThreadPriorityLow, [](void*) -> int32_t {
                g_owner = static_cast<KernTask>(kova_thread_get_current_id());
                const int depth = mutex_type == KovaMutexTypeRecursive ? 2 : 1;
                for (int i = 0; i < depth; i++) kova_mutex_acquire(g_mutex, KovaWaitForever);
                kova_semaphore_acquire(g_go, KovaWaitForever);
                record("owner let go at " + std::to_string(kern_task_priority(g_owner)));
                for (int i = 0; i < depth; i++) {
                    kova_mutex_release(g_mutex);
                    record("owner gave back at " + std::to_string(kern_task_priority(g_owner)));
                }
                return 0;
            });
            kova_delay_tick(1);  // the owner takes the mutex and waits
            record("owner at " + std::to_string(kern_task_priority(g_owner)));
            KovaThread* waiter = spawn("Waiter", KovaThreadPriorityHigh, [](void*) -> int32_t {
                kova_mutex_acquire(g_mutex, KovaWaitForever);
                record("waiter has the mutex");
                kova_mutex_release(g_mutex);
                return 0;
            });
            record("owner lent " + std::to_string(kern_task_priority(g_owner)));
            kova_semaphore_release(g_go);
            record("test again");
            join_and_free({owner, waiter});
            kova_mutex_free(g_mutex);
        }));
        std::vector<std::string> expected = {"owner at 15", "owner lent 17", "owner let go at 17"};
        if (type == KovaMutexTypeRecursive) expected.push_back("owner gave back at 17");
        expected.insert(expected.end(), {"waiter has the mutex", "test again", "owner gave back at 15"});
        EXPECT_EQ(log, expected);
    }
}

}  // namespace
