// The library's OS layer: threads, mutexes and thread sync over the core runtime.
#include <lvgl.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/sync.h>
#include <core/thread.h>

// Maps the graphics library's threads, mutexes and sync objects onto the core runtime. A thread
// starts in lv_thread_entry, which runs the callback stored in its lv_thread_t. A sync object
// remembers either one waiting thread or one pending signal, and both sides change that state
// inside a critical section. The table below is indexed by lv_thread_prio_t, so its order must
// follow that enum from lowest to highest.
extern "C" const KovaThreadPriority lv_prio_map[5] = {
    KovaThreadPriorityLowest, KovaThreadPriorityLow, KovaThreadPriorityNormal, KovaThreadPriorityHigh,
    KovaThreadPriorityHighest,
};

namespace {

// The thread flag that signal sets and wait blocks on; both must use the same bit.
constexpr uint32_t kSyncFlag = 0x1;

int32_t lv_thread_entry(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

}  // namespace

extern "C" lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                                      void (*callback)(void*), size_t stack_size, void* user_data) {
    kova_assert(thread);
    kova_assert(callback);
    // The lv_thread_t itself is the entry's context, so it must stay valid until the new thread
    // has read it, which can be after this function returns.
    thread->kova_thread = kova_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), lv_thread_entry, thread);
    thread->callback = callback;
    thread->user_data = user_data;
    kova_thread_set_priority(thread->kova_thread, lv_prio_map[prio]);
    // Starting comes last because the new thread may run at once and reads callback and user_data.
    kova_thread_start(thread->kova_thread);
    return LV_RESULT_OK;
}

// Deletion is unsupported: the call ends in a crash, not in an error result.
extern "C" lv_result_t lv_thread_delete(lv_thread_t* thread) {
    kova_assert(thread);
    kova_crash("KovaOsal: Cannot delete threads");
}

extern "C" lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    kova_assert(mutex);
    mutex->kova_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    return LV_RESULT_OK;
}

// Waits without a time limit. The mutex is not recursive, so a thread must not lock it again while
// holding it.
extern "C" lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    kova_assert(mutex);
    return kova_mutex_acquire(mutex->kova_mutex, KovaWaitForever) == KovaStatusOk ? LV_RESULT_OK
                                                                                   : LV_RESULT_INVALID;
}

// The zero timeout makes this return LV_RESULT_INVALID at once when the mutex is held, instead of
// blocking.
extern "C" lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    kova_assert(mutex);
    return kova_mutex_acquire(mutex->kova_mutex, 0) == KovaStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

extern "C" lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    kova_assert(mutex);
    return kova_mutex_release(mutex->kova_mutex) == KovaStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

extern "C" lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    kova_assert(mutex);
    kova_mutex_free(mutex->kova_mutex);
    mutex->kova_mutex = nullptr;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    kova_assert(sync);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    kova_assert(sync);
    bool pending;
    {
        // Testing for a pending signal and registering as the waiter must be one step. Otherwise a
        // signal landing between them would be stored as pending while this thread went to sleep.
        // There is room for one waiter only.
        KOVA_CRITICAL_ENTER();
        pending = sync->sync_pending;
        sync->sync_pending = false;
        if(!pending) sync->sync_thread = kova_thread_get_current_id();
        KOVA_CRITICAL_EXIT();
    }
    if(pending) return LV_RESULT_OK;
    uint32_t result = kova_thread_flags_wait(kSyncFlag, KovaFlagWaitAll, KovaWaitForever);
    return (result & KovaFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    kova_assert(sync);
    KovaThreadId waiter;
    {
        KOVA_CRITICAL_ENTER();
        waiter = sync->sync_thread;
        // Clearing the waiter means each wait is woken by one signal; a further signal becomes
        // pending, and several pending ones count as one.
        sync->sync_thread = nullptr;
        if(waiter == nullptr) sync->sync_pending = true;
        KOVA_CRITICAL_EXIT();
    }
    if(waiter != nullptr) kova_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

extern "C" lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync) { return lv_thread_sync_signal(sync); }

extern "C" lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    kova_assert(sync);
    return LV_RESULT_OK;
}
