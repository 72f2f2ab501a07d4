#pragma once
/*
 * The kernel the core runtime runs on: static tasks with two local storage pointers and three
 * notification values each, queues, mutexes, semaphores, event groups, stream buffers, software
 * timers, critical sections and a 1 kHz tick. Only the core runtime calls it.
 *
 * Every object is created into caller-provided static storage; the returned handle is the address
 * of that storage. Timeouts are in ticks; KERN_WAIT_FOREVER blocks without limit.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERN_WAIT_FOREVER 0xFFFFFFFFu
#define KERN_MAX_PRIORITIES 32u
#define KERN_TASK_NAME_LEN 32u /* 31 characters and the terminator */
#define KERN_TLS_COUNT 2u
#define KERN_NOTIFY_COUNT 3u
#define KERN_EVENT_GROUP_BITS 0x00FFFFFFu

/* Static storage of kernel objects. The kernel keeps its bookkeeping behind `impl`. */
typedef struct { void* impl; uint32_t reserved[22]; } StaticTask_t;
typedef struct { void* impl; uint32_t reserved[18]; } StaticQueue_t;
typedef struct { void* impl; uint32_t reserved[18]; } StaticSemaphore_t;
typedef struct { void* impl; uint32_t reserved[7]; } StaticEventGroup_t;
typedef struct { void* impl; uint32_t reserved[8]; } StaticStreamBuffer_t;
typedef struct { void* impl; uint32_t reserved[10]; } StaticTimer_t;

typedef StaticTask_t* KernTask;
typedef StaticQueue_t* KernQueue;
typedef StaticSemaphore_t* KernSemaphore;
typedef StaticEventGroup_t* KernEventGroup;
typedef StaticStreamBuffer_t* KernStreamBuffer;
typedef StaticTimer_t* KernTimer;

typedef void (*KernTaskFunction)(void* parameter);
typedef void (*KernTimerCallback)(KernTimer timer);
typedef void (*KernPendedFunction)(void* parameter1, uint32_t parameter2);

typedef enum {
    KernNotifyNoAction = 0,
    KernNotifySetBits = 1,
    KernNotifyIncrement = 2,
    KernNotifySetValueWithOverwrite = 3,
    KernNotifySetValueWithoutOverwrite = 4,
} KernNotifyAction;

typedef enum {
    KernTaskRunning = 0,
    KernTaskReady = 1,
    KernTaskBlocked = 2,
    KernTaskSuspended = 3,
    KernTaskDeleted = 4,
} KernTaskState;

/* Scheduler and context */
void kern_start_scheduler(void); /* returns only if the scheduler cannot start */
bool kern_scheduler_started(void);
bool kern_in_isr(void);
bool kern_interrupts_masked(void);
void kern_suspend_all(void);
void kern_resume_all(void);
void kern_enter_critical(void);
void kern_exit_critical(void);
uint32_t kern_mask_interrupts_from_isr(void); /* returns the previous mask */
void kern_unmask_interrupts_from_isr(uint32_t previous);
void kern_disable_interrupts(void);
void kern_enable_interrupts(void);
/* From an interrupt: switch to a higher-priority task when the handler returns. */
void kern_yield_from_isr(bool higher_priority_task_woken);
uint32_t kern_tick_count(void);
uint32_t kern_tick_count_from_isr(void);
/* Called when the kernel asserts; must not return. Provided by the runtime. */
void kern_assert_failed(void);
/* Supplies the memory of the idle task (512 bytes of stack) and the timer task (1024 bytes). */
void kern_get_idle_task_memory(StaticTask_t** tcb, uint32_t** stack, uint32_t* stack_words);
void kern_get_timer_task_memory(StaticTask_t** tcb, uint32_t** stack, uint32_t* stack_words);

/* Tasks */
KernTask kern_task_create_static(KernTaskFunction function, const char* name, uint32_t stack_words,
                                 void* parameter, uint32_t priority, uint32_t* stack, StaticTask_t* tcb);
void kern_task_delete(KernTask task); /* NULL: the calling task */
void kern_task_suspend(KernTask task); /* NULL: the calling task */
void kern_task_resume(KernTask task);
KernTask kern_task_current(void); /* NULL before the scheduler starts */
KernTask kern_task_idle_handle(void);
KernTask kern_task_timer_handle(void);
const char* kern_task_name(KernTask task);
KernTaskState kern_task_state(KernTask task);
uint32_t kern_task_priority(KernTask task);
void kern_task_set_priority(KernTask task, uint32_t priority); /* NULL: the calling task */
void* kern_task_get_tls(KernTask task, uint32_t index);
void kern_task_set_tls(KernTask task, uint32_t index, void* value);
uint32_t kern_task_stack_high_water_mark(KernTask task); /* minimum free stack ever, in words */
void kern_task_delay(uint32_t ticks);
void kern_yield(void);

/* Task notifications (index 0..2) */
bool kern_notify(KernTask task, uint32_t index, uint32_t value, KernNotifyAction action,
                 uint32_t* previous_value);
bool kern_notify_from_isr(KernTask task, uint32_t index, uint32_t value, KernNotifyAction action,
                          uint32_t* previous_value, bool* higher_priority_task_woken);
bool kern_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                      uint32_t ticks);
uint32_t kern_notify_value_clear(KernTask task, uint32_t index, uint32_t bits_to_clear);
bool kern_notify_state_clear(KernTask task, uint32_t index);

/* Queues: fixed-size items copied in and out */
KernQueue kern_queue_create_static(uint32_t length, uint32_t item_size, uint8_t* storage, StaticQueue_t* q);
void kern_queue_delete(KernQueue queue);
bool kern_queue_send(KernQueue queue, const void* item, uint32_t ticks);
bool kern_queue_send_from_isr(KernQueue queue, const void* item, bool* higher_priority_task_woken);
bool kern_queue_receive(KernQueue queue, void* item, uint32_t ticks);
bool kern_queue_receive_from_isr(KernQueue queue, void* item, bool* higher_priority_task_woken);
uint32_t kern_queue_messages_waiting(KernQueue queue);
uint32_t kern_queue_spaces_available(KernQueue queue);

/* Semaphores and mutexes */
KernSemaphore kern_semaphore_create_binary_static(StaticSemaphore_t* s); /* created empty */
KernSemaphore kern_semaphore_create_counting_static(uint32_t max_count, uint32_t initial_count,
                                                    StaticSemaphore_t* s);
KernSemaphore kern_mutex_create_static(bool recursive, StaticSemaphore_t* s);
void kern_semaphore_delete(KernSemaphore semaphore);
/* Take and give work on semaphores and mutexes alike; a recursive mutex nests for its owner. */
bool kern_semaphore_take(KernSemaphore semaphore, uint32_t ticks);
bool kern_semaphore_take_from_isr(KernSemaphore semaphore, bool* higher_priority_task_woken);
bool kern_semaphore_give(KernSemaphore semaphore); /* false when full or, for a mutex, not the owner */
bool kern_semaphore_give_from_isr(KernSemaphore semaphore, bool* higher_priority_task_woken);
uint32_t kern_semaphore_count(KernSemaphore semaphore);
uint32_t kern_semaphore_max_count(KernSemaphore semaphore);
bool kern_semaphore_is_recursive(KernSemaphore semaphore);
KernTask kern_mutex_owner(KernSemaphore mutex);

/* Event groups (24 usable bits) */
KernEventGroup kern_event_group_create_static(StaticEventGroup_t* g);
void kern_event_group_delete(KernEventGroup group);
uint32_t kern_event_group_set(KernEventGroup group, uint32_t bits);   /* bits after setting */
uint32_t kern_event_group_clear(KernEventGroup group, uint32_t bits); /* bits before clearing */
uint32_t kern_event_group_get(KernEventGroup group);
/* Deferred to the timer task; false when the request cannot be queued. */
bool kern_event_group_set_from_isr(KernEventGroup group, uint32_t bits, bool* higher_priority_task_woken);
bool kern_event_group_clear_from_isr(KernEventGroup group, uint32_t bits);
/* Returns the bits at the moment the condition was met or the wait timed out. */
uint32_t kern_event_group_wait(KernEventGroup group, uint32_t bits, bool clear_on_exit, bool wait_all,
                               uint32_t ticks);

/* Stream buffers: storage holds size + 1 bytes */
KernStreamBuffer kern_stream_buffer_create_static(size_t size, size_t trigger_level, uint8_t* storage,
                                                  StaticStreamBuffer_t* sb);
void kern_stream_buffer_delete(KernStreamBuffer sb);
size_t kern_stream_buffer_send(KernStreamBuffer sb, const void* data, size_t length, uint32_t ticks);
size_t kern_stream_buffer_send_from_isr(KernStreamBuffer sb, const void* data, size_t length,
                                        bool* higher_priority_task_woken);
size_t kern_stream_buffer_receive(KernStreamBuffer sb, void* data, size_t length, uint32_t ticks);
size_t kern_stream_buffer_receive_from_isr(KernStreamBuffer sb, void* data, size_t length,
                                           bool* higher_priority_task_woken);
size_t kern_stream_buffer_bytes_available(KernStreamBuffer sb);
size_t kern_stream_buffer_spaces_available(KernStreamBuffer sb);

/* Software timers, served by the timer task "TimersSrv" */
KernTimer kern_timer_create_static(const char* name, uint32_t period, bool auto_reload, void* id,
                                   KernTimerCallback callback, StaticTimer_t* t);
void kern_timer_delete(KernTimer timer);
bool kern_timer_change_period(KernTimer timer, uint32_t period, uint32_t ticks); /* also starts it */
bool kern_timer_start(KernTimer timer, uint32_t ticks);
bool kern_timer_stop(KernTimer timer, uint32_t ticks);
bool kern_timer_is_active(KernTimer timer);
void* kern_timer_get_id(KernTimer timer);
bool kern_timer_pend_function_call_from_isr(KernPendedFunction function, void* parameter1, uint32_t parameter2,
                                            bool* higher_priority_task_woken);

#ifdef __cplusplus
}
#endif
