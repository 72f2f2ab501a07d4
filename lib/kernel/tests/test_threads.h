#pragma once
// Threads of the kernel's tests (both builds): started at a priority on a 2 KiB stack, then joined
// and freed.
#include <core/thread.h>

#include <initializer_list>
#include <vector>

inline KovaThread* spawn(const char* name, KovaThreadPriority priority, KovaThreadCallback body,
                         void* context = nullptr) {
    KovaThread* thread = kova_thread_alloc_ex(name, 2048, body, context);
    kova_thread_set_priority(thread, priority);
    kova_thread_start(thread);
    return thread;
}

inline void join_and_free(const std::vector<KovaThread*>& threads) {
    for (KovaThread* thread : threads) {
        kova_thread_join(thread);
        kova_thread_free(thread);
    }
}
