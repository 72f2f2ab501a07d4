// Threads over kernel tasks: allocation, start, body, reaping; thread flags; kernel helpers.
#include "core/thread.h"

#include "core/check.h"
#include "core/kova_string.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/sync.h"
#include <hal/cortex.h>
#include <hal/memory.h>

#include <stdlib.h>
#include <string.h>

#define TAG "KovaThread"

namespace {

// 262140 bytes, which is 65535 words of four bytes, the unit in which kova_thread_start passes the
// stack size on.
constexpr size_t kMaxStackSize = 0x3FFFC;
// Carries pointers to finished threads from kova_thread_body to kova_thread_scrub, so
// kova_thread_init must create it before either uses it.
KovaMessageQueue* kova_thread_scrub_message_queue = nullptr;

char* copy_or_null(const char* text) { return text ? strdup(text) : nullptr; }

// The state is stored before the callback runs, and the callback runs on whoever makes the change:
// the starter for Starting, the thread itself for Running and Stopping, the scrub loop for
// Stopped.
void set_state(KovaThread* thread, KovaThreadState state) {
    thread->state = state;
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Expects zeroed memory. The setters called afterwards require KovaThreadStateStopped, so that
// state has to be the zero value.
void common_init(KovaThread* thread) {
    thread->output.buffer = kova_string_alloc();
    thread->input.unread_buffer = kova_string_alloc();

    KovaThread* parent = nullptr;
    if(kova_kernel_is_running()) {
        parent = kova_thread_get_current();
        // A new thread inherits the application id of the thread that allocates it, as its own
        // copy, which kova_thread_free releases.
        if(parent && parent->appid)
            thread->appid = strdup(parent->appid);
        else
            thread->appid = strdup("unknown");
    } else {
        thread->appid = strdup("driver");
    }

    thread->priority = KovaThreadPriorityNormal;

    switch(kova_hal_memory_get_heap_track_mode()) {
    case KovaHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case KovaHalMemoryHeapTrackModeTree:
        if(kova_thread_get_current_id()) {
            // In tree mode tracing passes from parent to child. A current task without a
            // KovaThread leaves the flag at the zero from allocation.
            if(parent) thread->heap_trace_enabled = parent->heap_trace_enabled;
        } else {
            thread->heap_trace_enabled = false;
        }
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

void check_configurable(KovaThread* thread) {
    kova_check(thread);
    kova_check(thread->state == KovaThreadStateStopped);
}

void flush_output(KovaThread* thread) {
    KovaString* buffer = thread->output.buffer;
    size_t size = kova_string_size(buffer);
    if(size == 0) return;
    if(thread->output.write_callback)
        thread->output.write_callback(kova_string_get_cstr(buffer), size, thread->output.context);
    else
        kova_log_tx((const uint8_t*)kova_string_get_cstr(buffer), size);
    kova_string_reset(buffer);
}

void kova_thread_body(void* context) {
    kova_check(context);
    KovaThread* thread = static_cast<KovaThread*>(context);
    KernTask task = kern_task_current();
    kova_check(kern_task_get_tls(task, KOVA_THREAD_TLS_INDEX) == nullptr);
    // From here on kova_thread_get_current finds this thread through the slot. kova_thread_scrub
    // later checks the slot and clears it.
    kern_task_set_tls(task, KOVA_THREAD_TLS_INDEX, thread);

    kova_check(thread->state == KovaThreadStateStarting);
    set_state(thread, KovaThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace((KovaThreadId)thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) kova_crash("Service threads MUST NOT return");

    if(thread->heap_trace_enabled) {
        kova_delay_ms(33);
        thread->heap_size = memmgr_heap_get_thread_memory((KovaThreadId)thread);
        // A thread that still holds heap memory is logged as an error, a zero balance as
        // information.
        kova_log_print_format(thread->heap_size ? KovaLogLevelError : KovaLogLevelInfo, TAG,
                              "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                              thread->heap_size);
        memmgr_heap_disable_thread_trace((KovaThreadId)thread);
    }

    kova_check(thread->state == KovaThreadStateRunning);
    flush_output(thread);
    set_state(thread, KovaThreadStateStopping);

    // The queue copies the pointer value, not the thread. The task then suspends itself and leaves
    // its deletion to the scrub loop, because it is still running on the stack that is to be given
    // up. It must not be resumed, hence the crash after the suspend.
    kova_check(kova_message_queue_put(kova_thread_scrub_message_queue, &thread, KovaWaitForever) == KovaStatusOk);
    kern_task_suspend(nullptr);
    kova_crash("You are doing it wrong");
}

}  // namespace

extern "C" {

void kova_thread_init(void) {
    // With 8 pointers waiting, the next finishing thread blocks in its put until the scrub loop
    // takes one out.
    kova_thread_scrub_message_queue = kova_message_queue_alloc(8, sizeof(KovaThread*));
}

KovaThread* kova_thread_alloc(void) {
    KovaThread* thread = static_cast<KovaThread*>(calloc(1, sizeof(KovaThread)));
    common_init(thread);
    return thread;
}

KovaThread* kova_thread_alloc_ex(const char* name, uint32_t stack_size, KovaThreadCallback callback,
                                 void* context) {
    KovaThread* thread = kova_thread_alloc();
    kova_thread_set_name(thread, name);
    kova_thread_set_stack_size(thread, stack_size);
    kova_thread_set_callback(thread, callback);
    kova_thread_set_context(thread, context);
    return thread;
}

KovaThread* kova_thread_alloc_service(const char* name, uint32_t stack_size, KovaThreadCallback callback,
                                      void* context) {
    // Service threads are permanent: their callback must not return, and both joining and freeing
    // refuse them, so the pool memory is not given back. The stack is assigned directly because
    // kova_thread_set_stack_size would take it from the heap.
    KovaThread* thread = static_cast<KovaThread*>(memmgr_alloc_from_pool(sizeof(KovaThread)));
    memset(thread, 0, sizeof(KovaThread));
    common_init(thread);
    thread->stack_buffer = static_cast<uint32_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    kova_thread_set_name(thread, name);
    kova_thread_set_callback(thread, callback);
    kova_thread_set_context(thread, context);
    return thread;
}

void kova_thread_free(KovaThread* thread) {
    kova_check(thread);
    kova_check(!thread->is_service);
    kova_check(thread->state == KovaThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    kova_string_free(thread->output.buffer);
    kova_string_free(thread->input.unread_buffer);
    free(thread);
}

void kova_thread_set_name(KovaThread* thread, const char* name) {
    check_configurable(thread);
    free(thread->name);
    thread->name = copy_or_null(name);
}

void kova_thread_set_appid(KovaThread* thread, const char* appid) {
    check_configurable(thread);
    free(thread->appid);
    thread->appid = copy_or_null(appid);
}

void kova_thread_set_stack_size(KovaThread* thread, size_t stack_size) {
    check_configurable(thread);
    kova_check(stack_size);
    kova_check(stack_size <= kMaxStackSize);
    kova_check(stack_size % 4 == 0);
    kova_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<uint32_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void kova_thread_set_callback(KovaThread* thread, KovaThreadCallback callback) {
    check_configurable(thread);
    thread->callback = callback;
}

void kova_thread_set_context(KovaThread* thread, void* context) {
    check_configurable(thread);
    thread->context = context;
}

void kova_thread_set_priority(KovaThread* thread, KovaThreadPriority priority) {
    check_configurable(thread);
    kova_check((uint32_t)priority <= KovaThreadPriorityIsr);
    thread->priority = priority;
}

void kova_thread_set_state_callback(KovaThread* thread, KovaThreadStateCallback callback) {
    check_configurable(thread);
    thread->state_callback = callback;
}

void kova_thread_set_state_context(KovaThread* thread, void* context) {
    check_configurable(thread);
    thread->state_context = context;
}

void kova_thread_set_signal_callback(KovaThread* thread, KovaThreadSignalCallback callback, void* context) {
    kova_check(thread);
    // A running thread may change its own handler, but another thread may do so only while this
    // one is stopped.
    kova_check(thread->state == KovaThreadStateStopped || thread == kova_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

KovaThreadState kova_thread_get_state(KovaThread* thread) {
    kova_check(thread);
    return thread->state;
}

KovaThreadSignalCallback kova_thread_get_signal_callback(const KovaThread* thread) {
    kova_check(thread);
    return thread->signal_callback;
}

bool kova_thread_signal(const KovaThread* thread, uint32_t signal, void* arg) {
    kova_check(thread);
    if(!thread->signal_callback) return false;
    // The handler runs on the calling thread, not on the thread being signalled.
    return thread->signal_callback(signal, arg, thread->signal_context);
}

void kova_thread_start(KovaThread* thread) {
    kova_check(thread);
    kova_check(thread->callback);
    kova_check(thread->state == KovaThreadStateStopped);
    kova_check(thread->stack_size);

    // Starting must be set before the task exists, because the new task may run at once and its
    // body checks for this state.
    set_state(thread, KovaThreadStateStarting);
    // The kernel counts the stack in four-byte words, so 2048 bytes become 512. The setter's
    // multiple-of-four check keeps this division exact.
    KernTask task = kern_task_create_static(kova_thread_body, thread->name, (uint32_t)(thread->stack_size / 4),
                                            thread, thread->priority, thread->stack_buffer, &thread->container);
    kova_check(task == &thread->container);
}

// Polls every 2 ticks until the scrub loop has marked the thread Stopped, so that loop must be
// running. A thread that was never started is already Stopped and returns at once.
bool kova_thread_join(KovaThread* thread) {
    kova_check(thread);
    kova_check(!thread->is_service);
    kova_check(thread != kova_thread_get_current());
    while(kova_thread_get_state(thread) != KovaThreadStateStopped) kova_delay_tick(2);
    return true;
}

KovaThreadId kova_thread_get_id(KovaThread* thread) {
    kova_check(thread);
    // The id is the thread's own address, while kova_thread_get_current_id returns a task handle.
    // They agree only as long as container sits at the start of KovaThread.
    return (KovaThreadId)thread;
}

int32_t kova_thread_get_return_code(KovaThread* thread) {
    kova_check(thread);
    kova_check(thread->state == KovaThreadStateStopped);
    return thread->ret;
}

KovaThreadId kova_thread_get_current_id(void) { return (KovaThreadId)kern_task_current(); }

KovaThread* kova_thread_get_current(void) {
    KernTask task = kern_task_current();
    if(!task) return nullptr;
    // Null also for a task that was not started through kova_thread_body, since its slot was not
    // filled there.
    return static_cast<KovaThread*>(kern_task_get_tls(task, KOVA_THREAD_TLS_INDEX));
}

const char* kova_thread_get_name(KovaThreadId id) {
    if(!id) return nullptr;
    return kern_task_name((KernTask)id);
}

const char* kova_thread_get_appid(KovaThreadId id) {
    if(kern_in_isr()) return "system";
    if(!id) return "system";
    KovaThread* thread = static_cast<KovaThread*>(kern_task_get_tls((KernTask)id, KOVA_THREAD_TLS_INDEX));
    if(!thread || !thread->appid) return "system";
    return thread->appid;
}

void kova_thread_set_current_priority(KovaThreadPriority priority) {
    kova_check((uint32_t)priority <= KovaThreadPriorityIsr);
    kern_task_set_priority(nullptr, priority);
}

void kova_thread_yield(void) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kern_yield();
}

uint32_t kova_thread_flags_set(KovaThreadId id, uint32_t flags) {
    if(!id || (flags & KovaFlagError)) return KovaFlagErrorParameter;
    uint32_t result = 0;
    KernTask task = (KernTask)id;
    if(kova_kernel_is_irq_or_masked()) {
        bool woken = false;
        kern_notify_from_isr(task, KOVA_THREAD_NOTIFY_INDEX_FLAGS, flags, KernNotifySetBits, nullptr, &woken);
        kern_notify_from_isr(task, KOVA_THREAD_NOTIFY_INDEX_FLAGS, 0, KernNotifyNoAction, &result, nullptr);
        kern_yield_from_isr(woken);
    } else {
        kern_notify(task, KOVA_THREAD_NOTIFY_INDEX_FLAGS, flags, KernNotifySetBits, nullptr);
        // The second call changes nothing and only reads the value back. If the target ran in
        // between and consumed the flags, they are already missing from the result.
        kern_notify(task, KOVA_THREAD_NOTIFY_INDEX_FLAGS, 0, KernNotifyNoAction, &result);
    }
    return result;
}

uint32_t kova_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(kova_kernel_is_irq_or_masked()) return KovaFlagErrorISR;
    if(flags & KovaFlagError) return KovaFlagErrorParameter;

    uint32_t clear = (options & KovaFlagNoClear) ? 0 : flags;
    uint32_t result = 0;
    uint32_t start = kova_get_tick();
    uint32_t remaining = timeout;
    for(;;) {
        uint32_t value = 0;
        if(!kern_notify_wait(KOVA_THREAD_NOTIFY_INDEX_FLAGS, 0, clear, &value, remaining))
            return timeout == 0 ? (uint32_t)KovaFlagErrorResource : (uint32_t)KovaFlagErrorTimeout;
        // Matching bits are cleared in the kernel on each wake-up, so they are gathered here.
        // Waiting for all of 0x3, a wake with 0x1 gives 0x1 and goes on, and a later 0x2 completes
        // 0x3.
        result = (result & flags) | value;
        bool satisfied = (options & KovaFlagWaitAll) ? (result & flags) == flags : (result & flags) != 0;
        if(satisfied) return result;
        if(timeout == 0) return KovaFlagErrorResource;
        if(timeout != KovaWaitForever) {
            // Unsigned subtraction stays right when the tick counter wraps. With a timeout of 100
            // and 30 ticks gone, the next wait gets 70.
            uint32_t elapsed = kova_get_tick() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
        }
    }
}

uint32_t kova_thread_get_stack_space(KovaThreadId id) {
    if(!id) return 0;
    return kern_task_stack_high_water_mark((KernTask)id) * 4;
}

void kova_thread_scrub(void) {
    for(;;) {
        KovaThread* thread = nullptr;
        kova_check(kova_message_queue_get(kova_thread_scrub_message_queue, &thread, KovaWaitForever) ==
                   KovaStatusOk);
        KernTask task = &thread->container;
        kova_check(kern_task_get_tls(task, KOVA_THREAD_TLS_INDEX) == thread);
        kern_task_set_tls(task, KOVA_THREAD_TLS_INDEX, nullptr);
        // The task is deleted before Stopped is announced, because a joining thread may then free
        // the KovaThread, which holds the task's container and stack.
        kern_task_delete(task);
        set_state(thread, KovaThreadStateStopped);
    }
}

bool kova_kernel_is_irq_or_masked(void) {
    if(kern_in_isr()) return true;
    // Masked interrupts count only once the scheduler has started; before that, only a real
    // interrupt gives true.
    if(kern_scheduler_started()) return kern_interrupts_masked();
    return false;
}

bool kova_kernel_is_running(void) { return kern_scheduler_started(); }

uint32_t kova_get_tick(void) {
    return kova_kernel_is_irq_or_masked() ? kern_tick_count_from_isr() : kern_tick_count();
}

uint32_t kova_ms_to_ticks(uint32_t ms) { return ms; }

void kova_delay_tick(uint32_t ticks) {
    kova_check(!kova_kernel_is_irq_or_masked());
    kova_check(kern_task_current() != kern_task_idle_handle());
    if(ticks == 0)
        kern_yield();
    else
        kern_task_delay(ticks);
}

void kova_delay_ms(uint32_t ms) {
    // Sleeping needs a running scheduler and task context, so otherwise the delay is a busy wait
    // in microseconds.
    if(kova_kernel_is_irq_or_masked() || !kova_kernel_is_running()) {
        if(ms) kova_delay_us(ms * 1000);
        return;
    }
    // The current tick is already partly over, so one more is added to wait at least the requested
    // time: 10 becomes 11. The two highest values pass unchanged, which keeps the addition from
    // wrapping, and 0 just yields.
    if(ms > 0 && ms < 0xFFFFFFFEu) ms += 1;
    kova_delay_tick(ms);
}

void kova_delay_us(uint32_t us) { kova_hal_cortex_delay_us(us); }

}  // extern "C"
