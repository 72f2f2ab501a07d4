/*
 * Wraps a kernel task in a KovaThread that carries its callback, settings, streams and state, and
 * adds helpers for ticks, delays and the current context. A thread is configured through the set
 * calls, then started, joined and freed. Two handles are in play: KovaThread* names the wrapper
 * and KovaThreadId the kernel task. An event loop uses both sides, waking its thread through the
 * id and hooking the wrapper's signal callback so that an exit signal stops the loop.
 */
#pragma once
// Threads over kernel tasks, with their own life cycle; kernel helpers.
#include "core/base.h"
#include <kernel/kernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KovaString KovaString;

typedef enum {
    KovaThreadStateStopped = 0,
    KovaThreadStateStopping = 1,
    KovaThreadStateStarting = 2,
    KovaThreadStateRunning = 3,
} KovaThreadState;

typedef enum {
    KovaThreadPriorityIdle = 0,
    KovaThreadPriorityInit = 4,
    KovaThreadPriorityLowest = 14,
    KovaThreadPriorityLow = 15,
    KovaThreadPriorityNormal = 16,
    KovaThreadPriorityHigh = 17,
    KovaThreadPriorityHighest = 18,
    KovaThreadPriorityIsr = 31,
} KovaThreadPriority;

// Values 2 to 99 are unassigned here, which separates the runtime's own signals from custom ones
// starting at 100.
typedef enum {
    KovaSignalExit = 0,
    KovaSignalAboutToExit = 1,
    KovaSignalCustom = 100,
} KovaSignal;

typedef struct KovaThread KovaThread;
// The event loop casts this to KernTask, so it is the kernel's task handle and not a KovaThread
// pointer; being void*, it lets the compiler accept either.
typedef void* KovaThreadId;

typedef int32_t (*KovaThreadCallback)(void* context);
typedef void (*KovaThreadStateCallback)(KovaThread* thread, KovaThreadState state, void* context);
// The result tells whether the signal was handled: the event loop's own callback returns true for
// KovaSignalExit and false for the rest.
typedef bool (*KovaThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*KovaThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*KovaThreadStdinReadCallback)(char* buffer, size_t size, KovaWait timeout, void* context);

typedef struct {
    KovaThreadStdoutWriteCallback write_callback;
    KovaString* buffer;
    void* context;
} KovaThreadStdout;

typedef struct {
    KovaThreadStdinReadCallback read_callback;
    KovaString* unread_buffer;
    void* context;
} KovaThreadStdin;

struct KovaThread {
    // The kernel's task record is stored inside the thread itself, so the struct must not move or
    // be released while the kernel still uses the task.
    StaticTask_t container;
    uint32_t* stack_buffer;
    // volatile makes each read go to memory, so a change by another thread is noticed, but it
    // gives no ordering for the other fields.
    volatile KovaThreadState state;
    int32_t ret;
    KovaThreadCallback callback;
    void* context;
    KovaThreadStateCallback state_callback;
    void* state_context;
    KovaThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    KovaThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    KovaThreadStdout output;
    KovaThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

// Task-local storage slot and notification slots used by the runtime.
#define KOVA_THREAD_TLS_INDEX 1u
// Separate slots keep thread flags apart from event loop bits. In a shared slot, a thread flag of
// 1 would look like KovaEventLoopFlagEvent.
#define KOVA_THREAD_NOTIFY_INDEX_FLAGS 1u
#define KOVA_THREAD_NOTIFY_INDEX_EVENT_LOOP 2u

void kova_thread_init(void);
KovaThread* kova_thread_alloc(void);
KovaThread* kova_thread_alloc_ex(const char* name, uint32_t stack_size, KovaThreadCallback callback,
                                 void* context);
KovaThread* kova_thread_alloc_service(const char* name, uint32_t stack_size, KovaThreadCallback callback,
                                      void* context);
void kova_thread_free(KovaThread* thread);
void kova_thread_set_name(KovaThread* thread, const char* name);
void kova_thread_set_appid(KovaThread* thread, const char* appid);
void kova_thread_set_stack_size(KovaThread* thread, size_t stack_size);
void kova_thread_set_callback(KovaThread* thread, KovaThreadCallback callback);
void kova_thread_set_context(KovaThread* thread, void* context);
void kova_thread_set_priority(KovaThread* thread, KovaThreadPriority priority);
void kova_thread_set_state_callback(KovaThread* thread, KovaThreadStateCallback callback);
void kova_thread_set_state_context(KovaThread* thread, void* context);
// kova_event_loop_alloc installs its own callback only when none is set. A callback set before
// that stays, and then has to call kova_event_loop_stop itself if an exit signal is to end the
// loop.
void kova_thread_set_signal_callback(KovaThread* thread, KovaThreadSignalCallback callback, void* context);
KovaThreadState kova_thread_get_state(KovaThread* thread);
KovaThreadSignalCallback kova_thread_get_signal_callback(const KovaThread* thread);
bool kova_thread_signal(const KovaThread* thread, uint32_t signal, void* arg);
void kova_thread_start(KovaThread* thread);
bool kova_thread_join(KovaThread* thread);
KovaThreadId kova_thread_get_id(KovaThread* thread);
int32_t kova_thread_get_return_code(KovaThread* thread);
KovaThreadId kova_thread_get_current_id(void);
KovaThread* kova_thread_get_current(void);
const char* kova_thread_get_name(KovaThreadId id);
const char* kova_thread_get_appid(KovaThreadId id);
void kova_thread_set_current_priority(KovaThreadPriority priority);
void kova_thread_yield(void);
uint32_t kova_thread_flags_set(KovaThreadId id, uint32_t flags);
uint32_t kova_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);
uint32_t kova_thread_get_stack_space(KovaThreadId id); /* minimum free stack ever, bytes */
void kova_thread_scrub(void);

bool kova_kernel_is_irq_or_masked(void);
bool kova_kernel_is_running(void);
uint32_t kova_get_tick(void);
// kova_timer_start and kova_delay_tick count in ticks, so convert a time in milliseconds before
// passing it to them.
uint32_t kova_ms_to_ticks(uint32_t ms);
void kova_delay_tick(uint32_t ticks);
void kova_delay_ms(uint32_t ms);
void kova_delay_us(uint32_t us);

#ifdef __cplusplus
}
#endif
